#pragma once
// Small conversions shared by the Win32 backend's files, and the one place
// that brings in <windows.h> for them.
// clang-format off
// winapi.h strictly before <windows.h>: several of its constants share their
// names with macros of <windows.h> (see win32_api.h).
#include "windows/win32/win32_api.h"
#include <windows.h>
// clang-format on

#include <QString>
#include <cstdint>
#include <string>

namespace nolu::win::detail {

inline HWND to_hwnd(Hwnd h) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(h));
}
inline Hwnd from_hwnd(HWND h) {
    return static_cast<Hwnd>(reinterpret_cast<uintptr_t>(h));
}
inline HMENU to_hmenu(Hmenu h) {
    return reinterpret_cast<HMENU>(static_cast<uintptr_t>(h));
}
inline Hmenu from_hmenu(HMENU h) {
    return static_cast<Hmenu>(reinterpret_cast<uintptr_t>(h));
}
inline HANDLE to_handle(Handle h) {
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h));
}
inline Handle from_handle(HANDLE h) {
    return static_cast<Handle>(reinterpret_cast<uintptr_t>(h));
}

inline std::wstring to_wide(const QString& text) {
    return text.toStdWString();
}
inline QString from_wide(const wchar_t* text, size_t length) {
    return QString::fromWCharArray(text, static_cast<qsizetype>(length));
}
inline QString from_wide(const std::wstring& text) {
    return QString::fromStdWString(text);
}

// The system's own description of an error code, without the trailing line
// break; "error N" when the system has none.
QString system_message(DWORD code);

// A window's text read through WM_GETTEXT, which also reaches the controls of
// other processes (GetWindowTextW only reads their captions). Fails when the
// window does not answer within `timeout_ms`.
std::optional<QString> message_window_text(HWND hwnd, UINT timeout_ms);

}  // namespace nolu::win::detail
