// The heartbeat: the tick with its rules in order, detection of new, switched
// and closed DAWs, the cadence, settings changes and the user's pause.

#include <algorithm>

#include "project_locator.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "windows/daw_detector.h"

namespace nolu {

using namespace service_detail;

namespace {

// Each token is matched as a substring of the lowercased window title in _tick, so every token
// must be written in lowercase. A match means the DAW is exporting, collecting, freezing or
// recording, and the save is postponed instead of sent. The list is built once, on first use.
const QStringList& busy_title_tokens() {
    static const QStringList tokens = {
        u8("rendering"), u8("exporting"), u8("collecting"),   u8("freezing"),  u8("recording"),
        u8("đang xuất"), u8("đang ghi"),  u8("export audio"), u8("render to"),
    };
    return tokens;
}

}  // namespace
// ---------------------------------------------------------------------------
// Settings and queries

void ZudeVoroService::update_config(const AppConfig& cfg) {
    // The address check lets a caller pass the service's own config after editing it in place,
    // without a self-assignment. In both cases the schedule is then cleared.
    if (&cfg != &config) config = cfg;
    std::lock_guard lock(_mutex);
    // Clearing every due time sends each running DAW through the tick's no-due-time branch again.
    // That branch gives it a fresh 15 s delay, so no save stays timed by the old interval.
    _next_due.clear();
}

// Copied under the mutex in profile order, so callers get a snapshot that _detect cannot swap out
// halfway.
QList<RunningDaw> ZudeVoroService::running_daws() const {
    QList<RunningDaw> out;
    std::lock_guard lock(_mutex);
    for (const RunningDaw& daw : in_profile_order(_running)) out.append(daw);
    return out;
}

bool ZudeVoroService::has_running_daws() const {
    std::lock_guard lock(_mutex);
    return !_running.empty();
}

// Only these two profiles can be enabled. Any other key gives false, so _detect drops it and the
// tick never saves it.
bool ZudeVoroService::_profile_enabled(const QString& key) const {
    if (key == FL_STUDIO.key) return config.protect_fl_studio;
    if (key == ABLETON_LIVE.key) return config.protect_ableton_live;
    return false;
}

bool ZudeVoroService::_notifications_enabled(bool error) const {
    return _notifications_enabled_with(config, error);
}

// An empty mode counts as "all", and "none" silences everything. Otherwise errors always notify
// and other messages only in mode "all". The check ignores case: a mode of "Errors" becomes
// "errors", so an error notifies and a non-error does not.
bool ZudeVoroService::_notifications_enabled_with(const AppConfig& cfg, bool error) const {
    if (!cfg.notifications) return false;
    QString mode = cfg.notification_mode.toLower();
    if (mode.isEmpty()) mode = QStringLiteral("all");
    if (mode == QStringLiteral("none")) return false;
    if (error) return true;
    return mode == QStringLiteral("all");
}

// Only changed when it differs, because setInterval restarts an active QTimer. Calling it on every
// 0.5 s detection would keep pushing the next tick back.
void ZudeVoroService::_promote_to_active() {
    if (_timer.interval() != _active_tick_ms) _timer.setInterval(_active_tick_ms);
}

void ZudeVoroService::_demote_to_idle() {
    if (_timer.interval() != _idle_tick_ms) _timer.setInterval(_idle_tick_ms);
}

// ---------------------------------------------------------------------------
// The heartbeat

void ZudeVoroService::_tick() {
    try {
        // All cadences below run on the monotonic clock, so changing the wall clock does not shift
        // them.
        const double now = _clock.monotonic();
        // Detection runs at most every 0.5 s. The timer's active or idle interval only bounds how
        // often this is checked.
        if (now - _last_detect >= 0.5) _detect(now);
        // With no DAW running, only mains power is watched. Completion suggestions and saves wait
        // until a DAW appears.
        if (_running.empty()) {
            if (now - _last_power_check >= 5.0) _check_power(now);
            return;
        }
        if (now - _last_power_check >= 5.0) _check_power(now);
        if (now - _last_completion_check >= 3600.0) _check_completion_suggestions(now);
        // The sleep pause stops only saves; detection, power and suggestion checks above still
        // run.
        if (_paused) return;
        const double interval = _interval_seconds();
        const double retry = static_cast<double>(config.retry_seconds);

        for (const RunningDaw& daw : in_profile_order(_running)) {
            // Disabled or user-paused DAWs are skipped without touching their due time;
            // set_daw_paused sets a new one on resume.
            if (!_profile_enabled(daw.key) || _paused_daws.contains(daw.key)) continue;
            // A project marked completed in this process is never saved; its status is simply
            // repeated on each tick.
            if (auto mark = _completed_in_session_by_pid.find(daw.pid);
                mark != _completed_in_session_by_pid.end()) {
                emit status_changed(daw.key, u8("Đã hoàn thành"), path_text(mark->second));
                continue;
            }
            if (daw.privilege_mismatch) {
                _emit_privilege_warning(daw);
                _set_due(daw.key, now + 15.0);
                continue;
            }
            // A DAW with no due time gets a 15 s grace before its first save. This covers its
            // first sighting and the first tick after update_config.
            std::optional<double> due = next_due(daw.key);
            if (!due) {
                _set_due(daw.key, now + 15.0);
                continue;
            }
            if (now < *due) continue;
            // The load guard is checked twice. The first check skips the locator cheaply. The
            // second catches a guard that _refresh_project_load_guard has just armed for a newly
            // found project.
            if (_project_load_guard_active(daw, now)) continue;
            const OptPath project = _locate_existing_project(daw);
            _refresh_project_load_guard(daw, project, now);
            if (_project_load_guard_active(daw, now)) continue;
            if (looks_untitled(daw, project)) {
                // Untitled projects are revisited every second, so the naming-prompt countdown
                // advances promptly.
                _handle_untitled_state(daw, now);
                _set_due(daw.key, now + 1.0);
                continue;
            }
            // For a pid whose naming prompt was skipped, a project the user saved by hand takes it
            // back under protection before any other step.
            if (_skipped_pids.contains(daw.pid)) {
                if (OptPath found = _find_manually_saved_project(daw, project)) {
                    _resume_after_manual_voro(daw, *found);
                    _set_due(daw.key, now + interval);
                    continue;
                }
            }
            if (!project) {
                const QString name = title_stem(daw.window_title, daw.extension);
                // A name read from the title is reported missing; an empty stem gives no report,
                // only the 5 s recheck.
                if (!name.isEmpty()) _mark_project_missing(daw, name);
                _set_due(daw.key, now + 5.0);
                continue;
            }
            const QString title = daw.window_title.toLower();
            const bool busy_title =
                std::any_of(busy_title_tokens().begin(), busy_title_tokens().end(),
                            [&](const QString& token) { return title.contains(token); });
            if (busy_title) {
                // The waiting status is not shown while a failure is on the card, so the failure
                // stays visible.
                if (!_failure_by_key.contains(daw.key))
                    emit status_changed(daw.key, u8("Đang chờ"), u8("DAW đang xuất hoặc ghi âm"));
                // The wait is at least 10 s: retry 5 gives 10 s, and retry 30 gives 30 s.
                _set_due(daw.key, now + std::max(10.0, retry));
                continue;
            }
            // The due time is set before the hand-out so that a job that
            // ends quickly leaves its own retry time behind.
            _set_due(daw.key, now + interval);
            // If _schedule_voro declines (key busy, paused, stopped), the DAW simply waits the
            // full interval already set.
            _schedule_voro(daw);
        }
    } catch (const std::exception&) {
        // For example state.json could not be written: the rest of this tick
        // is abandoned and the next one starts afresh; the user is not told.
    }
}

void ZudeVoroService::_detect(double now) {
    // Stamped first, so the 0.5 s cadence counts from the start of a pass.
    _last_detect = now;
    std::map<QString, RunningDaw> found;
    for (const RunningDaw& daw : win::detect_running_daws())
        if (_profile_enabled(daw.key)) found[daw.key] = daw;

    bool crash_changed = false;
    for (const RunningDaw& previous : in_profile_order(_last_running)) {
        if (found.contains(previous.key)) continue;
        // _clear_session is written first so that it runs for every closed DAW; with the flag
        // first, || would skip it once a change was seen. The closed DAW's pause, failure and
        // completion marks are dropped, so reopening it starts clean.
        crash_changed = _clear_session(previous, true) || crash_changed;
        _paused_daws.erase(previous.key);
        _failure_by_key.erase(previous.key);
        std::erase_if(_completed_elsewhere_by_pid,
                      [&](const auto& entry) { return entry.second.first == previous.key; });
        emit status_changed(previous.key, u8("Đã đóng"), u8("DAW đã đóng"));
        emit event_logged(
            u8("%1 đã đóng. Các bản backup cục bộ vẫn được giữ lại.").arg(previous.display_name));
    }

    {
        std::lock_guard lock(_mutex);
        // Swapped under the mutex so readers that lock see either the whole old map or the whole
        // new one.
        _running = found;
    }
    if (found.empty()) {
        _demote_to_idle();
    } else {
        _promote_to_active();
    }

    for (const RunningDaw& daw : in_profile_order(found)) {
        auto prev_it = _last_running.find(daw.key);
        const bool had_previous = prev_it != _last_running.end();
        // new_process is true on a first sighting or a new pid. title_changed needs an earlier
        // entry for the key, whatever its pid.
        const bool new_process = !had_previous || prev_it->second.pid != daw.pid;
        const bool title_changed = had_previous && prev_it->second.window_title != daw.window_title;

        if (had_previous && prev_it->second.pid != daw.pid) {
            // Same key, new pid: the old window's session is cleared without the closed flag, and
            // the change is logged as a switch.
            _clear_session(prev_it->second, false);
            emit event_logged(u8("%1: đã chuyển sang cửa sổ đang hoạt động — %2")
                                  .arg(daw.display_name, daw.window_title));
        }
        if (new_process) {
            emit event_logged(u8("Đã phát hiện %1: %2").arg(daw.display_name, daw.window_title));
            // Every new process is guarded so saves wait for its project to load. A completion
            // mark recorded elsewhere for this pid moves into the session map, so the tick shows
            // it completed.
            _arm_project_load_guard(daw, now);
            if (auto mark = _completed_elsewhere_by_pid.find(daw.pid);
                mark != _completed_elsewhere_by_pid.end()) {
                _completed_in_session_by_pid[daw.pid] = mark->second.second;
                _completed_elsewhere_by_pid.erase(mark);
            }
        }
        if (daw.instance_count > 1) {
            auto it = _multiple_instance_count.find(daw.key);
            // Logged only when the count first exceeds one or changes. For example, 2 logs, 2
            // again is quiet, and 3 logs. Returning to 1 erases the entry, so a later 2 logs
            // again.
            if (it == _multiple_instance_count.end() || it->second != daw.instance_count) {
                emit event_logged(u8("%1: phát hiện %2 cửa sổ. Tool chỉ bảo vệ cửa sổ đang hoạt "
                                     "động để tránh lưu nhầm project.")
                                      .arg(daw.display_name)
                                      .arg(daw.instance_count));
            }
            _multiple_instance_count[daw.key] = daw.instance_count;
        } else {
            _multiple_instance_count.erase(daw.key);
        }
        if (daw.privilege_mismatch) {
            _emit_privilege_warning(daw);
            continue;
        }
        OptPath project;
        // Probing is rate-limited by _should_probe_project. The guard is refreshed only when a
        // project was found or the title moved.
        const bool probed = _should_probe_project(daw, now);
        if (probed) project = _locate_existing_project(daw);
        if (project || title_changed) _refresh_project_load_guard(daw, project, now);
        if (_skipped_pids.contains(daw.pid)) {
            if (OptPath manual = _find_manually_saved_project(daw, project)) {
                _resume_after_manual_voro(daw, *manual);
                continue;
            }
        }
        // While the load guard spaces probes 3 s apart, a pass that did not
        // look has learnt nothing about a project the process already has:
        // its session and status stay as the last probe left them, instead
        // of flickering to "project unknown" between probes. A known file
        // that has gone is still reported at once.
        if (!probed) {
            const OptPath known = _known_project(daw.pid);
            std::error_code ec;
            if (known && std::filesystem::exists(*known, ec)) continue;
        }
        _update_project_session(daw, project, now);
    }

    // Updated only after the loop, because every comparison above needs the previous pass.
    _last_running = found;
    QList<RunningDaw> list;
    for (const RunningDaw& daw : in_profile_order(found)) list.append(daw);
    emit running_changed(list);
    // State is written only when closing a DAW changed its crash record.
    if (crash_changed) save_state();
}

// ---------------------------------------------------------------------------
// User pause

void ZudeVoroService::set_daw_paused(const QString& key, bool paused) {
    std::optional<RunningDaw> daw;
    // The pause is recorded even for a key that is not running; the DAW is looked up only for the
    // messages.
    if (auto it = _running.find(key); it != _running.end()) daw = it->second;
    if (paused) {
        _paused_daws.insert(key);
        if (daw) {
            const OptPath known = _known_project(daw->pid);
            emit status_changed(
                key, u8("Tạm dừng"),
                known ? path_text(*known) : u8("Zude Voro đã tạm dừng cho DAW này"));
            emit event_logged(
                u8("%1: đã tạm dừng Zude Voro theo yêu cầu người dùng.").arg(daw->display_name));
        }
        return;
    }
    _paused_daws.erase(key);
    // Resuming puts the next save a full interval away rather than saving at once.
    _set_due(key, _clock.monotonic() + _interval_seconds());
    if (daw) {
        // The card leaves "Tạm dừng" for what holds now: a failure of the
        // last save is shown again rather than a plain "protected".
        if (OptPath project = _locate_existing_project(*daw))
            _show_protecting(*daw, path_text(*project), /*fresh=*/true);
        emit event_logged(u8("%1: đã tiếp tục Zude Voro.").arg(daw->display_name));
    }
}

}  // namespace nolu
