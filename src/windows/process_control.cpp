/*
 * Reads the elevation of this program or another process through the platform layer, and asks a
 * window to close and waits for it to go. _process_is_elevated opens the process with limited
 * query rights, then its token, reads the elevation flag and closes the token before the process
 * handle; the two public elevation checks build on it. Closing posts WM_CLOSE without waiting for
 * an answer, and wait_for_window_closed then polls window_exists, sleeping through the supplied
 * Clock.
 */
#include "windows/process_control.h"

#include <algorithm>

namespace nolu::win {

Elevation _process_is_elevated(Pid pid) {
    WinApi& api = platform();
    if (!api.is_windows()) return Elevation::unknown;

    const Handle process = api.open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION, false);
    if (process == 0) return Elevation::unknown;

    // Stays unknown when the token cannot be opened or its elevation cannot be read; the process
    // handle is closed either way.
    Elevation answer = Elevation::unknown;
    const Handle token = api.open_process_token(process, TOKEN_QUERY);
    if (token != 0) {
        if (const auto elevated = api.token_elevation(token)) {
            answer = *elevated != 0 ? Elevation::elevated : Elevation::not_elevated;
        }
        api.close_handle(token);
    }
    api.close_handle(process);
    return answer;
}

Elevation current_process_is_elevated() {
    WinApi& api = platform();
    if (!api.is_windows()) return Elevation::unknown;
    return _process_is_elevated(api.current_process_id());
}

bool target_requires_elevation(Pid pid) {
    // An elevated or unknown self ends here with false before the target is even opened.
    if (current_process_is_elevated() != Elevation::not_elevated) return false;
    return _process_is_elevated(pid) == Elevation::elevated;
}

bool request_window_close(Hwnd hwnd) {
    WinApi& api = platform();
    if (!api.is_windows() || hwnd == 0) return false;
    return api.post_message(hwnd, WM_CLOSE, 0, 0);
}

bool window_exists(Hwnd hwnd) {
    WinApi& api = platform();
    if (!api.is_windows() || hwnd == 0) return false;
    return api.is_window(hwnd);
}

bool wait_for_window_closed(Clock& clock, Hwnd hwnd, double timeout_seconds, double poll_seconds) {
    if (!platform().is_windows()) return true;
    // The time-out is clamped to at least 0.1 s: a timeout of 0 still polls for 0.1 s after the
    // current time.
    const double deadline = clock.monotonic() + std::max(0.1, timeout_seconds);
    // A zero or negative poll would spin without ever letting time pass.
    const double poll = poll_seconds > 0.0 ? poll_seconds : 0.2;
    while (clock.monotonic() < deadline) {
        if (!window_exists(hwnd)) return true;
        clock.sleep(poll);
    }
    // One last check after the deadline, so a window that vanished during the final sleep still
    // counts as closed.
    return !window_exists(hwnd);
}

}  // namespace nolu::win
