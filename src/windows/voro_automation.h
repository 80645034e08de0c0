#pragma once
// Making a DAW save its project through its own Voro command, and proving on
// disk that it did.
//
// The command is reached without any simulated input (no keystrokes, typing,
// pointer movement or focus change): a window message first, then the Win32
// menu, then menu selection and finally a UI Automation search. Delivering
// the command proves nothing; voro_daw() only reports success when the
// project file was seen written, or when the DAW's "*" marker shows there was
// nothing to save. A never-saved project makes the DAW open a save dialog,
// which is filled with the path the engine chose.
//
// Every wait goes through a Clock so that tests run on a fake one.

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "clock.h"
#include "models.h"
#include "windows/winapi.h"

namespace nolu::win {

// ---- timing ------------------------------------------------------------------

inline constexpr double DIALOG_SEARCH_SECONDS = 3.5;         // after invoking Voro
inline constexpr double SECOND_DIALOG_SEARCH_SECONDS = 2.5;  // after filling the first
inline constexpr double DIALOG_POLL_SECONDS = 0.15;
inline constexpr double DEFAULT_VERIFY_TIMEOUT_SECONDS = 12.0;
inline constexpr double NEW_FILE_POLL_SECONDS = 0.2;
// A new project file may carry a time up to this much before the save began.
inline constexpr double NEW_FILE_MTIME_TOLERANCE_SECONDS = 2.0;
inline constexpr double MIN_EXISTING_VERIFY_SECONDS = 2.0;
inline constexpr double EXISTING_FILE_POLL_SECONDS = 0.15;
// After the DAW dropped its "*" the file gets this long to show the write.
inline constexpr double MARKER_GRACE_SECONDS = 2.0;
inline constexpr double MARKER_GRACE_POLL_SECONDS = 0.15;
inline constexpr double FOLDER_DIALOG_SETTLE_SECONDS = 0.2;
// How long an opened File menu is watched for its Voro entry.
inline constexpr double UIA_MENU_OPEN_SECONDS = 1.2;
inline constexpr double UIA_MENU_POLL_SECONDS = 0.08;
inline constexpr int MENU_WALK_MAX_DEPTH = 5;

// Method texts of the four strategies, in the order they are tried.
inline const QString METHOD_APPCOMMAND = QStringLiteral("app-save-command");
inline const QString METHOD_NATIVE_MENU = QStringLiteral("native-menu");
inline const QString METHOD_MENU_SELECT = QStringLiteral("native-menu-wrapper");
inline const QString METHOD_ACCESSIBLE_MENU = QStringLiteral("accessible-menu");

// ---- result ------------------------------------------------------------------

// What one voro_daw() call did. Every result with ok carries verified_path.
struct VoroAutomationResult {
    bool ok = false;              // a write was confirmed, or there was nothing to save
    bool dialog_handled = false;  // a save dialog was found and filled in
    std::optional<std::filesystem::path> verified_path;
    QString message;              // for status, log and notification
    QString method;               // the strategy that delivered Voro; empty when none did
    bool verified_write = false;  // a write of the project file was observed
    bool changed = false;         // the project file changed

