// The verified save: invoke Voro, fill a save dialog when the DAW opens one,
// and prove on disk (with the title's "*" marker as a second signal) that the
// project file was written. Delivering the command is never a save.

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <system_error>

#include "file_system.h"
#include "text_util.h"
#include "windows/voro_automation.h"

namespace nolu::win {
namespace {

namespace fs = std::filesystem;

// ---- messages ----------------------------------------------------------------

const QString MSG_WINDOWS_ONLY = QStringLiteral("Windows only");
// Each failure or success path in voro_daw returns exactly one of these texts as the result's
// message.
const QString MSG_NO_WINDOW = QStringLiteral("Không tìm thấy cửa sổ chính của DAW");
const QString MSG_NOT_INVOKED = QStringLiteral(
    "Chưa thể tự động lưu với phiên bản DAW hiện tại. Tool không can thiệp bàn phím và sẽ thử "
    "lại sau.");
const QString MSG_DIALOG_NO_TARGET = QStringLiteral(
    "Project chưa có tên. Hãy chọn \u201cLưu và bảo vệ project\u201d trên thông báo của tool.");
const QString MSG_DIALOG_NOT_FILLED =
    QStringLiteral("Không thể tự điền cửa sổ lưu project. Hãy lưu project thủ công trong DAW.");
const QString MSG_NEW_FILE_CONFIRMED = QStringLiteral("Đã lưu project mới");
const QString MSG_NEW_FILE_UNCONFIRMED =
    QStringLiteral("Đã thực hiện thao tác lưu nhưng chưa xác nhận được file project.");
const QString MSG_NO_PROJECT =
    QStringLiteral("Đã gửi yêu cầu lưu nhưng chưa xác định được file project chính.");
const QString MSG_WRITTEN = QStringLiteral("File project đã được ghi thành công");
const QString MSG_MARKER_CLEARED = QStringLiteral(
    "DAW đã bỏ dấu thay đổi nhưng tool chưa xác nhận được file project đã được ghi. Tool sẽ "
    "không báo lưu thành công.");
const QString MSG_NOTHING_TO_SAVE = QStringLiteral("Không phát hiện thay đổi cần lưu");
const QString MSG_WRITE_UNCONFIRMED = QStringLiteral(
    "Đã gửi yêu cầu lưu nhưng chưa xác nhận được file project đã được ghi. Tool sẽ không báo "
    "lưu thành công.");

// Method stays empty for failures before Voro was invoked. Dialog_handled is passed as true only
// where a dialog was filled but the new file never appeared.
VoroAutomationResult failure(const QString& message, const QString& method = QString(),
                             bool dialog_handled = false) {
    VoroAutomationResult result;
    result.ok = false;
    result.dialog_handled = dialog_handled;
    result.message = message;
    result.method = method;
    return result;
}

// A success backed by the file on disk: verified_write and changed are set, unlike the "nothing to
// save" result at the end of voro_daw, which leaves both unset.
VoroAutomationResult confirmed(const fs::path& path, const QString& message, const QString& method,
                               bool dialog_handled) {
    VoroAutomationResult result;
    result.ok = true;
    result.dialog_handled = dialog_handled;
    result.verified_path = path;
    result.message = message;
    result.method = method;
    result.verified_write = true;
    result.changed = true;
    return result;
}

// ---- dialog vocabulary ----------------------------------------------------------

// The English dialogs of the DAWs and of Windows say "Save" ("Save As",
// "Save Live Set As") where we say Voro, on their titles and their buttons.
const QStringList& voro_dialog_title_tokens() {
    // contains_any matches these as substrings of the lowercased title, so "save" also catches
    // "Save As". The folder tokens repeat here so that folder pickers count as Voro dialogs too.
    static const QStringList tokens = {
        QStringLiteral("voro"),           QStringLiteral("save"),
        QStringLiteral("project folder"), QStringLiteral("lưu"),
        QStringLiteral("select folder"),  QStringLiteral("choose folder"),
        QStringLiteral("chọn thư mục"),   QStringLiteral("browse for folder"),
    };
    return tokens;
}

const QStringList& folder_dialog_title_tokens() {
    // A subset of the title tokens. A title holding one of these sends _handle_voro_dialog
    // straight to the folder path and skips the file-name attempt.
    static const QStringList tokens = {
        QStringLiteral("project folder"),    QStringLiteral("select folder"),
        QStringLiteral("choose folder"),     QStringLiteral("chọn thư mục"),
        QStringLiteral("browse for folder"),
    };
    return tokens;
}

const QStringList& confirm_labels() {
    // QStringList::contains on a string is an exact, whole-string match, so a normalized button
    // label must equal one entry; these are not substrings.
    static const QStringList labels = {
        QStringLiteral("ok"),
        QStringLiteral("voro"),
        QStringLiteral("save"),
        QStringLiteral("choose"),
        QStringLiteral("chọn"),
        QStringLiteral("lưu"),
        QStringLiteral("use this folder"),
        QStringLiteral("choose folder"),
        QStringLiteral("select folder"),
        QStringLiteral("chọn thư mục"),
    };
    return labels;
}

// Returns at the first token found anywhere in text; an empty token list gives false.
bool contains_any(const QString& text, const QStringList& tokens) {
    for (const QString& token : tokens)
        if (text.contains(token)) return true;
    return false;
}

// The name of an edit: its Name, else its window text. Throws when neither
// can be read.
QString edit_name(WinApi& api, const UiaElement& edit) {
    // Name is tried first here, while button_label tries the window text first.
    QString name = api.uia_name(edit);
    if (name.isEmpty()) name = api.uia_window_text(edit);
    return name;
}

// The label of a button: its window text, else its Name.
QString button_label(WinApi& api, const UiaElement& button) {
    QString label = api.uia_window_text(button);
    if (label.isEmpty()) label = api.uia_name(button);
    return label;
}

// The automation id is checked before the label, and the label is checked in English or
// Vietnamese. Read errors propagate, so every caller wraps this in a try.
bool is_filename_edit(WinApi& api, const UiaElement& edit) {
    const QString id = lower_root(api.uia_automation_id(edit));
    if (id == QStringLiteral("1001") || id == QStringLiteral("filenamecontrolhost") ||
        id.contains(QStringLiteral("filename")))
        return true;
    const QString name = lower_root(edit_name(api, edit));
    return name.contains(QStringLiteral("file name")) || name.contains(QStringLiteral("tên tệp"));
}

// The id "1001" is also accepted by is_filename_edit, so an edit with that id passes both tests.
bool is_address_edit(WinApi& api, const UiaElement& edit) {
    const QString id = lower_root(api.uia_automation_id(edit));
    if (id == QStringLiteral("1001") || id == QStringLiteral("41477")) return true;
    return lower_root(edit_name(api, edit)).contains(QStringLiteral("address"));
}

// A failed search yields no edits, so the dialog handlers fall through to false instead of
// throwing.
std::vector<UiaElement> edits_of(WinApi& api, const UiaElement& dialog) {
    try {
        return api.uia_descendants(dialog, QString::fromLatin1(UIA_EDIT));
    } catch (const PlatformError&) {
        return {};
    }
}

// Creating the folder is the one failure that reaches the caller: without it
// the DAW cannot write the project anywhere, and the engine reports it as
// an unexpected error.
void create_target_folder(const fs::path& target) {
    // A bare file name has an empty parent and creates nothing. Otherwise every missing parent is
    // made, and a filesystem_error propagates.
    const fs::path folder = target.parent_path();
    if (!folder.empty()) fs::create_directories(folder);
}

// ---- file state ---------------------------------------------------------------

struct FileState {
    // Two states are equal only when both size and nanosecond mtime match, so rewriting identical
    // bytes still counts as a change once the mtime moves.
    uintmax_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileState&) const = default;
};

// Through the file-system layer: std::filesystem on Windows reads whole
// seconds only, and two saves within one second must still differ.
std::optional<FileState> file_state(const fs::path& path) {
    fsys::Facts facts;
    // A truthy return from examine, or any kind other than regular, yields nullopt. A missing file
    // and a directory therefore both read as having no state.
    if (fsys::examine(path, facts) || facts.kind != fsys::Kind::regular) return std::nullopt;
    return FileState{facts.size, facts.mtime_ns};
}

// A first readable state, or one that differs from before, is a write.
bool written_since(const std::optional<FileState>& before, const fs::path& path) {
    // Example: before is nullopt and the file now reads {10, t}, which gives true. If before is
    // {10, t} and now is {10, t}, the result is false. A file that cannot be read now is never
    // counted as a write.
    const std::optional<FileState> now = file_state(path);
    if (!now) return false;
    return !before || *now != *before;
}

// The new project file is there, not empty and not older than the save.
bool new_file_confirmed(const fs::path& target, double not_before_wall) {
    // The error_code overload makes a path or permission error return false instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(target, ec) || ec) return false;
    const std::optional<FileState> state = file_state(target);
    if (!state || state->size == 0) return false;
    // The nanoseconds are converted to seconds to compare with the wall-clock bound. With a bound
    // of 998.0, an mtime of 997.5 s fails and one of 998.0 s passes.
    return static_cast<double>(state->mtime_ns) / 1e9 >= not_before_wall;
}

}  // namespace

