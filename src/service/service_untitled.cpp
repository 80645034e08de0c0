// Projects that were never saved: the countdown, the prompt, and the user's
// two answers.

#include "naming.h"
#include "service/service.h"
#include "service/service_internal.h"

namespace nolu {

using namespace service_detail;

// Runs for a running DAW whose project is untitled, and the checks go in a fixed order. A skipped
// pid only shows its unprotected status, disabled prompting only shows a status, an already
// prompted pid gets nothing, and only otherwise does the countdown run.
void ZudeVoroService::_handle_untitled_state(const RunningDaw& daw, double now) {
    // Runs before any early return, so each pass through here clears this pid's entry in
    // _unknown_since_by_pid.
    _unknown_since_by_pid.erase(daw.pid);
    if (_skipped_pids.contains(daw.pid)) {
        emit status_changed(daw.key, u8("Không được bảo vệ"),
                            u8("Project chưa lưu — tự động lưu đang tắt"));
        return;
    }
    if (!config.prompt_untitled_on_open) {
        emit status_changed(daw.key, u8("Project mới chưa lưu"),
                            u8("Project hiện tại chưa được lưu"));
        return;
    }
    // Waiting for the user's answer, for the first save the answer started,
    // or for "Lưu ngay" after a missing folder: no countdown runs.
    if (_prompted_pids.contains(daw.pid)) return;
    auto deadline = _untitled_deadline_by_pid.find(daw.pid);
    if (deadline == _untitled_deadline_by_pid.end()) {
        // The countdown starts on the first sighting and is never shorter than 2 s: a configured 0
        // gives a deadline of now+2, a configured 5 gives now+5.
        const double delay =
            std::max(2.0, static_cast<double>(config.untitled_prompt_delay_seconds));
        deadline = _untitled_deadline_by_pid.emplace(daw.pid, now + delay).first;
    }
    const int64_t remaining = ceil_seconds(deadline->second - now);
    if (remaining > 0) {
        // After a failed first save the failure stays on the card until the
        // prompt is offered again.
        if (!_first_voro_failed_pids.contains(daw.pid))
            emit status_changed(daw.key, u8("Project mới chưa lưu"),
                                u8("Đã nhận diện project mới; sẽ hỏi lưu sau %1 giây nếu trạng "
                                   "thái không đổi")
                                    .arg(remaining));
        return;
    }
    // Marking the pid as prompted before the emit makes later passes return early, so the prompt
    // is emitted once.
    _prompted_pids.insert(daw.pid);
    _first_voro_failed_pids.erase(daw.pid);
    emit status_changed(daw.key, u8("Chờ lựa chọn"), u8("Project mới chưa được lưu"));
    emit untitled_prompt(daw);
}

// The user's save answer. If several running entries share the pid, the last one found wins.
void ZudeVoroService::voro_untitled(int64_t pid) {
    std::optional<RunningDaw> daw;
    for (const auto& [key, running] : _running)
        if (running.pid == pid) daw = running;
    if (!daw) {
        emit event_logged(u8("DAW đã đóng trước khi thực hiện lưu project."));
        return;
    }
    // The pid stays in _prompted_pids on this path, so no countdown restarts while the folder is
    // missing.
    if (!_usable_root()) {
        emit folder_required(u8("Hãy chọn thư mục trước khi lưu project mới."));
        return;
    }
    _skipped_pids.erase(pid);
    _skipped_since.erase(pid);
    _untitled_deadline_by_pid.erase(pid);
    // Keeping the pid marked as prompted stops the countdown from restarting while the first save
    // runs.
    _prompted_pids.insert(pid);
    _schedule_voro(*daw, true, {}, true);
}

// The user's skip answer, with the wall time of the skip recorded. The state is kept even if no
// running DAW has the pid, and then nothing is emitted.
void ZudeVoroService::skip_untitled(int64_t pid) {
    _skipped_pids.insert(pid);
    _skipped_since[pid] = _clock.wall();
    _untitled_deadline_by_pid.erase(pid);
    _prompted_pids.insert(pid);
    for (const auto& [key, daw] : _running) {
        if (daw.pid != pid) continue;
        emit status_changed(daw.key, u8("Không được bảo vệ"),
                            u8("Tự động lưu và sao lưu đang tắt cho project này"));
        emit event_logged(u8("%1: người dùng đã chọn Bỏ qua, không bảo vệ. Tool sẽ tự bật lại "
                             "khi project được lưu thủ công.")
                              .arg(daw.display_name));
        break;
    }
}

}  // namespace nolu
