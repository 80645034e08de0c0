// Windows, messages and Win32 menus of the platform surface.
// clang-format off
#include "windows/win32/win32_util.h"  // first: it puts winapi.h before <windows.h>
// clang-format on
#include <QStringList>
#include <algorithm>
#include <vector>

namespace nolu::win {

using detail::from_hmenu;
using detail::from_hwnd;
using detail::from_wide;
using detail::to_hmenu;
using detail::to_hwnd;

namespace detail {

QString system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // FormatMessageW: the system's text for an error code, in a buffer it allocates.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text;
    if (n > 0 && buffer) text = from_wide(buffer, n).trimmed();
    // LocalFree: gives back the buffer FormatMessageW allocated.
    if (buffer) LocalFree(buffer);
    if (text.isEmpty()) text = QStringLiteral("error %1").arg(code);
    return text;
}

std::optional<QString> message_window_text(HWND hwnd, UINT timeout_ms) {
    DWORD_PTR length = 0;
    // SendMessageTimeoutW(WM_GETTEXTLENGTH): how long the window's text is.
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &length))
        return std::nullopt;
    std::vector<wchar_t> buffer(std::max<size_t>(length + 1, 2), L'\0');
    DWORD_PTR copied = 0;
    // SendMessageTimeoutW(WM_GETTEXT): the text itself; the system copies it across processes.
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, timeout_ms,
                             &copied))
        return std::nullopt;
    return from_wide(buffer.data(), std::min<size_t>(copied, buffer.size() - 1));
}

}  // namespace detail