// ---- dialogs -----------------------------------------------------------------------

bool _looks_like_voro_dialog(const UiaElement& window) {
    // Any PlatformError means "not a Voro dialog", so one unreadable window cannot abort the scan
    // in _find_dialog.
    WinApi& api = platform();
    try {
        // Only Window-type elements qualify. A matching title is accepted before the class is
        // checked, so a custom-class window titled "Save" counts.
        if (api.uia_control_type(window) != QLatin1String(UIA_WINDOW)) return false;
        if (contains_any(lower_root(_control_name(window)), voro_dialog_title_tokens()))
            return true;
        // A window that has neither a matching title nor this class name is rejected without
        // looking at its edits.
        if (api.uia_class_name(window) != QStringLiteral("#32770")) return false;
        // A plain "#32770" box is a save dialog only with a file-name box;
        // the bare id 1001 is too common among dialogs to count here.
        for (const UiaElement& edit : api.uia_descendants(window, QString::fromLatin1(UIA_EDIT))) {
            if (lower_root(api.uia_automation_id(edit)).contains(QStringLiteral("filename")))
                return true;
            const QString name = lower_root(edit_name(api, edit));
            if (name.contains(QStringLiteral("file name")) ||
                name.contains(QStringLiteral("tên tệp")))
                return true;
        }
        return false;
    } catch (const PlatformError&) {
        return false;
    }
}

