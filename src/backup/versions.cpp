// Version copies: hashing, the settle wait, sidecars, the store's folders,
// the checks made before any copy, and the ordinary copy with pruning.

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "backup/backup.h"
#include "backup/store_internal.h"
#include "file_system.h"
#include "logging_setup.h"
#include "models.h"
#include "path_safety.h"
#include "sha256.h"
#include "text_util.h"

namespace nolu::backup {

using namespace detail;

namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kMinMargin = 50 * kMiB;
const char* const kProbeName = ".nolu_zude_voro_write_test";
// Both save workers check their folder before each save, under the one probe
// name: taken in turn, so that on Windows neither finds the other's probe
// open or being deleted and has to wait and retry.
std::mutex probe_mutex;

QString shortfall_mb(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / static_cast<double>(kMiB), 'f', 1);
}

// The last name component as the user gave it, ignoring trailing separators.
fs::path last_component(const fs::path& folder) {
    fs::path p = folder;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p.filename();
}

// What an interrupted run left in a project backup folder: temporaries of
// our naming (unless a save in this process is writing them right now) and
// sidecars whose copy is gone, which a kill during pruning leaves. A project
// file's own ".restore_partial" from an interrupted restore goes too.
void sweep_project_folder(const fs::path& folder, const fs::path& project) {
    std::vector<fs::path> stale, orphans;
    fsys::list_folder(folder, [&](const fsys::Entry& e) {
        const NativeNameView name = e.name();
        if (e.kind() != fsys::Kind::regular) return true;
        if (is_store_temporary(name)) {
            stale.push_back(folder / fs::path(name));
            return true;
        }
        constexpr std::size_t kSidecar = 5;  // ".json"
        if (name.size() > kSidecar &&
            fs::path(name.substr(name.size() - kSidecar)).string() == ".json" &&
            is_copy_name(name.substr(0, name.size() - kSidecar)))
            orphans.push_back(folder / fs::path(name.substr(0, name.size() - kSidecar)));
        return true;
    });
    for (const fs::path& temp : stale) remove_stale_temporary(temp);
    for (const fs::path& copy : orphans) {
        fs::path partial = copy;
        partial += ".partial";
        // "Not found" is the one answer that lets a sidecar go.
        fsys::Facts facts;
        if (is_being_written(partial) ||
            fsys::classify(fsys::examine(copy, facts, false)) != fsys::Fault::not_found)
            continue;
        fsys::remove_file(backup_metadata_path(copy));
    }
    fs::path restore_partial = project;
    restore_partial += ".restore_partial";
    remove_stale_temporary(restore_partial);
}

// A copy whose sidecar is missing, unreadable or names no source is listed
// for no project, so the restore list would miss it. When its content is the
// project's (just hashed), the sidecar is written again; keys it still had
// (a pin, say) are kept after the common ones.
void repair_sidecar(const fs::path& copy, const fs::path& project, const QDateTime& created,
                    const QString& hash, const QString& identity) {
    const Json old = read_backup_metadata(copy);
    if (auto it = old.find("source"); it != old.end() && it->is_string() && !it->empty()) return;
    Json meta =
        common_metadata(resolved_text(project), resolved_text(copy), created, hash, identity);
    const QString name = casefold(to_qstring(copy.filename()));
    if (name.contains(QLatin1String("_final_"))) {
        meta["final"] = true;
        meta["pinned"] = true;
    } else if (name.contains(QLatin1String("_before_restore_"))) {
        meta["safety_copy"] = true;
        meta["pinned"] = true;
    }
    for (auto it = old.begin(); it != old.end(); ++it)
        if (!meta.contains(it.key())) meta[it.key()] = it.value();
    try {
        write_file_atomic(backup_metadata_path(copy), dump_json_text(meta),
                          {.create_folders = false, .sync = true});
    } catch (const std::system_error&) {
        // Tried again on the next run; the copy itself is sound.
    }
}

