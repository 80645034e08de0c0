// Project sessions: which project each DAW process has open, the load guard
// that keeps saves away from a project that is still opening, and the end of
// a session.

#include <system_error>

#include "constants.h"
#include "file_system.h"
#include "path_safety.h"
#include "project_locator.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "text_util.h"

namespace nolu {

using namespace service_detail;
namespace fs = std::filesystem;

namespace {

// Modification time in nanoseconds; nullopt when it cannot be read.
std::optional<int64_t> mtime_ns(const fs::path& path) {
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A path that cannot be examined (gone, or unreadable for us) counts as missing.
bool file_exists(const fs::path& path) {
    fsys::Facts facts;
    return !fsys::examine(path, facts) && facts.kind != fsys::Kind::missing;
}

}  // namespace

// Delegates to _locate_with using the service's own config, so the search roots are whatever
// config holds at call time.
ZudeVoroService::OptPath ZudeVoroService::_locate_existing_project(const RunningDaw& daw) {
    return _locate_with(daw, config);
}

// Tries sources in a fixed order and returns at the first hit: the path the DAW process itself
// reports, then the project already known for this pid, then the per-DAW cached last project, then
// a search of the roots by window title. The untitled check between the first two steps can drop
// the known project by returning nullopt, and a known file that is gone while the title still
// names it also ends in nullopt.
ZudeVoroService::OptPath ZudeVoroService::_locate_with(const RunningDaw& daw,
                                                       const AppConfig& cfg) {
    // The process-reported path is taken only if it passes is_valid_project_path for this
    // extension; otherwise the lookup falls through to the other sources.
    if (OptPath open = find_open_project(daw.pid, daw.extension, daw.window_title);
        open && is_valid_project_path(open, daw.extension))
        return open;

    const QString name = title_stem(daw.window_title, daw.extension);
    const OptPath active = _known_project(daw.pid);
    if (active && name.isEmpty() && looks_untitled(daw, std::nullopt)) {
        // The title shows a project that was never saved while another one
        // is known. Held across two looks, it is a new project and the
        // known one is let go; a title that only blinks while the DAW loads
        // keeps it.
        const double now = _clock.monotonic();
        std::lock_guard lock(_mutex);
        // try_emplace keeps the time of the first untitled sighting, so later calls measure from
        // it. Example: first seen at t=100, a call at t=100+UNTITLED_TITLE_CONFIRM_SECONDS returns
        // nullopt. Before then it falls through, and since the name is empty the check below still
        // returns the known project.
        const auto [since, first] = _untitled_title_since_by_pid.try_emplace(daw.pid, now);
        if (!first && now - since->second >= UNTITLED_TITLE_CONFIRM_SECONDS) return std::nullopt;
    } else {
        std::lock_guard lock(_mutex);
        // Any title that is not an empty-stem untitled one resets the confirmation timer, so the
        // two looks must be consecutive untitled sightings.
        _untitled_title_since_by_pid.erase(daw.pid);
    }
    if (active && is_valid_project_path(active, daw.extension) &&
        (name.isEmpty() || equals_casefold(stem_of(*active), name))) {
        // With an empty title stem there is nothing to compare against the newer-file search, so
        // the known project is returned without a probe.
        if (!name.isEmpty()) {
            const double now = _clock.monotonic();
            bool probe = false;
            {
                std::lock_guard lock(_mutex);
                auto it = _last_voro_as_probe_by_pid.find(daw.pid);
                // Throttles the newer-file search per pid: it runs at most once per 2.0 seconds of
                // the monotonic clock, and the timestamp is taken under the lock so concurrent
                // callers do not both probe.
                if (it == _last_voro_as_probe_by_pid.end() || now - it->second >= 2.0) {
                    _last_voro_as_probe_by_pid[daw.pid] = now;
                    probe = true;
                }
            }
            if (probe) {
                // The user may have saved the project under the same name in
                // another folder: the newer file is the one open now.
                const OptPath recent =
                    find_recent_project(daw.extension, daw.window_title, cfg.root_path(),
                                        cfg.watched_roots, _clock.wall() - 6.0, 3000);
                if (recent && is_valid_project_path(recent, daw.extension) &&
                    !same_path(recent, active)) {
                    const auto recent_t = mtime_ns(*recent);
                    const auto active_t = mtime_ns(*active);
                    // Both modification times must be readable and the found file must be strictly
                    // newer; on a tie or a read failure the known project stays.
                    if (recent_t && active_t && *recent_t > *active_t) return recent;
                }
            }
        }
        return active;
    }

    // The known file has disappeared but the title still shows its name. Returning nullopt here
    // keeps the code from picking a same-named file in another folder through the cache or the
    // title search.
    if (active && !file_exists(*active) && !name.isEmpty() &&
        equals_casefold(stem_of(*active), name))
        return std::nullopt;

    std::optional<QString> cached;
    {
        std::lock_guard lock(_mutex);
        // The cached value is copied out under the lock so the checks below run without holding
        // it.
        cached = state.last_project_by_daw.get(daw.key);
    }
    // The cache is used only when it names a file whose stem matches the title, which keeps a
    // stale entry from another project out of the result.
    if (cached && !cached->isEmpty() && !name.isEmpty()) {
        const fs::path candidate = to_path(*cached);
        if (is_valid_project_path(candidate, daw.extension) &&
            equals_casefold(stem_of(candidate), name))
            return candidate;
    }
    return find_project_by_title(daw.extension, daw.window_title, cfg.root_path(),
                                 cfg.watched_roots);
}

QString ZudeVoroService::_project_signature(const RunningDaw& daw, const OptPath& project) const {
    // The path part is the case-folded resolved key, or empty when there is no project. For
    // example, pid 1234 with title "Song" and no project gives "1234|Song|". Any change of pid,
    // title or resolved path changes the string.
    const QString path = project ? casefold(resolved_key(*project)) : QString();
    return QStringLiteral("%1|%2|%3").arg(QString::number(daw.pid), daw.window_title, path);
}

void ZudeVoroService::_arm_project_load_guard(const RunningDaw& daw, double now,
                                              const OptPath& project) {
    const QString signature = _project_signature(daw, project);
    std::lock_guard lock(_mutex);
    // Stores the signature so _refresh_project_load_guard can tell later whether anything changed.
    _project_signature_by_pid[daw.pid] = signature;
    _project_load_guard_until_by_pid[daw.pid] = now + PROJECT_LOAD_GRACE_SECONDS;
    auto it = _next_due.find(daw.key);
    const double current = it == _next_due.end() ? 0.0 : it->second;
    // Pushes the next due time out to the end of the grace period but never pulls an already later
    // one earlier.
    _next_due[daw.key] = std::max(current, now + PROJECT_LOAD_GRACE_SECONDS);
}

int64_t ZudeVoroService::_project_load_guard_remaining(const RunningDaw& daw, double now) const {
    std::lock_guard lock(_mutex);
    auto it = _project_load_guard_until_by_pid.find(daw.pid);
    // A pid without a guard entry reports 0, which callers treat as no guard.
    if (it == _project_load_guard_until_by_pid.end()) return 0;
    return ceil_seconds(it->second - now);
}

bool ZudeVoroService::_project_load_guard_active(const RunningDaw& daw, double now) {
    const int64_t remaining = _project_load_guard_remaining(daw, now);
    // An expired guard is erased here, on first check after it runs out, rather than by a timer.
    if (remaining <= 0) {
        std::lock_guard lock(_mutex);
        _project_load_guard_until_by_pid.erase(daw.pid);
        return false;
    }
    // Waiting is no news over a save in flight or the failure of the last one.
    if (!_holds_card(daw.key) && !_failure_by_key.contains(daw.key))
        emit status_changed(
            daw.key, u8("Đang chờ DAW tải project"),
            u8("Chờ %1 giây để project mở ổn định trước khi Zude Voro can thiệp").arg(remaining));
    // Reschedules this DAW no earlier than the whole remaining seconds, so it is not polled again
    // while the guard still holds.
    _set_due_at_least(daw.key, now + static_cast<double>(remaining));
    return true;
}

bool ZudeVoroService::_should_probe_project(const RunningDaw& daw, double now) {
    // Outside a load guard every call may probe; inside it probes are spaced at least
    // PROJECT_LOAD_PROBE_SECONDS apart per pid, and the allowed call records its time.
    if (_project_load_guard_remaining(daw, now) <= 0) return true;
    std::lock_guard lock(_mutex);
    auto it = _last_project_probe_by_pid.find(daw.pid);
    if (it != _last_project_probe_by_pid.end() && now - it->second < PROJECT_LOAD_PROBE_SECONDS)
        return false;
    _last_project_probe_by_pid[daw.pid] = now;
    return true;
}

void ZudeVoroService::_refresh_project_load_guard(const RunningDaw& daw, const OptPath& project,
                                                  double now) {
    const QString signature = _project_signature(daw, project);
    {
        std::lock_guard lock(_mutex);
        auto it = _project_signature_by_pid.find(daw.pid);
        // The first signature seen for a pid is only recorded and does not arm the guard; arming
        // happens when a later signature differs, such as a new title or a different resolved
        // path.
        if (it == _project_signature_by_pid.end()) {
            _project_signature_by_pid[daw.pid] = signature;
            return;
        }
        if (it->second == signature) return;
    }
    // Arming happens after the lock is released because _arm_project_load_guard takes the same
    // mutex.
    _arm_project_load_guard(daw, now, project);
}

// Moves the per-pid session along one of four paths: a valid project, an untitled window, a known
// file that has vanished, or a project that cannot be told yet. Each path ends in a status update
// for the DAW key.
void ZudeVoroService::_update_project_session(const RunningDaw& daw, const OptPath& project,
                                              double now) {
    const OptPath previous = _known_project(daw.pid);
    const double interval = _interval_seconds();

    if (project && is_valid_project_path(project, daw.extension)) {
        const QString key = resolved_key(*project);
        if (auto mark = _completed_in_session_by_pid.find(daw.pid);
            mark != _completed_in_session_by_pid.end()) {
            // The project that was completed in this session is still the one open: its last-seen
            // time is refreshed and the completed status is shown, skipping the protection steps
            // below.
            if (same_path(mark->second, project)) {
                {
                    std::lock_guard lock(_mutex);
                    _active_project_by_pid[daw.pid] = *project;
                    state.project_last_seen.set(key, _clock.wall());
                }
                emit status_changed(daw.key, u8("Đã hoàn thành"), path_text(*project));
                return;
            }
            // A different project replaced the completed one, so the completion mark no longer
            // applies.
            _completed_in_session_by_pid.erase(mark);
        }
        const bool switched = previous && !same_path(previous, project);
        if (switched)
            emit event_logged(
                u8("%1: đã chuyển project từ %2 sang %3.")
                    .arg(daw.display_name, file_name_of(*previous), file_name_of(*project)));
        if (switched || _prompted_pids.contains(daw.pid)) emit untitled_prompt_cancelled(daw.pid);

        // A new project (or the first one of this session) starts with a
        // clean card; the same project keeps the outcome of its last save.
        const bool fresh = switched || !previous;
        if (fresh) {
            _failure_by_key.erase(daw.key);
            _first_voro_failed_pids.erase(daw.pid);
        }
        bool reopened = false;
        {
            std::lock_guard lock(_mutex);
            _active_project_by_pid[daw.pid] = *project;
            state.project_last_seen.set(key, _clock.wall());
            // A truthy erase means the key was listed as completed, so opening it again moves it
            // back to being protected.
            reopened = state.completed_projects.erase(key);
            state.last_project_by_daw.set(daw.key, path_text(*project));
            // After a switch the next check is scheduled within at most 15 seconds, or sooner if
            // the regular interval is shorter.
            if (switched) _next_due[daw.key] = now + std::min(15.0, interval);
        }
        _untitled_deadline_by_pid.erase(daw.pid);
        _unknown_since_by_pid.erase(daw.pid);
        if (reopened)
            emit event_logged(u8("%1: project %2 đã được mở lại; chuyển từ Đã hoàn thành sang "
                                 "Đang bảo vệ.")
                                  .arg(daw.display_name, file_name_of(*project)));
        _skipped_pids.erase(daw.pid);
        _skipped_since.erase(daw.pid);
        _prompted_pids.insert(daw.pid);
        // Drops missing-file notices for this pid so a later disappearance is logged again.
        std::erase_if(_missing_project_notice,
                      [&](const auto& notice) { return notice.first == daw.pid; });

        QString detail = path_text(*project);
        if (daw.instance_count > 1)
            detail = u8("%1 · Có %2 cửa sổ — chỉ bảo vệ cửa sổ đang hoạt động")
                         .arg(detail)
                         .arg(daw.instance_count);
        _show_protecting(daw, detail, fresh);
        return;
    }

    // An untitled window ends any known project for this pid and clears its completion and failure
    // state before the untitled handling runs.
    if (looks_untitled(daw, std::nullopt)) {
        if (previous) {
            {
                std::lock_guard lock(_mutex);
                _active_project_by_pid.erase(daw.pid);
                _untitled_title_since_by_pid.erase(daw.pid);
            }
            _completed_in_session_by_pid.erase(daw.pid);
            _failure_by_key.erase(daw.key);
            emit event_logged(
                u8("%1: đã chuyển sang một project mới chưa lưu.").arg(daw.display_name));
            _prompted_pids.erase(daw.pid);
        }
        _handle_untitled_state(daw, now);
        return;
    }

    const QString name = title_stem(daw.window_title, daw.extension);
    // The known file is gone while the title still shows a name: report it missing instead of
    // starting the unknown-project timer.
    if (previous && !file_exists(*previous) && !name.isEmpty()) {
        _mark_project_missing(daw, name);
        return;
    }

    // The unknown state is timed from its first sighting; known-project and clear-session paths
    // erase this entry.
    auto since = _unknown_since_by_pid.find(daw.pid);
    if (since == _unknown_since_by_pid.end())
        since = _unknown_since_by_pid.emplace(daw.pid, now).first;
    QString detail = u8("DAW đang tải hoặc chưa cung cấp đủ thông tin project");
    // The configured timeout is clamped to at least 5 seconds before the extra hint is appended.
    const double timeout =
        std::max(5.0, static_cast<double>(config.unknown_project_timeout_seconds));
    if (now - since->second >= timeout)
        detail += u8(" — hãy lưu project hoặc thêm thư mục chứa project trong Cài đặt");
    emit status_changed(daw.key, u8("Đang xác định project"), detail);
}

void ZudeVoroService::_show_protecting(const RunningDaw& daw, const QString& detail, bool fresh) {
    // A held card takes precedence over the protecting status.
    if (_holds_card(daw.key)) return;
    const QString protecting = u8("Đang bảo vệ");
    const auto shown = _shown.find(daw.key);
    if (auto failure = _failure_by_key.find(daw.key); failure != _failure_by_key.end()) {
        // A stored failure is re-emitted only when the shown status differs from it, which avoids
        // repeating identical updates.
        if (shown == _shown.end() || shown->second != failure->second)
            emit status_changed(daw.key, failure->second.first, failure->second.second);
        return;
    }
    if (!fresh && shown != _shown.end()) {
        const auto& [status, text] = shown->second;
        if (status == protecting && text == detail) return;
        // For an unchanged project, the same protecting text or either of these outcome statuses
        // is left on screen rather than being overwritten.
        if (status == u8("Đã bảo vệ") || status == u8("Không có thay đổi")) return;
    }
    emit status_changed(daw.key, protecting, detail);
}

// Unlike _locate_with this does no searching: it returns the known project only while the window
// is not untitled and the title stem, if any, matches it.
ZudeVoroService::OptPath ZudeVoroService::_open_project_now(const RunningDaw& daw) const {
    const OptPath known = _known_project(daw.pid);
    if (!is_valid_project_path(known, daw.extension)) return std::nullopt;
    if (looks_untitled(daw, std::nullopt)) return std::nullopt;
    const QString name = title_stem(daw.window_title, daw.extension);
    if (!name.isEmpty() && !equals_casefold(stem_of(*known), name)) return std::nullopt;
    return known;
}

bool ZudeVoroService::_clear_session(const RunningDaw& daw, bool closed) {
    const int64_t pid = daw.pid;
    // Another window of the same DAW took the focus: this process still has
    // its project open, so its completion mark waits for it to come back.
    if (!closed)
        if (auto mark = _completed_in_session_by_pid.find(pid);
            mark != _completed_in_session_by_pid.end())
            _completed_elsewhere_by_pid[pid] = {daw.key, mark->second};
    _first_voro_failed_pids.erase(pid);
    if (_prompted_pids.contains(pid)) emit untitled_prompt_cancelled(pid);
    _prompted_pids.erase(pid);
    _skipped_pids.erase(pid);
    _skipped_since.erase(pid);
    _untitled_deadline_by_pid.erase(pid);
    _unknown_since_by_pid.erase(pid);
    _completed_in_session_by_pid.erase(pid);
    _privilege_warned_pids.erase(pid);
    std::erase_if(_missing_project_notice, [&](const auto& notice) { return notice.first == pid; });
    // Only the maps below are guarded by the mutex; the per-pid sets above are changed without it.
    std::lock_guard lock(_mutex);
    _active_project_by_pid.erase(pid);
    _project_load_guard_until_by_pid.erase(pid);
    _project_signature_by_pid.erase(pid);
    _last_project_probe_by_pid.erase(pid);
    _last_voro_as_probe_by_pid.erase(pid);
    _untitled_title_since_by_pid.erase(pid);
    if (!closed) return false;

    const std::optional<QString> backup = state.last_backup_by_daw.get(daw.key);
    // A crash is suspected when a backup exists for this DAW and the closing title still carried
    // '*'.
    const bool crashed = backup && !backup->isEmpty() && daw.window_title.contains(u'*');
    if (crashed) {
        const bool before = state.possible_crash_by_daw.get(daw.key).value_or(false);
        state.possible_crash_by_daw.set(daw.key, true);
        // Returns true only when the crash flag turns on, and also when a set flag is cleared
        // below, so callers can react once per change.
        return !before;
    }
    if (state.possible_crash_by_daw.get(daw.key).value_or(false)) {
        state.possible_crash_by_daw.set(daw.key, false);
        return true;
    }
    return false;
}

void ZudeVoroService::_mark_project_missing(const RunningDaw& daw, const QString& name) {
    emit status_changed(daw.key, u8("Không tìm thấy project"),
                        u8("Không còn tìm thấy file ‘%1%2’. Tool sẽ chờ DAW cập nhật đường dẫn "
                           "mới.")
                            .arg(name, daw.extension));
    // The status is emitted on every call, but the log entry only once per pid and case-folded
    // name, since insert reports whether the pair was new.
    if (_missing_project_notice.insert({daw.pid, casefold(name)}).second)
        emit event_logged(u8("%1: file project hiện tại đã bị di chuyển hoặc xóa. Tool không tự "
                             "chọn một file trùng tên ở thư mục khác.")
                              .arg(daw.display_name));
}

void ZudeVoroService::_emit_privilege_warning(const RunningDaw& daw) {
    const QString message = u8("%1 đang chạy bằng quyền Administrator nhưng %2 thì không. Hãy mở "
                               "hai ứng dụng cùng quyền để bật Zude Voro.")
                                .arg(daw.display_name, QString::fromUtf8(APP_NAME));
    emit status_changed(daw.key, u8("Quyền không khớp"), message);
    // Logged once per pid; _clear_session removes the pid so a later session warns again.
    if (_privilege_warned_pids.insert(daw.pid).second) emit event_logged(message);
}

}  // namespace nolu