// Polls the process's UIA windows until one passes _looks_like_voro_dialog or the deadline passes.
// Because the deadline is checked after each scan, even a timeout of 0 scans once. The DAW's main
// window and exclude_handle are skipped, so neither the DAW itself nor an already handled dialog
// is returned.
std::optional<UiaElement> _find_dialog(Pid pid, double timeout, std::optional<Hwnd> exclude_handle,
                                       Clock& clock, Hwnd main_window) {
    WinApi& api = platform();
    const double deadline = clock.monotonic() + timeout;
    while (true) {
        std::vector<UiaElement> windows;
        try {
            windows = api.uia_process_windows(pid);
        } catch (const PlatformError&) {
            windows.clear();
        }
        for (const UiaElement& window : windows) {
            try {
                if (!_looks_like_voro_dialog(window)) continue;
                Hwnd handle = 0;
                // A handle that cannot be read becomes 0. That matches an exclude_handle of 0,
                // which voro_daw passes when the first dialog's handle could not be read.
                try {
                    handle = api.uia_native_handle(window);
                } catch (const PlatformError&) {
                    handle = 0;
                }
                if (exclude_handle && handle == *exclude_handle) continue;
                if (main_window != 0 && handle == main_window) continue;
                return window;
            } catch (const PlatformError&) {
                continue;
            }
        }
        if (clock.monotonic() >= deadline) break;
        clock.sleep(DIALOG_POLL_SECONDS);
    }
    return std::nullopt;
}

// Orders the edits as candidates for the full path: recognized file-name boxes first in tree
// order, then the rest in reverse. Example: edits [A, F, B] with F a file-name box give [F, B, A].
std::vector<UiaElement> _find_filename_edits(const UiaElement& dialog) {
    WinApi& api = platform();
    std::vector<UiaElement> preferred;
    std::vector<UiaElement> others;
    for (const UiaElement& edit : edits_of(api, dialog)) {
        bool is_preferred = false;
        try {
            // An edit whose id or name cannot be read is kept, only demoted to the others.
            is_preferred = is_filename_edit(api, edit);
        } catch (const PlatformError&) {
            is_preferred = false;
        }
        (is_preferred ? preferred : others).push_back(edit);
    }
    // Dialogs put the file-name box last more often than first.
    preferred.insert(preferred.end(), others.rbegin(), others.rend());
    return preferred;
}

// Keeps buttons with automation id "1" or with a listed label, in tree order, and the callers try
// each one in turn. A failed search returns the empty list.
std::vector<UiaElement> _find_confirm_buttons(const UiaElement& dialog) {
    WinApi& api = platform();
    std::vector<UiaElement> buttons;
    std::vector<UiaElement> all;
    try {
        all = api.uia_descendants(dialog, QString::fromLatin1(UIA_BUTTON));
    } catch (const PlatformError&) {
        return buttons;
    }
    for (const UiaElement& button : all) {
        try {
            if (api.uia_automation_id(button) == QStringLiteral("1") ||
                confirm_labels().contains(normalize_menu_text(button_label(api, button))))
                buttons.push_back(button);
        } catch (const PlatformError&) {
            continue;
        }
    }
    return buttons;
}

