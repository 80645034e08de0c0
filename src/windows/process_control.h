#pragma once
// Elevation of this program and of a DAW process, and asking a DAW window to
// close. A process that is not elevated cannot send window messages or UI
// Automation requests to an elevated one, so detection records the mismatch
// and the engine warns instead of trying to save. Closing is only ever a
// request: the DAW decides, and may ask the user about unsaved changes.

#include "clock.h"
#include "windows/winapi.h"

namespace nolu::win {

enum class Elevation { elevated, not_elevated, unknown };

// Elevation of one process; unknown when it cannot be examined (and off
// Windows). Every handle opened on the way is closed again.
Elevation _process_is_elevated(Pid pid);

Elevation current_process_is_elevated();

// True only when this program is known to be not elevated and the target is
// known to be elevated; any unknown gives false, so a DAW that cannot be
// examined is still treated as controllable.
bool target_requires_elevation(Pid pid);

// Posts WM_CLOSE; true when the post succeeded. False for handle 0 and off
// Windows. Never terminates anything.
bool request_window_close(Hwnd hwnd);

// True while the handle names an existing window (false for 0, off Windows).
bool window_exists(Hwnd hwnd);

// Polls until the window is gone: true when it is, false when it still
// exists after the time-out (at least 0.1 s). Off Windows: true at once.
// Blocks the calling thread through `clock`.
bool wait_for_window_closed(Clock& clock, Hwnd hwnd, double timeout_seconds = 20.0,
                            double poll_seconds = 0.2);

}  // namespace nolu::win
