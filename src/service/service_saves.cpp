// Saves: handing a due DAW to the pool, the save worker that proves the write
// on disk and backs the file up, "Lưu ngay" and the synchronous save.

#include <QThread>
#include <exception>

#include "config.h"
#include "naming.h"
#include "path_safety.h"
#include "project_locator.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "text_util.h"
#include "windows/daw_detector.h"

namespace nolu {

using namespace service_detail;
namespace fs = std::filesystem;

namespace {

constexpr int64_t GIB = 1073741824;

const QString& unsupported_prefix() {
    // Matched as a substring of a failure message in _voro_worker_steps; a match gives the longer
    // 120 s retry.
    static const QString text = u8("Chưa thể tự động lưu với phiên bản DAW hiện tại");
    return text;
}

}  // namespace

void ZudeVoroService::_schedule_voro(const RunningDaw& daw, bool manual,
                                     const QString& emergency_reason, bool first_voro) {
    // Nothing is queued while asleep, for a DAW with a privilege mismatch, or after stop.
    if (_paused || daw.privilege_mismatch || _stopped) return;
    const bool periodic = !manual && emergency_reason.isEmpty() && !first_voro;
    // Only periodic saves respect the load guard. Manual, emergency and first saves go through.
    if (periodic && _project_load_guard_active(daw, _clock.monotonic())) return;
    // One job per key: a busy key makes this return quietly, with no status change.
    if (!_try_mark_busy(daw.key)) return;

    QString detail;
    if (!emergency_reason.isEmpty()) {
        detail = emergency_reason;
    } else if (first_voro) {
        detail = u8("Lưu project mới");
    } else if (manual) {
        detail = u8("Lưu thủ công");
    } else {
        detail = u8("Tự động lưu");
    }
    // The status is shown before the job is handed out, so the card says "Đang lưu" while it waits
    // in the pool.
    emit status_changed(daw.key, u8("Đang lưu"), detail);
    _submit(
        [this, daw, manual, emergency_reason, first_voro](const JobContext& ctx) {
            _voro_worker_job(ctx, daw, manual, emergency_reason, first_voro);
        },
        daw.key);
}

bool ZudeVoroService::_voro_worker(const RunningDaw& daw, bool manual,
                                   const QString& emergency_reason, bool first_voro) {
    const JobContext ctx{config, _clock};
    return _voro_worker_job(ctx, daw, manual, emergency_reason, first_voro);
}

bool ZudeVoroService::_voro_worker_job(const JobContext& ctx, const RunningDaw& daw, bool manual,
                                       const QString& emergency_reason, bool first_voro) {
    bool result = false;
    try {
        result = _voro_worker_steps(ctx, daw, manual, emergency_reason, first_voro);
    } catch (const WaitAbandoned&) {
        _release_busy(daw.key);
        throw;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger.error(u8("Voro worker failed for %1\n%2").arg(daw.display_name, error));
        _emit_job_status(daw, u8("Lỗi"), error, first_voro);
        emit event_logged(u8("%1: lỗi ngoài dự kiến — %2").arg(daw.display_name, error));
        result = false;
    } catch (...) {
        const QString error = u8("lỗi không xác định");
        logger.error(u8("Voro worker failed for %1\n%2").arg(daw.display_name, error));
        _emit_job_status(daw, u8("Lỗi"), error, first_voro);
        emit event_logged(u8("%1: lỗi ngoài dự kiến — %2").arg(daw.display_name, error));
        result = false;
    }
    // Every path that does not rethrow releases the key exactly once.
    _release_busy(daw.key);
    return result;
}

void ZudeVoroService::_remember_failure_and_decide(const QString& key, const QString& message,
                                                   bool force, bool* report) {
    // The stamp is that of the last report, not of the last failure: a DAW
    // that fails every 15 s is still reported every FAILURE_REPORT_SECONDS.
    const double now = _clock.monotonic();
    std::lock_guard lock(_mutex);
    auto it = _last_voro_failure.find(key);
    *report = force || it == _last_voro_failure.end() || it->second.first != message ||
              now - it->second.second >= FAILURE_REPORT_SECONDS;
    if (*report) _last_voro_failure[key] = {message, now};
}

bool ZudeVoroService::_voro_worker_steps(const JobContext& ctx, const RunningDaw& original,
                                         bool manual, const QString& emergency_reason,
                                         bool first_voro) {
    const AppConfig& cfg = ctx.config;
    Clock& clock = ctx.clock;
    const DawProfile& profile = profile_for_key(original.key);
    const bool periodic = !manual && emergency_reason.isEmpty() && !first_voro;
    const double retry = static_cast<double>(cfg.retry_seconds);

    // The wall time at the start bounds the recent-file search in step 11, so older files are not
    // taken for this save.
    const double started_wall = clock.wall();  // step 1
    // The job was queued for one process. If the key now runs another, or none, the old command is
    // dropped.
    if (!_runs_same_process(original)) {       // step 2
        emit event_logged(u8("%1: đã đổi cửa sổ/project trước khi lưu, bỏ qua lệnh cũ.")
                              .arg(original.display_name));
        return false;
    }
    const OptPath root = _usable_root_with(cfg);  // step 3
    if (!root) {
        logger.warning(
            u8("%1: not saved, the autosave folder is not usable").arg(original.display_name));
        _emit_job_status(original, u8("Chưa bảo vệ"),
                         u8("Chưa chọn hoặc không truy cập được thư mục lưu"), first_voro);
        return false;
    }
    // The DAW is refreshed so the steps below see its current title.
    RunningDaw daw = win::refresh_running_daw(original);                              // step 4
    if (periodic && _guard_active_with_status(daw, clock.monotonic())) return false;  // 5

    // The guard is rechecked after locating, since a project found only now may arm it.
    const OptPath known = _locate_with(daw, cfg);  // step 6
    _refresh_project_load_guard(daw, known, clock.monotonic());
    if (periodic && _guard_active_with_status(daw, clock.monotonic())) return false;
    // The DAW turned to a project that was never saved since the job was
    // handed out: a plain save would open its save dialog. The untitled
    // handling of the next tick takes it from here.
    if (!first_voro && !known && looks_untitled(daw, std::nullopt)) return false;

    // Step 7: a DAW that is still writing its file gets no second command.
    if (known && !backup::wait_for_file_stable(*known, 2.0, 0.4, 0.1, clock)) {
        logger.warning(u8("%1: not saved, %2 was still being written")
                           .arg(daw.display_name, path_text(*known)));
        _emit_job_status(daw, u8("Đang chờ"),
                         u8("Project đang được DAW ghi xuống ổ đĩa — chưa gửi thêm lệnh Voro"),
                         first_voro);
        _set_due(daw.key, clock.monotonic() + std::max(5.0, retry));
        return false;
    }

    OptPath target;  // step 8
    // Only a first save gets a target file; other saves write over the known project.
    if (first_voro)
        target = make_untitled_target(*root, profile.folder_name, profile.untitled_prefix,
                                      profile.extension, clock.local_now());

    const win::VoroAutomationResult result =
        win::voro_daw(daw, target, known, win::DEFAULT_VERIFY_TIMEOUT_SECONDS, clock);  // 9
    OptPath path = result.verified_path;                                                // step 10

    // The DAW confirmed the save but the path is unknown. It is polled every 0.35 s for 10 s
    // (Ableton Live) or 5 s (others), trying the open file, then a file changed since the start,
    // then a file matching the title.
    if (result.ok && !path) {  // step 11
        const double deadline = clock.monotonic() + (daw.key == ABLETON_LIVE.key ? 10.0 : 5.0);
        while (clock.monotonic() < deadline) {
            if (!_runs_same_process(daw)) break;
            const RunningDaw fresh = win::refresh_running_daw(daw);
            path = find_open_project(fresh.pid, fresh.extension, fresh.window_title);
            if (!path)
                path = find_recent_project(fresh.extension, fresh.window_title, root,
                                           cfg.watched_roots, started_wall);
            if (!path)
                path = find_project_by_title(fresh.extension, fresh.window_title, root,
                                             cfg.watched_roots);
            if (path) break;
            clock.sleep(0.35);
        }
    }

    if (path) {  // step 12
        // The path is checked against the latest detection. If the same pid's title now names
        // another project, the path is dropped, so the wrong file is not backed up.
        if (std::optional<RunningDaw> current = _running_copy(daw.key);
            current && current->pid == daw.pid) {
            const QString name = title_stem(current->window_title, daw.extension);
            if (!name.isEmpty() && !equals_casefold(stem_of(*path), name)) {
                emit event_logged(
                    u8("%1: project đã thay đổi trong lúc lưu; không sao lưu nhầm file %2.")
                        .arg(daw.display_name, file_name_of(*path)));
                path.reset();
            }
        }
    }

    if (result.ok && path) {  // step 13
        {
            std::lock_guard lock(_mutex);
            _active_project_by_pid[daw.pid] = *path;
            state.last_project_by_daw.set(daw.key, path_text(*path));
            state.possible_crash_by_daw.set(daw.key, false);
        }
        // Records are written first. If the file then fails to settle, they are saved, but no copy
        // or success is reported, and a retry comes after at least 5 s.
        if (!backup::wait_for_file_stable(*path, 20.0, 1.0, 0.25, clock)) {
            save_state();
            logger.warning(u8("%1: %2 did not settle after the save; no copy made")
                               .arg(daw.display_name, path_text(*path)));
            _emit_job_status(daw, u8("Đang chờ"),
                             u8("Project vẫn đang được ghi xuống ổ đĩa — chưa tạo bản sao và "
                                "chưa báo lưu thành công"),
                             first_voro);
            emit event_logged(u8("%1: file %2 chưa ổn định; sẽ kiểm tra lại ở lần sau.")
                                  .arg(daw.display_name, file_name_of(*path)));
            _set_due(daw.key, clock.monotonic() + std::max(5.0, retry));
            return false;
        }
        // The save time is stamped only when a write was verified; a save with no changes leaves
        // it as it was.
        if (result.verified_write) {
            std::lock_guard lock(_mutex);
            state.last_voro_by_daw.set(daw.key, clock.wall());
        }
        QString suffix;
        if (cfg.version_backup) {
            const backup::BackupResult copy = backup::create_version_backup(
                *path, *root, profile.folder_name, static_cast<int>(cfg.keep_versions),
                clock.local_now());
            suffix = _backup_message(copy);
            if (copy.copied) {
                suffix += _record_copy_and_trim(cfg, daw, *root, copy, /*notify=*/true);
            } else if (copy.reason != QStringLiteral("unchanged")) {
                emit event_logged(u8("%1: file project hiện tại chưa tạo được bản sao — %2")
                                      .arg(daw.display_name,
                                           copy.message.isEmpty() ? copy.reason : copy.message));
            }
        }
        save_state();
        {
            std::lock_guard lock(_mutex);
            // The failure record is cleared, so the next failure is reported at once.
            _last_voro_failure.erase(daw.key);
        }
        const QString detail = path_text(*path) + suffix;
        // Both a verified write and a no-change result count as success and return true.
        if (result.verified_write) {
            _emit_job_status(daw, u8("Đã bảo vệ"), detail, first_voro);
            emit event_logged(u8("%1: file project đã được ghi thành công — %2")
                                  .arg(daw.display_name, path_text(*path)));
            if (_notifications_enabled_with(cfg, false))
                emit notification(u8("Đã lưu project"),
                                  u8("%1: %2").arg(daw.display_name, file_name_of(*path)));
            return true;
        }
        _emit_job_status(daw, u8("Không có thay đổi"), detail, first_voro);
        emit event_logged(u8("%1: không phát hiện thay đổi cần lưu — %2")
                              .arg(daw.display_name, file_name_of(*path)));
        return true;
    }

    save_state();  // step 14
    if (result.ok) {
        const QString message =
            u8("Đã gửi yêu cầu lưu nhưng chưa tìm thấy file project. Nếu project nằm ở thư mục "
               "khác, hãy thêm thư mục đó vào mục “Thư mục project đã có”.");
        logger.warning(u8("%1: saved, but no project file was found").arg(daw.display_name));
        _emit_job_status(daw, u8("Chưa tìm thấy project"), message, first_voro);
        bool report = false;
        _remember_failure_and_decide(daw.key, message, manual, &report);
        if (report) emit event_logged(u8("%1: %2").arg(daw.display_name, message));
        // The save went through but no file was found, so a slower 120 s recheck follows.
        _set_due(daw.key, clock.monotonic() + 120.0);
        return false;
    }
    const QString message = result.message;
    // A DAW that ended during the save gets no status. Detection reports the close instead.
    if (_process_ended(daw)) {
        // The DAW ended while it was asked to save (closed by its user, or
        // gone): the next detection shows it closed. Reporting "Chưa thể lưu"
        // now would blame the DAW's version for a save nobody can make, and
        // would reach the card before the close does.
        logger.warning(u8("%1: the DAW ended during the save (%2)").arg(daw.display_name, message));
        return false;
    }
    logger.warning(u8("%1: save failed: %2").arg(daw.display_name, message));
    _emit_job_status(daw, u8("Chưa thể lưu"), message, first_voro);
    bool report = false;
    // Manual and first saves always report their failure; periodic ones follow the rules in
    // _remember_failure_and_decide.
    _remember_failure_and_decide(daw.key, message, manual || first_voro, &report);
    if (report) {
        emit event_logged(u8("%1: %2").arg(daw.display_name, message));
        if (_notifications_enabled_with(cfg, true))
            emit notification(u8("Chưa thể lưu project"),
                              u8("%1: %2").arg(daw.display_name, message));
    }
    const double delay = message.contains(unsupported_prefix()) ? 120.0 : std::max(15.0, retry);
    _set_due(daw.key, clock.monotonic() + delay);
    return false;
}

namespace {

// What a job's status line says about the save it ended.
enum class Outcome { failed, succeeded, other };

// "Đang chờ" counts as a failure, so a waiting status keeps the card out of idle. Any status not
// listed, such as the load-guard wait, is "other".
Outcome outcome_of(const QString& status) {
    static const QStringList failed = {u8("Chưa thể lưu"), u8("Lỗi"), u8("Chưa tìm thấy project"),
                                       u8("Chưa bảo vệ"), u8("Đang chờ")};
    if (failed.contains(status)) return Outcome::failed;
    if (status == u8("Đã bảo vệ") || status == u8("Không có thay đổi")) return Outcome::succeeded;
    return Outcome::other;
}

}  // namespace

void ZudeVoroService::_emit_job_status(const RunningDaw& daw, const QString& status,
                                       const QString& detail, bool first_voro) {
    // On the service's own thread the status is shown directly; from a pool thread it goes out as
    // a signal.
    if (QThread::currentThread() == thread()) {
        _show_job_status(daw, status, detail, first_voro);
        return;
    }
    // Counted before the job lets go of its key, so that between the job's
    // end and this line's arrival the card is never taken for idle.
    {
        std::lock_guard lock(_mutex);
        ++_pending_outcomes[daw.key];
    }
    emit _job_status_posted(daw, status, detail, first_voro);
}

void ZudeVoroService::_show_job_status(const RunningDaw& daw, const QString& status,
                                       const QString& detail, bool first_voro) {
    // The DAW closed (or another of its windows took over) while the job
    // ran: its copy and record stand, the card keeps what detection said.
    if (!_runs_same_process(daw)) return;
    switch (outcome_of(status)) {
        case Outcome::failed:
            _failure_by_key[daw.key] = {status, detail};
            if (first_voro) {
                // The naming prompt is offered again after a short countdown
                // that leaves the failure on the card.
                _first_voro_failed_pids.insert(daw.pid);
                _prompted_pids.erase(daw.pid);
                // The prompt returns after the longest of 2 s, the prompt delay and the retry
                // time. For example, a prompt delay of 10 and a retry of 30 give 30 s.
                const double delay =
                    std::max({2.0, static_cast<double>(config.untitled_prompt_delay_seconds),
                              static_cast<double>(config.retry_seconds)});
                _untitled_deadline_by_pid[daw.pid] = _clock.monotonic() + delay;
            }
            break;
        case Outcome::succeeded:
            _failure_by_key.erase(daw.key);
            _first_voro_failed_pids.erase(daw.pid);
            break;
        case Outcome::other:
            // A job that only waited (load guard) says so unless a failure
            // is on the card.
            if (_failure_by_key.contains(daw.key)) return;
            break;
    }
    emit status_changed(daw.key, status, detail);
}

// A card is held by a user pause, a running job, or a job status still on its way.
bool ZudeVoroService::_holds_card(const QString& key) const {
    if (_paused_daws.contains(key)) return true;
    if (busy_keys().contains(key)) return true;
    std::lock_guard lock(_mutex);
    return _pending_outcomes.contains(key);
}

bool ZudeVoroService::_guard_active_with_status(const RunningDaw& daw, double now) {
    const int64_t remaining = _project_load_guard_remaining(daw, now);
    // An expired guard is erased here, so later checks find none.
    if (remaining <= 0) {
        std::lock_guard lock(_mutex);
        _project_load_guard_until_by_pid.erase(daw.pid);
        return false;
    }
    _emit_job_status(
        daw, u8("Đang chờ DAW tải project"),
        u8("Chờ %1 giây để project mở ổn định trước khi Zude Voro can thiệp").arg(remaining));
    // The due time can only move later, to the end of the guard, never earlier.
    _set_due_at_least(daw.key, now + static_cast<double>(remaining));
    return true;
}

QString ZudeVoroService::_backup_message(const backup::BackupResult& backup) {
    if (backup.copied) return u8(" · Đã tạo bản sao bảo vệ");
    if (backup.reason == QStringLiteral("unchanged"))
        return u8(" · Không thay đổi nên không tạo bản trùng");
    return u8(" · File project hiện tại chưa có bản sao: %1")
        .arg(backup.message.isEmpty() ? backup.reason : backup.message);
}

QString ZudeVoroService::_record_copy_and_trim(const AppConfig& cfg, const RunningDaw& daw,
                                               const std::filesystem::path& root,
                                               const backup::BackupResult& copy, bool notify) {
    {
        std::lock_guard lock(_mutex);
        state.last_backup_by_daw.set(daw.key, path_text(copy.destination));
    }
    // The limit is at least 1 GB: a setting of 5 gives 5 × 1073741824 bytes. The new copy's path
    // is passed along with the limit.
    const int64_t gb = std::max<int64_t>(1, cfg.max_backup_gb);
    const backup::CleanupResult trimmed =
        backup::cleanup_to_total_limit(root, gb * GIB, copy.destination);
    if (trimmed.deleted_files > 0)
        emit event_logged(u8("Đã dọn %1 bản sao cũ để giữ giới hạn %2 GB.")
                              .arg(trimmed.deleted_files)
                              .arg(cfg.max_backup_gb));
    // An empty suffix means the folder fits within the limit.
    if (trimmed.limit_satisfied) return {};
    emit event_logged(
        u8("Dung lượng backup vẫn vượt giới hạn vì bản FINAL, bản ghim hoặc bản an toàn không "
           "bị tự xóa."));
    // The limit notification is raised only when the caller asks for it and error notifications
    // are enabled.
    if (notify && _notifications_enabled_with(cfg, true))
        emit notification(u8("Backup vượt giới hạn"),
                          u8("Hãy mở mục Sao lưu để dọn hoặc tăng giới hạn dung lượng."));
    return u8(" · Backup vượt giới hạn vì các bản quan trọng đang được giữ");
}

ZudeVoroService::OptPath ZudeVoroService::_usable_root() {
    return _usable_root_with(config);
}

ZudeVoroService::OptPath ZudeVoroService::_usable_root_with(const AppConfig& cfg) {
    const OptPath root = cfg.root_path();
    if (!root) {
        _warn_folder(u8("Chưa chọn thư mục lưu project và các bản sao."));
        return std::nullopt;
    }
    const auto [usable, message] = backup::validate_backup_root(*root);
    if (usable) return root;
    _warn_folder(message);
    return std::nullopt;
}

void ZudeVoroService::_warn_folder(const QString& message) {
    const double now = _clock.monotonic();
    {
        std::lock_guard lock(_mutex);
        // Throttled to one warning per 20 s under the mutex, because save workers on several
        // threads can call it.
        if (now - _folder_warning_at < 20.0) return;
        _folder_warning_at = now;
    }
    emit event_logged(message);
    emit folder_required(message);
}

void ZudeVoroService::voro_now() {
    // Collected in the order of DAW_PROFILES, so saves are queued in profile order.
    const std::vector<RunningDaw> daws = [this] {
        std::vector<RunningDaw> out;
        for (const DawProfile* profile : DAW_PROFILES)
            if (auto it = _running.find(profile->key); it != _running.end())
                out.push_back(it->second);
        return out;
    }();
    if (daws.empty()) {
        emit event_logged(u8("Chưa phát hiện FL Studio hoặc Ableton Live đang chạy."));
        return;
    }
    for (const RunningDaw& daw : daws) {
        if (auto mark = _completed_in_session_by_pid.find(daw.pid);
            mark != _completed_in_session_by_pid.end()) {
            emit status_changed(daw.key, u8("Đã hoàn thành"), path_text(mark->second));
            continue;
        }
        if (daw.privilege_mismatch) {
            _emit_privilege_warning(daw);
            continue;
        }
        const OptPath project = _locate_existing_project(daw);
        // An untitled project gets the naming prompt at once, and any earlier first-save failure
        // mark is cleared.
        if (looks_untitled(daw, project)) {
            _prompted_pids.insert(daw.pid);
            _first_voro_failed_pids.erase(daw.pid);
            emit status_changed(daw.key, u8("Chờ lựa chọn"), u8("Project mới chưa được lưu"));
            emit untitled_prompt(daw);
            continue;
        }
        if (!project) {
            emit status_changed(daw.key, u8("Chưa tìm thấy project"),
                                u8("Chưa xác định được đường dẫn file project hiện tại"));
            continue;
        }
        // Queued as manual, so the load guard does not delay it.
        _schedule_voro(daw, true);
    }
}

bool ZudeVoroService::voro_project_sync(const QString& key, const QString& reason) {
    auto it = _running.find(key);
    if (it == _running.end()) return false;
    const RunningDaw daw = it->second;
    // Returns false without saving if the DAW is not running, is marked completed, has a privilege
    // mismatch or has no project found.
    if (_completed_in_session_by_pid.contains(daw.pid) || daw.privilege_mismatch) return false;
    if (!_locate_existing_project(daw)) return false;
    // A periodic save under way is let finish (bounded); this save follows it.
    const double deadline = _clock.monotonic() + EMERGENCY_JOB_WAIT_SECONDS;
    // The key is polled every 50 ms. False is returned if a running save still holds the key at
    // the deadline.
    while (!_try_mark_busy(key)) {
        if (_clock.monotonic() >= deadline) return false;
        _clock.sleep(0.05);
    }
    return _voro_worker(daw, true, reason);
}

}  // namespace nolu
