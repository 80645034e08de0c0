// Mains power, sleep and wake, emergency saves, completion marks and
// suggestions, and closing a project for a restore.

#include <cmath>
#include <system_error>

#include "path_safety.h"
#include "project_locator.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "text_util.h"
#include "windows/power.h"
#include "windows/process_control.h"

namespace nolu {

using namespace service_detail;
namespace fs = std::filesystem;

void ZudeVoroService::_check_power(double now) {
    _last_power_check = now;
    // The reading can be unknown (empty), not just on or off.
    const std::optional<bool> ac = win::on_ac_power();
    // Only a known true followed by a known false triggers. Because _last_ac takes every reading,
    // true, then unknown, then false never triggers, and a DAW is saved only once per switch.
    const bool lost_mains =
        config.emergency_on_battery && _last_ac.has_value() && *_last_ac && ac.has_value() && !*ac;
    _last_ac = ac;
    if (lost_mains) {
        emit event_logged(
            u8("Phát hiện máy chuyển sang dùng pin. Đang lưu các project đã có đường dẫn."));
        emergency_voro(REASON_AC_LOST);
    }
}

void ZudeVoroService::handle_suspend() {
    // Repeated suspend notices are ignored. _paused blocks saves both in _tick and in
    // _schedule_voro.
    if (_paused) return;
    _paused = true;
    emit event_logged(u8("Windows đang Sleep/Hibernate. Đã tạm dừng bộ đếm tự động lưu."));
}

void ZudeVoroService::handle_resume() {
    if (!_paused) return;
    _paused = false;
    // The schedule goes on from where it stood: a save that fell due while
    // asleep (or is about to) runs once, shortly after the wake; the ones
    // missed in between are not made up. Restarting a full interval instead
    // would leave a laptop that sleeps more often than that never saved.
    const double now = _clock.monotonic();
    {
        std::lock_guard lock(_mutex);
        for (const auto& [key, daw] : _running) {
            auto due = _next_due.find(key);
            if (due == _next_due.end()) continue;
            // Only due times falling within RESUME_DUE_WINDOW_SECONDS of now are moved, to no
            // earlier than now + RESUME_SAVE_DELAY_SECONDS. Later ones keep their place, and keys
            // with no due time are left for the tick.
            if (due->second <= now + RESUME_DUE_WINDOW_SECONDS)
                due->second = std::max(due->second, now + RESUME_SAVE_DELAY_SECONDS);
        }
    }
    // Untitled countdowns restart from the wake with at least 5 s, so the prompt does not appear
    // the instant the screen returns.
    const double delay = std::max(5.0, static_cast<double>(config.untitled_prompt_delay_seconds));
    for (auto& [pid, deadline] : _untitled_deadline_by_pid) deadline = now + delay;
    emit event_logged(
        u8("Windows đã hoạt động lại. Chu kỳ Zude Voro đã bắt đầu lại, không lưu "
           "dồn nhiều lần."));
    // Detection runs at once, since DAWs may have closed or switched while asleep.
    _detect(_clock.monotonic());
}

void ZudeVoroService::emergency_voro(const QString& reason) {
    for (const RunningDaw& daw : in_profile_order(_running)) {
        if (_completed_in_session_by_pid.contains(daw.pid)) continue;
        if (!_locate_existing_project(daw)) continue;
        // Passed as manual with a reason, so the load guard does not hold it back; the save runs
        // on the pool, not here.
        _schedule_voro(daw, true, reason);
    }
}

void ZudeVoroService::emergency_voro_sync(const QString& reason) {
    // A periodic save that is running now may have begun before the user's
    // last change: it is let finish, then this save follows it. Only a job
    // that outlasts the bound is given up on.
    const double deadline = _clock.monotonic() + EMERGENCY_JOB_WAIT_SECONDS;
    for (const RunningDaw& daw : in_profile_order(_running)) {
        if (_completed_in_session_by_pid.contains(daw.pid)) continue;
        if (!_locate_existing_project(daw)) continue;
        if (daw.privilege_mismatch) continue;
        bool ours = _try_mark_busy(daw.key);
        // The key is polled every 50 ms until free or past the deadline.
        while (!ours && _clock.monotonic() < deadline) {
            _clock.sleep(0.05);
            ours = _try_mark_busy(daw.key);
        }
        if (!ours) {
            logger.warning(
                u8("%1: a save still running after %2 s; the save for \"%3\" was not made")
                    .arg(daw.display_name)
                    .arg(EMERGENCY_JOB_WAIT_SECONDS)
                    .arg(reason));
            continue;
        }
        // Runs on the caller's thread; _voro_worker releases the key it was given.
        _voro_worker(daw, true, reason);
    }
}

ZudeVoroService::OptPath ZudeVoroService::current_project(const QString& key) const {
    auto it = _running.find(key);
    if (it == _running.end()) return std::nullopt;
    return _open_project_now(it->second);
}

bool ZudeVoroService::mark_project_completed(const QString& key, const Path& path) {
    auto it = _running.find(key);
    if (it == _running.end()) return false;
    const RunningDaw daw = it->second;
    // Only what the DAW has open now: not a project it has just left for a
    // new, never-saved one, nor one whose name the title no longer shows.
    OptPath current = _known_project(daw.pid);
    if (!current) current = _locate_existing_project(daw);
    // Passing no project makes the untitled test rely on the title alone.
    if (current && looks_untitled(daw, std::nullopt)) current.reset();
    if (current) {
        const QString name = title_stem(daw.window_title, daw.extension);
        // The file's stem must match the title's stem, ignoring case, or the DAW has moved on.
        if (!name.isEmpty() && !equals_casefold(stem_of(*current), name)) current.reset();
    }
    // The path asked for must be the one confirmed open; otherwise nothing is marked.
    if (!current || !same_path(current, path)) return false;
    {
        std::lock_guard lock(_mutex);
        _active_project_by_pid[daw.pid] = *current;
    }
    _completed_in_session_by_pid[daw.pid] = *current;
    emit status_changed(key, u8("Đã hoàn thành"), path_text(*current));
    emit event_logged(u8("%1: project %2 đã được đánh dấu hoàn thành; Zude Voro tạm dừng cho "
                         "project này đến khi được mở lại.")
                          .arg(daw.display_name, file_name_of(*current)));
    return true;
}

bool ZudeVoroService::is_project_open(const Path& path) const {
    // const_cast lets this const query call the non-const locator.
    auto* self = const_cast<ZudeVoroService*>(this);
    for (const RunningDaw& daw : in_profile_order(_running)) {
        OptPath project = _known_project(daw.pid);
        if (!project) project = self->_locate_existing_project(daw);
        if (project && same_path(project, path)) return true;
    }
    return false;
}

bool ZudeVoroService::request_close_project(const Path& path, double timeout) {
    std::optional<RunningDaw> holder;
    for (const RunningDaw& daw : in_profile_order(_running)) {
        OptPath project = _known_project(daw.pid);
        if (!project) project = _locate_existing_project(daw);
        if (project && same_path(project, path)) {
            holder = daw;
            break;
        }
    }
    // No DAW holds the file, so there is nothing to close and the caller may go ahead.
    if (!holder) return true;
    if (!win::request_window_close(holder->window_handle)) return false;
    const bool gone = win::wait_for_window_closed(_clock, holder->window_handle, timeout);
    // Detection runs at once after the close, so the closed DAW's session is cleared before
    // returning.
    if (gone) _detect(_clock.monotonic());
    return gone;
}

void ZudeVoroService::_check_completion_suggestions(double now) {
    _last_completion_check = now;
    // The threshold is never below one day, even if the setting is 0 or negative.
    const int64_t days_threshold = std::max<int64_t>(1, config.inactive_project_prompt_days);
    const double wall_now = _clock.wall();

    std::set<QString> open;
    for (const RunningDaw& daw : in_profile_order(_running)) {
        const OptPath known = _known_project(daw.pid);
        std::error_code ec;
        if (known && fs::exists(*known, ec)) open.insert(resolved_key(*known));
    }

    std::vector<std::pair<QString, double>> seen;
    std::set<QString> completed;
    std::map<QString, double> reminded;
    {
        // State is copied under the mutex; the slower file-system checks below run without it.
        std::lock_guard lock(_mutex);
        for (const auto& [path, when] : state.project_last_seen) seen.emplace_back(path, when);
        for (const auto& [path, record] : state.completed_projects) completed.insert(path);
        for (const auto& [path, when] : state.completion_reminded_at) reminded[path] = when;
    }

    struct Suggestion {
        QString path;
        QString key;
        int days;
    };
    std::vector<Suggestion> suggestions;
    for (const auto& [path_key, last_seen] : seen) {
        if (open.contains(path_key) || completed.contains(path_key)) continue;
        const fs::path file = to_path(path_key);
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        const QString ext = to_qstring(file.extension()).toLower();
        if (ext != QStringLiteral(".als") && ext != QStringLiteral(".flp")) continue;
        // Elapsed time is clamped at 0, so a wall clock set back cannot give negative days. Days
        // are floored: 2.9 days gives 2, which a threshold of 3 skips.
        const double elapsed = std::max(0.0, wall_now - last_seen);
        const auto days = static_cast<int64_t>(std::floor(elapsed / 86400.0));
        if (days < days_threshold) continue;
        const double last_reminder = reminded.contains(path_key) ? reminded[path_key] : 0.0;
        // Each project is reminded at most once per 604800 s, which is 7 days. One never reminded
        // has stamp 0 and passes.
        if (wall_now - last_reminder < 604800.0) continue;
        suggestions.push_back({path_key,
                               ext == QStringLiteral(".flp") ? FL_STUDIO.key : ABLETON_LIVE.key,
                               static_cast<int>(days)});
    }
    if (suggestions.empty()) return;
    {
        std::lock_guard lock(_mutex);
        // Stamped before the signals, so the weekly limit holds from this pass on.
        for (const Suggestion& s : suggestions) state.completion_reminded_at.set(s.path, wall_now);
    }
    for (const Suggestion& s : suggestions) emit completion_suggested(s.path, s.key, s.days);
    save_state();
}

}  // namespace nolu