bool is_input_message(uint32_t msg) {
    return (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ||             // keys and characters
           (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||         // client-area pointer
           (msg >= WM_NCMOUSEMOVE && msg <= WM_NCXBUTTONDBLCLK) ||  // frame pointer
           msg == WM_INPUT || msg == WM_HOTKEY || msg == WM_SYSCOMMAND ||
           (msg >= WM_POINTERUPDATE && msg <= WM_POINTERROUTEDRELEASED) || msg == WM_TOUCH ||
           msg == WM_IME_CHAR || msg == WM_IME_KEYDOWN || msg == WM_IME_KEYUP || msg == BM_CLICK;
}

namespace {

BOOL CALLBACK collect_window(HWND hwnd, LPARAM out) {
    reinterpret_cast<std::vector<Hwnd>*>(out)->push_back(from_hwnd(hwnd));
    return TRUE;  // never stop early
}

}  // namespace

Win32Api::Win32Api() = default;
Win32Api::~Win32Api() = default;

std::vector<Hwnd> Win32Api::enum_windows() {
    std::vector<Hwnd> out;
    // EnumWindows: every top-level window, in Z order.
    if (!EnumWindows(collect_window, reinterpret_cast<LPARAM>(&out))) return {};
    return out;
}

bool Win32Api::is_window(Hwnd hwnd) {
    // IsWindow: whether the handle names an existing window.
    return hwnd != 0 && IsWindow(to_hwnd(hwnd));
}

bool Win32Api::is_window_visible(Hwnd hwnd) {
    // IsWindowVisible: whether the window (and its parents) have the visible style.
    return hwnd != 0 && IsWindowVisible(to_hwnd(hwnd));
}

bool Win32Api::is_window_enabled(Hwnd hwnd) {
    // IsWindowEnabled: whether the window accepts input (no modal dialog disables it).
    return hwnd != 0 && IsWindowEnabled(to_hwnd(hwnd));
}

std::optional<int> Win32Api::window_text_length(Hwnd hwnd) {
    if (hwnd == 0) return std::nullopt;
    // SetLastError: cleared, so that a 0 below tells an empty title from a failure.
    SetLastError(ERROR_SUCCESS);
    // GetWindowTextLengthW: the title's length; 0 with an error set means it failed.
    const int n = GetWindowTextLengthW(to_hwnd(hwnd));
    if (n == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
    return n;
}

std::optional<QString> Win32Api::window_text(Hwnd hwnd) {
    const std::optional<int> length = window_text_length(hwnd);
    if (!length) return std::nullopt;
    std::vector<wchar_t> buffer(std::max(*length + 1, 2), L'\0');
    // SetLastError: cleared, so that a 0 below tells an empty title from a failure.
    SetLastError(ERROR_SUCCESS);
    // GetWindowTextW: the title (for another process's top-level window, its caption).
    const int n = GetWindowTextW(to_hwnd(hwnd), buffer.data(), static_cast<int>(buffer.size()));
    if (n == 0 && GetLastError() != ERROR_SUCCESS) return std::nullopt;
    return from_wide(buffer.data(), static_cast<size_t>(n));
}

std::optional<QString> Win32Api::class_name(Hwnd hwnd) {
    if (hwnd == 0) return std::nullopt;
    wchar_t buffer[257] = {};  // class names are at most 256 characters
    // GetClassNameW: the name of the window's class.
    const int n = GetClassNameW(to_hwnd(hwnd), buffer, 257);
    if (n <= 0) return std::nullopt;
    return from_wide(buffer, static_cast<size_t>(n));
}

std::optional<Pid> Win32Api::window_process_id(Hwnd hwnd) {
    if (hwnd == 0) return std::nullopt;
    DWORD pid = 0;
    // GetWindowThreadProcessId: the thread that created the window and its process.
    if (GetWindowThreadProcessId(to_hwnd(hwnd), &pid) == 0 || pid == 0) return std::nullopt;
    return static_cast<Pid>(pid);
}

Hwnd Win32Api::foreground_window() {
    // GetForegroundWindow: the window the user works in; null when none has the focus.
    return from_hwnd(GetForegroundWindow());
}

std::optional<int64_t> Win32Api::send_message_timeout(Hwnd hwnd, uint32_t msg, uint64_t wparam,
                                                      int64_t lparam, uint32_t flags,
                                                      uint32_t timeout_ms) {
    if (hwnd == 0 || is_input_message(msg)) return std::nullopt;
    DWORD_PTR result = 0;
    // SendMessageTimeoutW: deliver the message and wait for the answer, at most timeout_ms.
    if (!SendMessageTimeoutW(to_hwnd(hwnd), msg, static_cast<WPARAM>(wparam),
                             static_cast<LPARAM>(lparam), flags, timeout_ms, &result))
        return std::nullopt;
    return static_cast<int64_t>(result);
}

bool Win32Api::post_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam) {
    if (hwnd == 0 || is_input_message(msg)) return false;
    // PostMessageW: queue the message for the window's thread without waiting.
    return PostMessageW(to_hwnd(hwnd), msg, static_cast<WPARAM>(wparam),
                        static_cast<LPARAM>(lparam)) != FALSE;
}

Hmenu Win32Api::get_menu(Hwnd hwnd) {
    if (hwnd == 0) return 0;
    // GetMenu: the window's menu bar; null when it has none.
    return from_hmenu(GetMenu(to_hwnd(hwnd)));
}

int Win32Api::menu_item_count(Hmenu menu) {
    if (menu == 0) return -1;
    // GetMenuItemCount: how many entries the menu has; -1 on failure.
    return GetMenuItemCount(to_hmenu(menu));
}

std::optional<QString> Win32Api::menu_item_text(Hmenu menu, int position) {
    if (menu == 0 || position < 0) return std::nullopt;
    // GetMenuItemCount: the position must name an entry (GetMenuStringW answers 0 for a
    // missing entry and for an entry without text alike).
    const int count = GetMenuItemCount(to_hmenu(menu));
    if (count < 0 || position >= count) return std::nullopt;
    // GetMenuStringW without a buffer: the label's length.
    const int length =
        GetMenuStringW(to_hmenu(menu), static_cast<UINT>(position), nullptr, 0, MF_BYPOSITION);
    if (length < 0) return std::nullopt;
    std::vector<wchar_t> buffer(std::max(length + 1, 2), L'\0');
    // GetMenuStringW: the label, mnemonic "&" and accelerator column included.
    const int n = GetMenuStringW(to_hmenu(menu), static_cast<UINT>(position), buffer.data(),
                                 static_cast<int>(buffer.size()), MF_BYPOSITION);
    if (n < 0) return std::nullopt;
    return from_wide(buffer.data(), static_cast<size_t>(n));
}

Hmenu Win32Api::sub_menu(Hmenu menu, int position) {
    if (menu == 0 || position < 0) return 0;
    // GetSubMenu: the drop-down menu an entry opens; null when it opens none.
    return from_hmenu(GetSubMenu(to_hmenu(menu), position));
}

int64_t Win32Api::menu_item_id(Hmenu menu, int position) {
    if (menu == 0 || position < 0) return MENU_NO_COMMAND;
    // GetMenuItemID: the command an entry sends; -1 for a submenu or a failure.
    const UINT id = GetMenuItemID(to_hmenu(menu), position);
    if (id == static_cast<UINT>(-1)) return MENU_NO_COMMAND;
    return static_cast<int64_t>(id);
}

// ---- menu-path selection (the client's Win32 backend) ----------------------

namespace {

// A label as a user reads it: without mnemonic markers and accelerator
// column, blanks collapsed, compared without regard to letter case.
QString menu_label_key(QString label) {
    label.remove(QLatin1Char('&'));
    if (const qsizetype tab = label.indexOf(QLatin1Char('\t')); tab >= 0) label.truncate(tab);
    return label.simplified().toCaseFolded();
}

struct MenuHit {
    int position = -1;
    bool has_submenu = false;
};

}  // namespace

void Win32Api::uia_select_menu_path(Hwnd hwnd, const QString& path) {
    HWND window = to_hwnd(hwnd);
    // IsWindow: attaching needs a live window.
    if (hwnd == 0 || !IsWindow(window)) throw UiaError("cannot attach: no such window");
    DWORD_PTR ignored = 0;
    // SendMessageTimeoutW(WM_NULL): a round trip that proves the window's thread answers.
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored))
        throw UiaError("cannot attach: the window is not responding");
    // GetMenu: the menu bar the path starts from.
    HMENU menu = GetMenu(window);
    if (!menu) throw UiaError("the window has no menu bar");

    const QStringList parts = path.split(QStringLiteral("->"));
    for (qsizetype level = 0; level < parts.size(); ++level) {
        const QString wanted = menu_label_key(parts[level]);
        if (wanted.isEmpty()) throw UiaError("empty label in menu path: " + path.toStdString());
        // GetMenuItemCount: the entries to compare at this level.
        const int count = GetMenuItemCount(menu);
        MenuHit hit;
        for (int i = 0; i < count && hit.position < 0; ++i) {
            const std::optional<QString> text = menu_item_text(from_hmenu(menu), i);
            if (text && menu_label_key(*text) == wanted) {
                hit.position = i;
                // GetSubMenu: whether this entry opens a further menu.
                hit.has_submenu = GetSubMenu(menu, i) != nullptr;
            }
        }
        if (hit.position < 0) throw UiaError("menu entry not found: " + parts[level].toStdString());
        // GetMenuState: a greyed or disabled entry is not to be chosen.
        const UINT state = GetMenuState(menu, static_cast<UINT>(hit.position), MF_BYPOSITION);
        if (state == static_cast<UINT>(-1) || (state & (MF_GRAYED | MF_DISABLED)))
            throw UiaError("menu entry is disabled: " + parts[level].toStdString());
        const bool last = level == parts.size() - 1;
        if (!last) {
            if (!hit.has_submenu)
                throw UiaError("menu entry opens no submenu: " + parts[level].toStdString());
            menu = GetSubMenu(menu, hit.position);
            continue;
        }
        if (hit.has_submenu)
            throw UiaError("menu entry opens a submenu: " + parts[level].toStdString());
        // GetMenuItemID: the command the chosen entry sends.
        const UINT id = GetMenuItemID(menu, hit.position);
        if (id == static_cast<UINT>(-1))
            throw UiaError("menu entry has no command: " + parts[level].toStdString());
        // PostMessageW(WM_COMMAND): the window receives the command exactly as from its menu.
        if (!PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0))
            throw UiaError("cannot deliver the menu command: " +
                           detail::system_message(GetLastError()).toStdString());
        return;
    }
    throw UiaError("empty menu path");
}

}  // namespace nolu::win
