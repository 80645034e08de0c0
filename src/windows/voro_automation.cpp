// Invoking the DAW's Voro command: the label rules and the four strategies.
// The dialogs and the verified save live in voro_automation_save.cpp.

#include "windows/voro_automation.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "regex_runtime.h"
#include "text_util.h"

namespace nolu::win {
namespace {

const QString WINDOWS_ONLY = QStringLiteral("Windows only");

constexpr auto REGEX_OPTIONS =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// Labels that mention Voro but must never be used: they ask for a new file
// name, write a copy or collect samples. An English DAW says "Save" where
// we say Voro, so its words for the same commands are here too: "Save As…",
// "Save a Copy", "Save New Version", "Collect All and Save".
const QStringList& rejected_phrases() {
    static const QStringList phrases = {
        QStringLiteral("voro as"),     QStringLiteral("voro a copy"),
        QStringLiteral("voro copy"),   QStringLiteral("voro new version"),
        QStringLiteral("collect all"), QStringLiteral("lưu thành"),
        QStringLiteral("lưu bản sao"), QStringLiteral("lưu phiên bản mới"),
        QStringLiteral("save as"),     QStringLiteral("save a copy"),
        QStringLiteral("save copy"),   QStringLiteral("save new version"),
    };
    return phrases;
}

// The plain command, in our words, in Vietnamese and as the English menus
// of FL Studio ("Save") and Ableton Live ("Save Live Set") show it.
const QStringList& accepted_labels() {
    static const QStringList labels = {
        QStringLiteral("voro"),      QStringLiteral("voro project"),
        QStringLiteral("voro song"), QStringLiteral("voro live set"),
        QStringLiteral("lưu"),       QStringLiteral("lưu project"),
        QStringLiteral("lưu dự án"), QStringLiteral("lưu live set"),
        QStringLiteral("save"),      QStringLiteral("save project"),
        QStringLiteral("save song"), QStringLiteral("save live set"),
    };
    return labels;
}

// Menu paths for the client's menu selection, tried in order; the English
// menus' paths come last, after the ones in our words.
const QStringList& menu_select_paths() {
    static const QStringList paths = {
        QStringLiteral("File->Voro"),         QStringLiteral("File->Voro project"),
        QStringLiteral("Tệp->Lưu"),           QStringLiteral("File->Save"),
        QStringLiteral("File->Save project"),
    };
    return paths;
}

bool is_file_menu_label(const QString& normalized) {
    return normalized == QStringLiteral("file") || normalized == QStringLiteral("tệp");
}

const QStringList& item_control_types() {
    static const QStringList types = {QString::fromLatin1(UIA_MENU_ITEM),
                                      QString::fromLatin1(UIA_LIST_ITEM),
                                      QString::fromLatin1(UIA_BUTTON)};
    return types;
}

bool is_no_command(int64_t id) {
    return id == MENU_NO_COMMAND || id == 0xFFFFFFFFLL;
}

std::optional<int64_t> walk_menu(WinApi& api, Hmenu menu, int depth) {
    if (menu == 0 || depth > MENU_WALK_MAX_DEPTH) return std::nullopt;
    const int count = api.menu_item_count(menu);
    for (int pos = 0; pos < count; ++pos) {
        // An entry that opens a submenu is never itself posted, whatever it
        // is called: only its leaves are commands.
        if (const Hmenu sub = api.sub_menu(menu, pos); sub != 0) {
            if (auto found = walk_menu(api, sub, depth + 1)) return found;
            continue;
        }
        const std::optional<QString> label = api.menu_item_text(menu, pos);
        if (!label || !is_direct_voro_label(*label)) continue;
        const int64_t id = api.menu_item_id(menu, pos);
        if (is_no_command(id)) continue;
        return id;
    }
    return std::nullopt;
}

// Descendants of one control type; a failed enumeration counts as none.
std::vector<UiaElement> descendants_or_none(WinApi& api, const UiaElement& element,
                                            const QString& control_type) {
    try {
        return api.uia_descendants(element, control_type);
    } catch (const PlatformError&) {
        return {};
    }
}

bool named_like_voro(const UiaElement& element) {
    try {
        return is_direct_voro_label(_control_name(element));
    } catch (const PlatformError&) {
        return false;
    }
}

}  // namespace

// ---- labels -------------------------------------------------------------------

QString normalize_menu_text(const QString& label) {
    static const QRegularExpression paren_shortcut(
        QStringLiteral(R"(\s*\((?:ctrl|control|cmd|command|shift|alt)[^)]*\)\s*$)"), REGEX_OPTIONS);
    static const QRegularExpression ctrl_s_shortcut(
        QStringLiteral(R"(\s+(?:ctrl|control|cmd|command)\s*\+\s*s\s*$)"), REGEX_OPTIONS);
    static const QRegularExpression dots(QStringLiteral("\\.{2,}|\u2026"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression blanks(QStringLiteral(R"(\s+)"),
                                           QRegularExpression::UseUnicodePropertiesOption);

    QString text = label;
    text.remove(QLatin1Char('&'));
    if (const qsizetype tab = text.indexOf(QLatin1Char('\t')); tab >= 0) text.truncate(tab);
    text.remove(paren_shortcut);
    text.remove(ctrl_s_shortcut);
    text.remove(dots);
    text.replace(blanks, QStringLiteral(" "));
    return lower_root(text.trimmed());
}

bool is_direct_voro_label(const QString& label) {
    const QString normalized = normalize_menu_text(label);
    for (const QString& phrase : rejected_phrases())
        if (normalized.contains(phrase)) return false;
    return accepted_labels().contains(normalized);
}

// ---- window title --------------------------------------------------------------

QString _window_title(Hwnd hwnd) {
    WinApi& api = platform();
    if (hwnd == 0 || !api.is_windows()) return {};
    try {
        const std::optional<int> length = api.window_text_length(hwnd);
        if (!length) return {};
        std::optional<QString> text = api.window_text(hwnd);
        if (!text) return {};
        // The title is read into a buffer sized by the length read first, so
        // a title that grew in between comes back cut at that size.
        const qsizetype room = std::max(*length, 1);
        if (text->size() > room) text->truncate(room);
        return *text;
    } catch (const PlatformError&) {
        return {};
    }
}

bool _has_unsaved_marker(const QString& title) {
    return title.contains(QLatin1Char('*'));
}

// ---- strategy 1: the application command ----------------------------------------

bool _invoke_appcommand_voro(Hwnd hwnd) {
    if (hwnd == 0) return false;
    try {
        // Delivered and processed within the time-out is all we ask; the
        // DAW's answer says nothing about whether it saved.
        return platform()
            .send_message_timeout(hwnd, WM_APPCOMMAND, hwnd, APPCOMMAND_VORO_LPARAM,
                                  SMTO_ABORTIFHUNG, APPCOMMAND_TIMEOUT_MS)
            .has_value();
    } catch (const PlatformError&) {
        return false;
    }
}

// ---- strategy 2: the Win32 menu ---------------------------------------------------

std::optional<int64_t> _find_native_voro_command(Hwnd hwnd) {
    WinApi& api = platform();
    if (hwnd == 0) return std::nullopt;
    try {
        const Hmenu bar = api.get_menu(hwnd);
        if (bar == 0) return std::nullopt;
        const int count = api.menu_item_count(bar);
        for (int pos = 0; pos < count; ++pos) {
            const Hmenu sub = api.sub_menu(bar, pos);
            if (sub == 0) continue;
            const std::optional<QString> label = api.menu_item_text(bar, pos);
            if (!label || !is_file_menu_label(normalize_menu_text(*label))) continue;
            // A File menu decides alone: a "Voro" elsewhere in the bar is
            // more likely a plug-in's or a view's than the project's.
            return walk_menu(api, sub, 1);
        }
        return walk_menu(api, bar, 0);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

bool _invoke_native_menu(Hwnd hwnd) {
    const std::optional<int64_t> id = _find_native_voro_command(hwnd);
    if (!id) return false;
    try {
        return platform().post_message(hwnd, WM_COMMAND, static_cast<uint64_t>(*id), 0);
    } catch (const PlatformError&) {
        return false;
    }
}

// ---- strategy 3: menu selection through the client --------------------------------

bool _invoke_win32_menu_select(Hwnd hwnd) {
    if (hwnd == 0) return false;
    WinApi& api = platform();
    for (const QString& path : menu_select_paths()) {
        try {
            api.uia_select_menu_path(hwnd, path);
            return true;
        } catch (const PlatformError&) {
            continue;
        }
    }
    return false;
}

// ---- strategy 4: UI Automation ------------------------------------------------------

QString _control_name(const UiaElement& element) {
    WinApi& api = platform();
    try {
        const QString text = api.uia_window_text(element);
        if (!text.isEmpty()) return text;
    } catch (const PlatformError&) {
    }
    try {
        return api.uia_name(element);
    } catch (const PlatformError&) {
        return {};
    }
}

bool _invoke_accessible_action(const UiaElement& element) {
    WinApi& api = platform();
    try {
        if (!api.uia_is_enabled(element)) return false;
    } catch (const PlatformError&) {
        // Not knowing is no reason to give up: the actions below fail on
        // their own when the element cannot act.
    }
    try {
        api.uia_client_invoke(element);
        return true;
    } catch (const PlatformError&) {
    }
    try {
        api.uia_invoke(element);
        return true;
    } catch (const PlatformError&) {
    }
    try {
        api.uia_legacy_default_action(element);
        return true;
    } catch (const PlatformError&) {
        return false;
    }
}

bool _expand_accessible_menu(const UiaElement& element) {
    try {
        platform().uia_expand(element);
        return true;
    } catch (const PlatformError&) {
        return _invoke_accessible_action(element);
    }
}

std::vector<UiaElement> _visible_uia_voro_items(Pid pid) {
    WinApi& api = platform();
    std::vector<UiaElement> items;
    std::vector<UiaElement> windows;
    try {
        windows = api.uia_process_windows(pid);
    } catch (const PlatformError&) {
        return items;
    }
    for (const UiaElement& window : windows) {
        for (const QString& type : item_control_types()) {
            for (const UiaElement& element : descendants_or_none(api, window, type))
                if (named_like_voro(element)) items.push_back(element);
        }
    }
    return items;
}

bool _invoke_uia_menu(Hwnd hwnd, Pid pid, Clock& clock) {
    if (hwnd == 0) return false;
    WinApi& api = platform();
    try {
        const UiaElement window = api.uia_element_from_handle(hwnd);

        // Direct pass: a Voro control that is already on screen.
        for (const QString& type : item_control_types()) {
            for (const UiaElement& element : descendants_or_none(api, window, type)) {
                if (named_like_voro(element) && _invoke_accessible_action(element)) return true;
            }
        }

        // File pass: open the File menu and look for its Voro entry in the
        // process's windows (the opened menu is a window of its own).
        std::vector<UiaElement> file_elements;
        for (const UiaElement& element : api.uia_descendants(window, QString())) {
            try {
                const QString type = api.uia_control_type(element);
                if (type != QLatin1String(UIA_TEXT) && type != QLatin1String(UIA_BUTTON) &&
                    type != QLatin1String(UIA_MENU_ITEM))
                    continue;
                if (is_file_menu_label(normalize_menu_text(_control_name(element))))
                    file_elements.push_back(element);
            } catch (const PlatformError&) {
                continue;
            }
        }
        for (const UiaElement& file : file_elements) {
            if (!_expand_accessible_menu(file)) continue;
            const double deadline = clock.monotonic() + UIA_MENU_OPEN_SECONDS;
            while (true) {
                for (const UiaElement& item : _visible_uia_voro_items(pid))
                    if (_invoke_accessible_action(item)) return true;
                if (clock.monotonic() >= deadline) break;
                clock.sleep(UIA_MENU_POLL_SECONDS);
            }
        }
    } catch (const PlatformError&) {
        return false;
    }
    return false;
}

// ---- order of strategies ---------------------------------------------------------------

std::pair<bool, QString> invoke_voro_without_input(const RunningDaw& daw, Clock& clock) {
    if (!platform().is_windows()) return {false, WINDOWS_ONLY};
    const Hwnd hwnd = daw.window_handle;
    if (_invoke_appcommand_voro(hwnd)) return {true, METHOD_APPCOMMAND};
    if (_invoke_native_menu(hwnd)) return {true, METHOD_NATIVE_MENU};
    if (_invoke_win32_menu_select(hwnd)) return {true, METHOD_MENU_SELECT};
    if (_invoke_uia_menu(hwnd, daw.pid, clock)) return {true, METHOD_ACCESSIBLE_MENU};
    return {false, QString()};
}

}  // namespace nolu::win