    bool operator==(const VoroAutomationResult&) const = default;
};

// ---- the save ------------------------------------------------------------------

// One complete save of the project open in `daw`'s main window (its
// window_handle, pid and window_title are used). `untitled_target`: where a
// never-saved project is to be created; without it a save dialog is left
// alone for the user. `known_project`: the file the engine located.
// Blocks its thread: up to 3.5 s for a dialog plus the verification time.
// Throws std::filesystem::filesystem_error when the target's folder cannot
// be created; everything else is a result. `verify_timeout` is normally
// DEFAULT_VERIFY_TIMEOUT_SECONDS; every wait goes through `clock`.
VoroAutomationResult voro_daw(const RunningDaw& daw,
                              const std::optional<std::filesystem::path>& untitled_target,
                              const std::optional<std::filesystem::path>& known_project,
                              double verify_timeout, Clock& clock);

// ---- invoking the command ------------------------------------------------------

// Tries the four strategies in order: (true, method) for the first that
// delivered the command; (false, "") when none did; (false, "Windows only")
// off Windows, where nothing is sent.
std::pair<bool, QString> invoke_voro_without_input(const RunningDaw& daw, Clock& clock);

// A menu label reduced to what it says: no mnemonic "&", no accelerator
// column or trailing Ctrl+S shortcut, no ellipsis, single blanks, lower case.
QString normalize_menu_text(const QString& label);

// True only for the plain Voro command ("Voro", "Voro Project", "Lưu", ...,
// and an English DAW's "Save", "Save Live Set", ...); never for Voro As,
// copies, new versions or Collect All, in either wording.
bool is_direct_voro_label(const QString& label);

// ---- pieces, exposed for the tests ---------------------------------------------

// The window's current title; empty for handle 0, off Windows or unreadable.
QString _window_title(Hwnd hwnd);
// The DAW's unsaved marker: any "*" in the title.
bool _has_unsaved_marker(const QString& title);

// Strategy 1: WM_APPCOMMAND with the Voro command, 1.5 s time-out.
bool _invoke_appcommand_voro(Hwnd hwnd);
// Strategy 2: the Voro entry of the Win32 menu, posted as WM_COMMAND.
bool _invoke_native_menu(Hwnd hwnd);
// Strategy 3: menu selection by label path through the automation client.
bool _invoke_win32_menu_select(Hwnd hwnd);
// Strategy 4: automation search of the window and of opened File menus.
bool _invoke_uia_menu(Hwnd hwnd, Pid pid, Clock& clock);

// The command identifier of the Voro entry of the window's menu bar: inside
// the File menu when there is one (and only there), else anywhere, at most
// MENU_WALK_MAX_DEPTH levels down.
std::optional<int64_t> _find_native_voro_command(Hwnd hwnd);

// Window text, else Name, else empty.
QString _control_name(const UiaElement& element);
// Client invoke, Invoke pattern, then LegacyIAccessible; never on a disabled element.
bool _invoke_accessible_action(const UiaElement& element);
// ExpandCollapse, else the accessible action.
bool _expand_accessible_menu(const UiaElement& element);
// Elements of the process's visible top-level windows named like the plain
// Voro command, MenuItem before ListItem before Button within each window.
std::vector<UiaElement> _visible_uia_voro_items(Pid pid);

// ---- save dialogs --------------------------------------------------------------

// A "Window" element that is a save or folder dialog.
bool _looks_like_voro_dialog(const UiaElement& window);
// The first save dialog of the process within `timeout` seconds. A dialog
// whose native handle equals `exclude_handle` (when given) is passed over,
// and so is the DAW's own main window (`main_window`, 0: none): a project
// named like a dialog must not be taken for one.
std::optional<UiaElement> _find_dialog(Pid pid, double timeout, std::optional<Hwnd> exclude_handle,
                                       Clock& clock, Hwnd main_window = 0);
// Fills a dialog with `target`: the standard file dialog with the full
// path, a folder dialog (or a failed standard filling) with its folder.
bool _handle_voro_dialog(const UiaElement& dialog, const std::filesystem::path& target,
                         Clock& clock);
bool _set_standard_voro_dialog(const UiaElement& dialog, const std::filesystem::path& target);
bool _handle_folder_dialog(const UiaElement& dialog, const std::filesystem::path& target,
                           Clock& clock);
// File-name edits first (dialog order), then every other edit in reverse.
std::vector<UiaElement> _find_filename_edits(const UiaElement& dialog);
// Buttons that confirm a dialog, in dialog order.
std::vector<UiaElement> _find_confirm_buttons(const UiaElement& dialog);
// Value pattern, then the client's two text setters.
bool _set_value(const UiaElement& control, const QString& text);
// Client invoke, then the Invoke pattern.
bool _invoke_control(const UiaElement& control);

}  // namespace nolu::win