// The first folder of `relative` below `root` that stands there as something
// other than a folder (a file, a link leading nowhere), as a path relative to
// the root. No folder can be made below it, so no copy can be written: the
// same as a root that cannot be written to. A level that is missing, or that
// cannot be examined, is left to the write that follows.
std::optional<fs::path> non_folder_level(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    fs::path shown;
    for (const fs::path& part : relative) {
        at /= part;
        shown /= part;
        fsys::Facts facts;
        const std::error_code ec = fsys::examine(at, facts);
        if (!ec) {
            if (facts.kind == fsys::Kind::folder) continue;
            return shown;
        }
        if (fsys::classify(ec) != fsys::Fault::not_found) return std::nullopt;
        // Missing when followed: a link that leads nowhere, or a folder that
        // another save worker creates just now (seen as missing a moment
        // ago, as a folder now), which is no fault at all.
        fsys::Facts own;
        if (fsys::examine(at, own, /*follow_links=*/false)) return std::nullopt;
        if (own.kind == fsys::Kind::folder) continue;
        if (own.kind == fsys::Kind::link) return shown;
        return std::nullopt;
    }
    return std::nullopt;
}

QString not_a_folder_message(const fs::path& level) {
    fs::path shown = level;
    return QStringLiteral(
               "Không thể ghi vào thư mục đã chọn: ‘%1’ đã tồn tại nhưng không phải là "
               "thư mục.")
        .arg(to_qstring(shown.make_preferred()));
}

}  // namespace

QString sha256(const std::filesystem::path& file, std::size_t chunk_size) {
    if (chunk_size == 0) chunk_size = kMiB;
    std::error_code ec;
    fsys::File in = fsys::File::open(file, fsys::File::Mode::read, ec);
    if (ec) throw_error(ec, "cannot open", file);
    Sha256 hash;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk_size]);
    for (;;) {
        const std::size_t n = in.read(buffer.get(), chunk_size, ec);
        if (ec) throw_error(ec, "cannot read", file);
        if (n == 0) break;
        hash.update(buffer.get(), n);
    }
    return QString::fromLatin1(hash.hex_digest());
}

std::optional<FileSignature> file_signature(const std::filesystem::path& file) {
    fsys::Facts facts;
    if (fsys::examine(file, facts) || facts.size == 0) return std::nullopt;
    return FileSignature{facts.size, facts.mtime_ns};
}

namespace {
bool can_read_one_byte(const fs::path& file) {
    std::error_code ec;
    fsys::File in = fsys::File::open(file, fsys::File::Mode::read, ec);
    if (ec) return false;
    char byte;
    return in.read(&byte, 1, ec) == 1 && !ec;
}
}  // namespace

bool wait_for_file_stable(const std::filesystem::path& file, double timeout, double stable,
                          double poll, Clock& clock) {
    const double deadline = clock.monotonic() + timeout;
    std::optional<FileSignature> last;
    // The time of the first reading that showed the signature now seen:
    // that reading already found the file as it stands, so the settle
    // period counts from it, not from the next poll that merely agrees.
    // Unset is NaN: an optional<double> here draws a false "maybe
    // uninitialised" warning from g++ 12 for Windows.
    const double unset = std::numeric_limits<double>::quiet_NaN();
    double stable_since = unset;
    while (clock.monotonic() < deadline) {
        const double now = clock.monotonic();
        const std::optional<FileSignature> sig = file_signature(file);
        if (!sig) {
            stable_since = unset;
        } else {
            if (!last || *sig != *last) {
                last = sig;
                stable_since = now;
            } else if (std::isnan(stable_since)) {
                stable_since = now;  // back after a gap with the same signature
            }
            if (now - stable_since >= stable) {
                if (can_read_one_byte(file)) return true;
                stable_since = unset;
            }
        }
        clock.sleep(poll);
    }
    return false;
}

std::filesystem::path backup_metadata_path(const std::filesystem::path& copy) {
    fs::path sidecar = copy;
    sidecar += ".json";
    return sidecar;
}

Json read_backup_metadata(const std::filesystem::path& copy) {
    try {
        // A sidecar holds a dozen short values: anything near the cap is
        // not one of ours.
        return read_json_object(backup_metadata_path(copy), JSON_MAX_SIDECAR_BYTES);
    } catch (...) {
        return Json::object();
    }
}

