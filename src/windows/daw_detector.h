#pragma once
// Which supported DAWs are running and which top-level window of each is its
// document window. Nothing is remembered between calls: every call looks at
// the live windows and processes again, so a record is always a snapshot.
//
// When several processes of one DAW are open only one is reported (the one in
// the foreground, else the one with the best main window) together with how
// many there were, so the engine protects the active one and warns about the
// rest instead of saving an arbitrary project.

#include <QString>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "models.h"
#include "windows/winapi.h"

namespace nolu::win {

// What the foreground window adds to a candidate's score: the window the
// user is working in always wins over a better-looking background instance.
inline constexpr int64_t FOREGROUND_BONUS = 50000;

// One visible, titled top-level window of a process.
struct WindowRow {
    Hwnd handle = 0;
    QString title;  // trimmed
    QString class_name;

    bool operator==(const WindowRow&) const = default;
};

// The chosen main window; "none" is handle 0, an empty title and score -1.
struct WindowChoice {
    Hwnd handle = 0;
    QString title;
    int64_t score = -1;

    bool operator==(const WindowChoice&) const = default;
};

// The running DAWs, FL Studio before Ableton Live, at most one per profile.
// Empty off Windows and when none runs.
std::vector<RunningDaw> detect_running_daws();

// The same process with its current main window, foreground flag and
// privilege answer; the argument unchanged when the process shows no main
// window right now (or off Windows).
RunningDaw refresh_running_daw(const RunningDaw& daw);

// Process id -> its visible, titled top-level windows in enumeration order.
std::map<Pid, std::vector<WindowRow>> _windows_by_pid();

// (process id, handle) of the foreground window; (0, 0) when there is none
// or it cannot be read.
std::pair<Pid, Hwnd> _foreground_pid_and_hwnd();

// The title names the product of the profile ("fl studio" / "ableton live").
bool _title_is_main_window(const QString& key, const QString& title);

// How much a window looks like the DAW's document window; see the .cpp for
// the points. Higher is better, negative for splash and plug-in windows.
int64_t _window_score(const QString& key, const QString& title, const QString& class_name,
                      const QString& process_name);

// The best-scoring row whose title passes the main-window test; the first
// one on a tie; "none" when no row qualifies.
WindowChoice _choose_main_window(const QString& key, const std::vector<WindowRow>& rows,
                                 const QString& process_name);

// The profile an executable name belongs to, or nullptr. Listed names match
// ignoring case; any "ableton live*.exe" is Ableton Live so that editions and
// beta builds we do not list are still recognised.
const DawProfile* _profile_for_process(const QString& exe_name);

}  // namespace nolu::win
