// Projects the user saved by hand after skipping the naming prompt: finding
// the file, taking the process back under protection and a first backup.

#include <exception>

#include "project_locator.h"
#include "service/service.h"
#include "service/service_internal.h"

namespace nolu {

using namespace service_detail;

namespace {
constexpr int64_t GIB = 1073741824;
}

ZudeVoroService::OptPath ZudeVoroService::_find_manually_saved_project(
    const RunningDaw& daw, const OptPath& open_project) {
    // A valid open project wins outright, without searching the disk.
    if (is_valid_project_path(open_project, daw.extension)) return open_project;
    // While the DAW still shows an untitled project, a recent file elsewhere is not taken for it.
    if (looks_untitled(daw, open_project)) return std::nullopt;
    auto since = _skipped_since.find(daw.pid);
    // Files are searched from the time the prompt was skipped. Without that record the search
    // starts from now, so only later files count.
    const double earliest = since != _skipped_since.end() ? since->second : _clock.wall();
    const OptPath found = find_recent_project(daw.extension, daw.window_title, config.root_path(),
                                              config.watched_roots, earliest, 3000);
    if (is_valid_project_path(found, daw.extension)) return found;
    return std::nullopt;
}

void ZudeVoroService::_resume_after_manual_voro(const RunningDaw& daw, const Path& project) {
    // This guard makes the call one-shot per pid, though both the tick and _detect can reach it in
    // the same session.
    if (!_skipped_pids.contains(daw.pid)) return;
    _skipped_pids.erase(daw.pid);
    _skipped_since.erase(daw.pid);
    // Moving the pid to the prompted set keeps the naming prompt from being offered again.
    _prompted_pids.insert(daw.pid);
    {
        std::lock_guard lock(_mutex);
        _active_project_by_pid[daw.pid] = project;
        _next_due[daw.key] = _clock.monotonic() + _interval_seconds();
    }
    emit status_changed(daw.key, u8("Đang kiểm tra"),
                        u8("%1 · Đang chờ file lưu thủ công ổn định").arg(path_text(project)));
    emit event_logged(u8("%1: đã phát hiện project được lưu thủ công; đang kiểm tra file trước "
                         "khi bật bảo vệ.")
                          .arg(daw.display_name));
    // If another job holds the key, the first backup is not made now and is not retried here. The
    // skip marks are already gone, so the periodic save covers the file later.
    if (!_try_mark_busy(daw.key)) return;
    _submit(
        [this, daw, project](const JobContext& ctx) { _register_manual_job(ctx, daw, project); },
        daw.key);
}

void ZudeVoroService::_register_manual_voro_worker(const RunningDaw& daw, const Path& project) {
    // Runs the registration on the caller's thread with the service's current config.
    const JobContext ctx{config, _clock};
    _register_manual_job(ctx, daw, project);
}

void ZudeVoroService::_register_manual_job(const JobContext& ctx, const RunningDaw& daw,
                                           const Path& project) {
    const AppConfig& cfg = ctx.config;
    Clock& clock = ctx.clock;
    const DawProfile& profile = profile_for_key(daw.key);
    try {
        // An invalid path does nothing except release the key at the end.
        if (is_valid_project_path(project, daw.extension)) {
            // If the file does not settle, nothing is recorded and no copy or success notice is
            // made. The status says so instead.
            if (!backup::wait_for_file_stable(project, 20.0, 1.0, 0.25, clock)) {
                _emit_job_status(daw, u8("Đang chờ"),
                                 u8("%1 · File lưu thủ công vẫn đang được ghi, chưa tạo bản sao")
                                     .arg(path_text(project)));
                emit event_logged(
                    u8("%1: file lưu thủ công %2 chưa ổn định; chưa báo bảo vệ thành công.")
                        .arg(daw.display_name, file_name_of(project)));
            } else {
                {
                    std::lock_guard lock(_mutex);
                    // Recorded under the mutex: last project, time of last save, and the crash
                    // mark cleared.
                    state.last_project_by_daw.set(daw.key, path_text(project));
                    state.last_voro_by_daw.set(daw.key, clock.wall());
                    state.possible_crash_by_daw.set(daw.key, false);
                }
                QString detail = path_text(project);
                const OptPath root = _usable_root_with(cfg);
                // Without a usable root or with version backups off, the status still reports "Đã
                // bảo vệ" with the path only.
                if (root && cfg.version_backup) {
                    const backup::BackupResult copy = backup::create_version_backup(
                        project, *root, profile.folder_name, static_cast<int>(cfg.keep_versions),
                        clock.local_now());
                    if (copy.copied) {
                        detail += u8(" · Đã tạo bản sao bảo vệ");
                        // notify is false, so exceeding the size limit is logged here but raises
                        // no notification.
                        detail += _record_copy_and_trim(cfg, daw, *root, copy, /*notify=*/false);
                    } else if (copy.reason == QStringLiteral("unchanged")) {
                        detail += u8(" · Không thay đổi nên không tạo bản trùng");
                    } else {
                        const QString text = copy.message.isEmpty() ? copy.reason : copy.message;
                        detail += u8(" · Chưa tạo được bản sao: %1").arg(text);
                        emit event_logged(u8("%1: file project hiện tại chưa tạo được bản sao — %2")
                                              .arg(daw.display_name, text));
                    }
                }
                save_state();
                _emit_job_status(daw, u8("Đã bảo vệ"), detail);
                emit event_logged(u8("%1: đã xác nhận file lưu thủ công ổn định — %2")
                                      .arg(daw.display_name, path_text(project)));
                if (_notifications_enabled_with(cfg, false))
                    emit notification(u8("Project đã được bảo vệ"),
                                      u8("%1: %2").arg(daw.display_name, file_name_of(project)));
            }
        }
    } catch (const WaitAbandoned&) {
        // WaitAbandoned releases the key and is rethrown, so the pool sees it. Other exceptions
        // are logged and fall through to the single release below.
        _release_busy(daw.key);
        throw;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        logger.error(u8("Manual-save registration failed for %1\n%2").arg(daw.display_name, error));
        emit event_logged(
            u8("%1: chưa thể tạo bản sao sau khi lưu thủ công — %2").arg(daw.display_name, error));
    } catch (...) {
        const QString error = u8("lỗi không xác định");
        logger.error(u8("Manual-save registration failed for %1\n%2").arg(daw.display_name, error));
        emit event_logged(
            u8("%1: chưa thể tạo bản sao sau khi lưu thủ công — %2").arg(daw.display_name, error));
    }
    _release_busy(daw.key);
}

}  // namespace nolu