// Tries three ways to write the text and stops at the first that does not throw: the value
// pattern, then the two client text calls. The result is false only when all three throw.
bool _set_value(const UiaElement& control, const QString& text) {
    WinApi& api = platform();
    try {
        api.uia_set_value(control, text);
        return true;
    } catch (const PlatformError&) {
    }
    try {
        api.uia_client_set_edit_text(control, text);
        return true;
    } catch (const PlatformError&) {
    }
    try {
        api.uia_client_set_text(control, text);
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

// Tries the client invoke first, then the UIA invoke; the result is false only when both throw.
bool _invoke_control(const UiaElement& control) {
    WinApi& api = platform();
    try {
        api.uia_client_invoke(control);
        return true;
    } catch (const PlatformError&) {
    }
    try {
        api.uia_invoke(control);
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

bool _set_standard_voro_dialog(const UiaElement& dialog, const fs::path& target) {
    // Runs first so the dialog can accept a path whose folder did not exist yet; it is the one
    // step here that can throw.
    create_target_folder(target);
    const QString full_path = to_qstring(target);
    // An edit that takes the path but whose buttons all fail to invoke moves on to the next
    // candidate, and the path is written again there.
    for (const UiaElement& edit : _find_filename_edits(dialog)) {
        if (!_set_value(edit, full_path)) continue;
        for (const UiaElement& button : _find_confirm_buttons(dialog))
            if (_invoke_control(button)) return true;
    }
    return false;
}

// Writes the parent folder only into edits recognized as address boxes, then presses the first
// confirm button that accepts an invoke. A dialog with no address box returns false.
bool _handle_folder_dialog(const UiaElement& dialog, const fs::path& target, Clock& clock) {
    create_target_folder(target);
    WinApi& api = platform();
    std::vector<UiaElement> address_edits;
    for (const UiaElement& edit : edits_of(api, dialog)) {
        try {
            if (is_address_edit(api, edit)) address_edits.push_back(edit);
        } catch (const PlatformError&) {
            continue;
        }
    }
    // A folder dialog wants the folder that will hold the project file.
    const QString folder = to_qstring(target.parent_path());
    for (const UiaElement& edit : address_edits) {
        if (!_set_value(edit, folder)) continue;
        // Gives the dialog time to take the typed location before a button is pressed.
        clock.sleep(FOLDER_DIALOG_SETTLE_SECONDS);
        for (const UiaElement& button : _find_confirm_buttons(dialog))
            if (_invoke_control(button)) return true;
    }
    return false;
}

// Example: a title containing "select folder" goes to the folder path only. A "Save As" title
// tries the file-name fill first and falls back to the folder path if no edit and button pair
// works.
bool _handle_voro_dialog(const UiaElement& dialog, const fs::path& target, Clock& clock) {
    const QString title = lower_root(_control_name(dialog));
    const bool folder_dialog = contains_any(title, folder_dialog_title_tokens());
    if (!folder_dialog && _set_standard_voro_dialog(dialog, target)) return true;
    return _handle_folder_dialog(dialog, target, clock);
}

// ---- the save ------------------------------------------------------------------------

VoroAutomationResult voro_daw(const RunningDaw& daw, const std::optional<fs::path>& untitled_target,
                              const std::optional<fs::path>& known_project, double verify_timeout,
                              Clock& clock) {
    WinApi& api = platform();
    if (!api.is_windows()) return failure(MSG_WINDOWS_ONLY);
    const Hwnd hwnd = daw.window_handle;
    if (hwnd == 0) return failure(MSG_NO_WINDOW);

    // The start time and the file's prior state are taken before Voro is invoked, so a write made
    // during invocation shows up as a change and is not rejected as too old.
    const double started_wall = clock.wall();
    std::optional<FileState> before;
    if (known_project) before = file_state(*known_project);

    // The live title is read first, and the title stored in daw is the fallback when that read is
    // empty. dirty_before later gates the marker check.
    QString title_before = _window_title(hwnd);
    if (title_before.isEmpty()) title_before = daw.window_title;
    const bool dirty_before = _has_unsaved_marker(title_before);

    const auto [invoked, method] = invoke_voro_without_input(daw, clock);
    // When invocation fails, nothing is sent by any other means; the failure carries no method.
    if (!invoked) return failure(MSG_NOT_INVOKED);

    // A dialog here marks the project as new. Proof then rests only on untitled_target appearing,
    // and known_project is not consulted on this path.
    if (const std::optional<UiaElement> dialog =
            _find_dialog(daw.pid, DIALOG_SEARCH_SECONDS, std::nullopt, clock, hwnd)) {
        // Without a target the user names the project through the tool's
        // prompt; the dialog stays open for them, untouched.
        if (!untitled_target) return failure(MSG_DIALOG_NO_TARGET, method);
        if (!_handle_voro_dialog(*dialog, *untitled_target, clock))
            return failure(MSG_DIALOG_NOT_FILLED, method);

        // The first dialog's handle is excluded from the second search so the same dialog is not
        // filled twice. The second fill's outcome is ignored, and the disk check decides.
        Hwnd first_handle = 0;
        try {
            first_handle = api.uia_native_handle(*dialog);
        } catch (const PlatformError&) {
            first_handle = 0;
        }
        // Some DAWs ask twice (a folder first, then the file name).
        if (const std::optional<UiaElement> second =
                _find_dialog(daw.pid, SECOND_DIALOG_SEARCH_SECONDS, first_handle, clock, hwnd))
            _handle_voro_dialog(*second, *untitled_target, clock);

        // The file may carry an mtime up to NEW_FILE_MTIME_TOLERANCE_SECONDS before the recorded
        // start and still count as new.
        const double not_before = started_wall - NEW_FILE_MTIME_TOLERANCE_SECONDS;
        const double deadline = clock.monotonic() + verify_timeout;
        // With a verify_timeout of zero or less the loop never runs, and the result is unconfirmed
        // with dialog_handled still true.
        while (clock.monotonic() < deadline) {
            if (new_file_confirmed(*untitled_target, not_before))
                return confirmed(*untitled_target, MSG_NEW_FILE_CONFIRMED, method, true);
            clock.sleep(NEW_FILE_POLL_SECONDS);
        }
        return failure(MSG_NEW_FILE_UNCONFIRMED, method, true);
    }

    // With no dialog and no known file, there is nothing to check, so the save is reported as
    // unproven.
    if (!known_project) return failure(MSG_NO_PROJECT, method);

    // The wait for an existing file is never shorter than MIN_EXISTING_VERIFY_SECONDS, even when
    // verify_timeout is smaller.
    const double deadline =
        clock.monotonic() + std::max(MIN_EXISTING_VERIFY_SECONDS, verify_timeout);
    while (clock.monotonic() < deadline) {
        if (written_since(before, *known_project))
            return confirmed(*known_project, MSG_WRITTEN, method, false);

        const QString title = _window_title(hwnd);
        // Counts only when the marker was present before and the live title is readable; an empty
        // read is not taken as clean. From here the wait is bounded by the grace period, and each
        // check is preceded by a sleep.
        if (dirty_before && !title.isEmpty() && !_has_unsaved_marker(title)) {
            // The DAW says it saved; only the file may prove it.
            const double grace_deadline = clock.monotonic() + MARKER_GRACE_SECONDS;
            while (clock.monotonic() < grace_deadline) {
                clock.sleep(MARKER_GRACE_POLL_SECONDS);
                if (written_since(before, *known_project))
                    return confirmed(*known_project, MSG_WRITTEN, method, false);
            }
            // Reached when the grace period runs out without a write, even if the outer deadline
            // has time left.
            return failure(MSG_MARKER_CLEARED, method);
        }
        clock.sleep(EXISTING_FILE_POLL_SECONDS);
    }

    const QString title_after = _window_title(hwnd);
    // "Nothing to save" is a success, so it needs a project file that is
    // actually there: a file that could be read neither before nor now proves
    // nothing and must not be reported as protected.
    if (!dirty_before && !_has_unsaved_marker(title_after) && file_state(*known_project)) {
        // Unlike confirmed, verified_write and changed are left unset, so the caller can tell that
        // no write was observed.
        VoroAutomationResult result;
        result.ok = true;
        result.dialog_handled = false;
        result.verified_path = *known_project;
        result.message = MSG_NOTHING_TO_SAVE;
        result.method = method;
        return result;
    }
    // Every other end of the wait lands here, including a marker that stayed set or appeared
    // during the save.
    return failure(MSG_WRITE_UNCONFIRMED, method);
}

}  // namespace nolu::win