void write_backup_metadata(const std::filesystem::path& copy, const Json& metadata) {
    // Flushed: a pin that a power cut takes back would let the next pruning
    // delete a copy the user chose to keep.
    write_file_atomic(backup_metadata_path(copy), dump_json_text(metadata),
                      {.create_folders = true, .sync = true});
}

std::filesystem::path backup_base_root(const std::filesystem::path& autosave_root) {
    const fs::path current = autosave_root / to_path(BACKUP_FOLDER_NAME);
    const fs::path legacy = autosave_root / to_path(LEGACY_BACKUP_FOLDER_NAME);
    fsys::Facts facts;
    if (fsys::classify(fsys::examine(current, facts, false)) == fsys::Fault::not_found &&
        !fsys::examine(legacy, facts) && facts.kind == fsys::Kind::folder) {
        // Best effort: when the rename fails both folders are read. A file
        // of the legacy name is not a store and keeps its name.
        fsys::rename_no_replace(legacy, current);
    }
    return current;
}

std::vector<std::filesystem::path> backup_roots_for_reading(
    const std::filesystem::path& autosave_root) {
    std::vector<fs::path> roots{backup_base_root(autosave_root)};
    const fs::path legacy = autosave_root / to_path(LEGACY_BACKUP_FOLDER_NAME);
    std::error_code ec;
    if (fs::exists(legacy, ec)) roots.push_back(legacy);
    return roots;
}

std::pair<bool, QString> validate_backup_root(const std::filesystem::path& folder) {
    const fs::path name = last_component(folder);
    if (!name.empty() && is_reserved_backup_folder(name)) {
        return {false, QStringLiteral("Không chọn trực tiếp thư mục ‘%1’. Hãy chọn thư mục cha; "
                                      "tool sẽ tự tạo ‘Zude Voro Backup’ bên trong.")
                           .arg(to_qstring(name))};
    }
    std::error_code ec;
    try {
        if ((ec = create_store_folders(folder))) throw std::system_error(ec);
        const fs::path probe = folder / kProbeName;
        const std::lock_guard one_probe_at_a_time(probe_mutex);
        TempFileGuard remove_probe(probe);  // a probe already gone is no error
        fsys::File out = fsys::File::open(probe, fsys::File::Mode::create_or_truncate, ec);
        if (ec) throw_error(ec, "cannot create", probe);
        if ((ec = out.write_all("ok", 2))) throw_error(ec, "cannot write", probe);
        if ((ec = out.close())) throw_error(ec, "cannot write", probe);
    } catch (const std::system_error& e) {
        if (classify(e.code()) == Fault::disk_full)
            return {false, QStringLiteral("Ổ đĩa đã đầy, không thể tạo bản sao.")};
        return {false,
                QStringLiteral("Không thể ghi vào thư mục đã chọn: %1").arg(error_text(e.code()))};
    }
    // The store's own fixed folders in it: a file under one of their names
    // stops every copy as surely as a folder that cannot be written to.
    const fs::path base = to_path(BACKUP_FOLDER_NAME);
    for (const DawProfile* profile : DAW_PROFILES) {
        if (auto level = non_folder_level(folder, base / to_path(profile->folder_name)))
            return {false, not_a_folder_message(*level)};
    }
    return {true, QString()};
}

std::uint64_t _required_space(std::uint64_t size) {
    return size + std::max<std::uint64_t>(kMinMargin, size / 20);
}

std::pair<bool, QString> _has_enough_space(const std::filesystem::path& folder,
                                           std::uint64_t size) {
    std::uint64_t available = 0;
    if (const std::error_code ec = fsys::free_space(folder, available))
        return {false,
                QStringLiteral("Không đọc được dung lượng ổ sao lưu: %1").arg(error_text(ec))};
    const std::uint64_t required = _required_space(size);
    if (available < required) {
        return {false,
                QStringLiteral("Ổ sao lưu không đủ dung lượng trống. Cần thêm ít nhất %1 MB.")
                    .arg(shortfall_mb(required - available))};
    }
    return {true, QString()};
}

