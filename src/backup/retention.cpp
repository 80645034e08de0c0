// The end of a project's life and the bounds of the store: the pinned FINAL
// copy, the cleanup of a completed project and the total-size cleanup.

#include <algorithm>
#include <mutex>

#include "backup/backup.h"
#include "backup/store_internal.h"
#include "file_system.h"
#include "path_safety.h"
#include "text_util.h"

namespace nolu::backup {

using namespace detail;

BackupResult create_final_backup(const std::filesystem::path& project,
                                 const std::filesystem::path& autosave_root,
                                 const QString& daw_folder_name,
                                 const std::optional<QDateTime>& when, Clock& clock) {
    fsys::Facts st;
    if (fsys::examine(project, st) || st.kind != fsys::Kind::regular || st.size == 0)
        return _backup_failure(project, autosave_root, QStringLiteral("source_missing_or_empty"),
                               QStringLiteral("Không tìm thấy file project gốc."));
    if (!wait_for_file_stable(project, 20.0, 1.0, 0.25, clock))
        return _backup_failure(project, autosave_root, QStringLiteral("source_busy"),
                               QStringLiteral("Project vẫn đang được DAW ghi xuống ổ đĩa."));
    if (auto [usable, message] = validate_backup_root(autosave_root); !usable)
        return _backup_failure(project, autosave_root, QStringLiteral("backup_root_unavailable"),
                               message);
    if (is_managed_backup_path(project, autosave_root))
        return _backup_failure(
            project, autosave_root, QStringLiteral("source_is_backup"),
            QStringLiteral("Không thể đánh dấu một file backup là project gốc."));
    {
        fsys::Facts now;
        const std::uint64_t size = fsys::examine(project, now) ? 0 : now.size;
        if (auto [enough, message] = _has_enough_space(autosave_root, size); !enough)
            return _backup_failure(project, autosave_root, QStringLiteral("insufficient_space"),
                                   message);
    }

    // Failing to create the folder or to hash the project reaches the caller.
    const QDateTime stamp_time = when.value_or(QDateTime::currentDateTime());
    const QString identity = project_identity(project);
    const QString stem = stem_of(project);
    const QString ext = ext_of(project);
    const fs::path folder = project_backup_folder(autosave_root, daw_folder_name, stem, identity);
    if (const std::error_code ec = create_store_folders(folder))
        throw_error(ec, "cannot create", folder);
    const QString stamp = dashed_stamp(stamp_time);
    const auto next_name = [&] {
        return free_name(folder, stem, QStringLiteral("_FINAL_"), stamp, ext);
    };
    fs::path target = next_name();
    const QString hash = sha256(project);

    try {
        fsys::Facts now;
        if (const std::error_code ec = fsys::examine(project, now))
            throw_error(ec, "cannot examine", project);
        fs::path partial = target;
        partial += ".partial";
        TempFileGuard partial_guard(partial);
        // Flushed within: never an empty FINAL copy under its name after a power cut.
        copy_and_verify(project, partial, {now.size, now.mtime_ns}, hash,
                        QStringLiteral("Bản FINAL chưa hoàn chỉnh"));
        // Named together with its sidecar: a FINAL copy that lost its
        // sidecar in a power cut would read as an ordinary copy, unpinned,
        // and the next cleanup could remove it.
        partial_guard.release();
        target = place_copy(target, next_name, [&](const fs::path& name) {
            Json meta = common_metadata(resolved_text(project), resolved_text(name), stamp_time,
                                        hash, identity);
            meta["final"] = true;
            meta["pinned"] = true;
            return meta;
        });
    } catch (const IncompleteCopy& e) {
        return _backup_failure(project, folder, QStringLiteral("copy_failed"),
                               QStringLiteral("Không thể tạo bản FINAL: %1").arg(e.text));
    } catch (const std::system_error& e) {
        return _backup_failure(
            project, folder, QStringLiteral("copy_failed"),
            QStringLiteral("Không thể tạo bản FINAL: %1").arg(error_text(e.code())));
    }
    return BackupResult{project, target, true, QStringLiteral("final"),
                        QStringLiteral("Đã tạo bản FINAL.")};
}

CleanupResult cleanup_completed_project(const std::filesystem::path& project,
                                        const std::filesystem::path& autosave_root, int keep,
                                        const std::optional<std::filesystem::path>& final_backup) {
    const std::vector<fs::path> copies = list_project_backups(autosave_root, project);
    const std::int64_t keep_ordinary = std::max(0, keep);
    CleanupResult result;
    result.final_backup = final_backup;
    std::int64_t ordinary = 0;
    for (const fs::path& copy : copies) {
        if (_protected_backup(copy) || ++ordinary <= keep_ordinary) {
            ++result.kept_files;
            continue;
        }
        fsys::Facts st;
        if (fsys::examine(copy, st)) continue;
        if (delete_copy(copy)) continue;
        ++result.deleted_files;
        result.freed_bytes += static_cast<std::int64_t>(st.size);
    }
    return result;
}

namespace {
// Total-limit cleanups run one at a time: each measures the store when it
// starts, so one that waited behind another sees the store already trimmed
// and deletes only what is still above the limit.
std::mutex total_limit_mutex;
}  // namespace

CleanupResult cleanup_to_total_limit(const std::filesystem::path& autosave_root,
                                     std::int64_t limit_bytes,
                                     const std::optional<std::filesystem::path>& just_made) {
    std::lock_guard lock(total_limit_mutex);
    std::vector<CopyEntry> temporaries;
    const std::vector<CopyEntry> entries = collect_store(autosave_root, &temporaries);
    std::int64_t total = 0;
    for (const CopyEntry& entry : entries) total += static_cast<std::int64_t>(entry.size);
    // An interrupted copy leaves a project-sized temporary that nothing else
    // would ever remove. Those still being written, or that cannot be
    // removed, take room all the same and count against the limit.
    for (const CopyEntry& temp : temporaries)
        if (!remove_stale_temporary(temp.path)) total += static_cast<std::int64_t>(temp.size);
    const auto listed = static_cast<std::int64_t>(entries.size());

    CleanupResult result;
    result.kept_files = listed;
    result.remaining_bytes = total;
    if (limit_bytes <= 0 || total <= limit_bytes) return result;

    std::vector<const CopyEntry*> oldest_first;
    oldest_first.reserve(entries.size());
    for (const CopyEntry& entry : entries) oldest_first.push_back(&entry);
    std::stable_sort(
        oldest_first.begin(), oldest_first.end(),
        [](const CopyEntry* a, const CopyEntry* b) { return a->mtime_ns < b->mtime_ns; });

    // The listing may spell the store's path differently from the save's
    // result (a root reached through a link), so names are compared first
    // and only a matching name is resolved.
    const QString spared = just_made ? normalized_path(*just_made) : QString();
    const auto is_spared = [&](const fs::path& copy) {
        return just_made && copy.filename() == just_made->filename() &&
               normalized_path(copy) == spared;
    };

    std::int64_t running = total;
    for (const CopyEntry* entry : oldest_first) {
        if (running <= limit_bytes) break;
        if (_protected_backup(entry->path) || is_spared(entry->path)) continue;
        const std::error_code ec = delete_copy(entry->path);
        const auto size = static_cast<std::int64_t>(entry->size);
        if (!ec) {
            ++result.deleted_files;
            result.freed_bytes += size;
            running -= size;
        } else if (vanished(ec)) {
            // Pruned by a version copy meanwhile: its bytes left the store
            // all the same, so they must not be freed a second time here.
            running -= size;
        }
    }
    result.kept_files = listed - result.deleted_files;
    result.remaining_bytes = running;
    result.limit_satisfied = running <= limit_bytes;
    return result;
}

}  // namespace nolu::backup