BackupResult _backup_failure(const std::filesystem::path& project,
                             const std::filesystem::path& destination, const QString& reason,
                             const QString& message) {
    return BackupResult{project, destination, false, reason, message};
}

bool _is_set(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() || value.is_number_unsigned()) return value != 0;
    if (value.is_number_float()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_array() || value.is_object()) return !value.empty();
    return true;
}

bool _protected_backup(const std::filesystem::path& copy) {
    const QString name = casefold(to_qstring(copy.filename()));
    if (name.contains(QLatin1String("_final_")) || name.contains(QLatin1String("_before_restore_")))
        return true;
    const Json meta = read_backup_metadata(copy);
    for (const char* key : {"pinned", "final"}) {
        auto it = meta.find(key);
        if (it != meta.end() && _is_set(*it)) return true;
    }
    return false;
}

namespace {

BackupResult make_version_backup(const fs::path& project, const fs::path& autosave_root,
                                 const QString& daw_folder_name, int keep_versions,
                                 const std::optional<QDateTime>& when) {
    // 1. The project file.
    fsys::Facts st;
    if (fsys::examine(project, st))
        return _backup_failure(project, autosave_root, QStringLiteral("source_missing_or_empty"),
                               QStringLiteral("Không tìm thấy file project gốc."));
    if (st.kind != fsys::Kind::regular || st.size == 0)
        return _backup_failure(project, autosave_root, QStringLiteral("source_missing_or_empty"),
                               QStringLiteral("File project gốc đang trống hoặc không tồn tại."));
    const auto size = st.size;

    // 2.-4. The root, the store itself, the free space.
    if (auto [usable, message] = validate_backup_root(autosave_root); !usable)
        return _backup_failure(project, autosave_root, QStringLiteral("backup_root_unavailable"),
                               message);
    if (is_managed_backup_path(project, autosave_root))
        return _backup_failure(
            project, autosave_root, QStringLiteral("source_is_backup"),
            QStringLiteral("File đang nằm trong Zude Voro Backup nên tool không sao lưu lặp lại."));
    if (auto [enough, message] = _has_enough_space(autosave_root, size); !enough)
        return _backup_failure(project, autosave_root, QStringLiteral("insufficient_space"),
                               message);

    // 5.-6. The project backup folder.
    const QDateTime stamp_time = when.value_or(QDateTime::currentDateTime());
    const QString identity = project_identity(project);
    const QString stem = stem_of(project);
    const QString ext = ext_of(project);
    const fs::path folder = project_backup_folder(autosave_root, daw_folder_name, stem, identity);
    if (const std::error_code ec = create_store_folders(folder)) {
        const fs::path below_root = to_path(BACKUP_FOLDER_NAME) / to_path(daw_folder_name) /
                                    to_path(stem) / to_path(identity);
        if (auto level = non_folder_level(autosave_root, below_root))
            return _backup_failure(project, folder, QStringLiteral("backup_root_unavailable"),
                                   not_a_folder_message(*level));
        return _backup_failure(
            project, folder, QStringLiteral("permission_denied"),
            QStringLiteral("Không tạo được thư mục sao lưu: %1").arg(error_text(ec)));
    }

    try {
        sweep_project_folder(folder, project);

        // 7.-8. Nothing to do when the newest copy already holds this
        // content. Only a copy of the same size can; then both are hashed
        // side by side. Otherwise the copy's own pass gives the hash.
        std::optional<QString> hash;
        const std::vector<CopyEntry> existing = list_folder_copies(folder, ext);
        if (!existing.empty() && existing.front().size == size) {
            std::optional<QString> newest_hash;
            std::exception_ptr newest_error;
            {
                std::thread newest([&] {
                    try {
                        newest_hash = sha256(existing.front().path);
                    } catch (...) {
                        newest_error = std::current_exception();
                    }
                });
                try {
                    hash = sha256(project);
                } catch (...) {
                    newest.join();
                    throw;
                }
                newest.join();
            }
            if (newest_error) {
                try {
                    std::rethrow_exception(newest_error);
                } catch (const std::system_error& e) {
                    // A copy deleted since the listing holds nothing to compare.
                    if (!vanished(e.code())) throw;
                }
            }
            if (newest_hash == hash) {
                repair_sidecar(existing.front().path, project, stamp_time, *hash, identity);
                return BackupResult{project, existing.front().path, false,
                                    QStringLiteral("unchanged"),
                                    QStringLiteral("Project không thay đổi.")};
            }
        }

        // 9.-10. The verified copy under its ".partial" name, on the disk
        // before it takes its final name.
        const auto next_name = [&] {
            return free_name(folder, stem, QStringLiteral("_"), dashed_stamp(stamp_time), ext);
        };
        fs::path target = next_name();
        fs::path partial = target;
        partial += ".partial";
        TempFileGuard partial_guard(partial);
        const QString copied_hash = copy_and_verify(project, partial, {size, st.mtime_ns}, hash,
                                                    QStringLiteral("Bản sao chưa hoàn chỉnh"));

        // 11. The sidecar, put in place with the copy's rename (which may
        // take another name when another writer took this one meanwhile).
        partial_guard.release();
        target = place_copy(target, next_name, [&](const fs::path& name) {
            return common_metadata(resolved_text(project), resolved_text(name), stamp_time,
                                   copied_hash, identity);
        });

        // 12. Prune ordinary copies beyond keep_versions (never the last one).
        const std::size_t keep = static_cast<std::size_t>(std::max(1, keep_versions));
        const std::vector<CopyEntry> listed = list_folder_copies(folder, ext);
        // With no more copies than may be kept nothing can go, and no
        // sidecar needs reading.
        // The copy just made always stays and takes the first kept place: it
        // carries the project's own modification time, which can be older than
        // other copies (a project restored from an old version, say), and a
        // result that says "copied" must name a copy that exists.
        std::size_t ordinary = 1;
        for (std::size_t i = 0; listed.size() > keep && i < listed.size(); ++i) {
            if (listed[i].path == target || _protected_backup(listed[i].path)) continue;
            if (++ordinary <= keep) continue;
            delete_copy(listed[i].path);  // one that cannot go stays; pruning goes on
        }
        return BackupResult{project, target, true, QStringLiteral("copied"),
                            QStringLiteral("Đã tạo bản sao bảo vệ.")};
    } catch (const IncompleteCopy& e) {
        return _backup_failure(project, folder, QStringLiteral("copy_failed"),
                               QStringLiteral("Không thể tạo bản sao: %1").arg(e.text));
    } catch (const std::system_error& e) {
        switch (classify(e.code())) {
            case Fault::disk_full:
                return _backup_failure(project, folder, QStringLiteral("insufficient_space"),
                                       QStringLiteral("Ổ đĩa đã đầy trong lúc sao lưu."));
            case Fault::access_denied:
                return _backup_failure(
                    project, folder, QStringLiteral("permission_denied"),
                    QStringLiteral("Không có quyền ghi bản sao: %1").arg(error_text(e.code())));
            case Fault::other:
                break;
        }
        return _backup_failure(
            project, folder, QStringLiteral("copy_failed"),
            QStringLiteral("Không thể tạo bản sao: %1").arg(error_text(e.code())));
    } catch (const std::exception& e) {
        return _backup_failure(
            project, folder, QStringLiteral("copy_failed"),
            QStringLiteral("Không thể tạo bản sao: %1").arg(from_utf8(e.what())));
    }
}

}  // namespace

BackupResult create_version_backup(const std::filesystem::path& project,
                                   const std::filesystem::path& autosave_root,
                                   const QString& daw_folder_name, int keep_versions,
                                   const std::optional<QDateTime>& when) {
    BackupResult result =
        make_version_backup(project, autosave_root, daw_folder_name, keep_versions, when);
    // Every caller reports a failure in the window only; the log keeps it
    // for support, once per failed copy, whoever asked for it.
    if (!result.copied && result.reason != QStringLiteral("unchanged"))
        app_logger().warning(QStringLiteral("Version copy of %1 not made (%2): %3")
                                 .arg(to_qstring(project), result.reason, result.message));
    return result;
}

}  // namespace nolu::backup
