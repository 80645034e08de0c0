#pragma once
// The stand-in DAW's main window: a title such as "Song.flp* - FL Studio", a
// menu bar File (New, Voro, Voro As..., Exit) and Edit (Undo, greyed), a push
// button "Voro" and an edit box. A save command -- the File menu's Voro
// entry, the button, or WM_APPCOMMAND with the save command -- writes the
// project file ("saved N" for the N-th save) and drops every "*" from the
// title; a posted kMsgReportSaves makes it report how many saves it made.
// Used by fake_daw.exe and, in-process, by the Win32 backend's tests.
#include <windows.h>

#include <cstdio>
#include <string>

namespace fake_daw {

constexpr UINT kIdNew = 100;
constexpr UINT kIdVoro = 101;
constexpr UINT kIdVoroAs = 102;
constexpr UINT kIdExit = 103;
constexpr UINT kIdUndo = 200;
constexpr UINT kIdButton = 101;  // the button sends the same command as the menu entry
constexpr UINT kIdEdit = 300;
constexpr int kAppCommandSave = 32;
// Posted by tests: the window titles itself "saves=N". Posted messages are
// handled in order, so the answer counts every save posted before it.
constexpr UINT kMsgReportSaves = WM_APP + 1;
inline constexpr wchar_t kClassName[] = L"NoluFakeDaw";

struct Settings {
    std::wstring project;
    bool appcommand = true;     // false: leave WM_APPCOMMAND to the default handling
    bool refuse_close = false;  // true: ignore WM_CLOSE
    int saves = 0;
};

inline void save(HWND hwnd, Settings& s) {
    ++s.saves;
    HANDLE file = CreateFileW(s.project.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "saved %d\n", s.saves);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(file);
    wchar_t title[512] = {};
    GetWindowTextW(hwnd, title, 512);
    std::wstring clean;
    for (const wchar_t* p = title; *p; ++p)
        if (*p != L'*') clean.push_back(*p);
    SetWindowTextW(hwnd, clean.c_str());
}

inline LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* s = reinterpret_cast<Settings*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!s) return DefWindowProcW(hwnd, msg, wparam, lparam);
    switch (msg) {
        case WM_COMMAND:
            if (LOWORD(wparam) == kIdVoro) {
                save(hwnd, *s);
                return 0;
            }
            if (LOWORD(wparam) == kIdExit) {
                DestroyWindow(hwnd);
                return 0;
            }
            break;
        case WM_APPCOMMAND:
            if (s->appcommand && GET_APPCOMMAND_LPARAM(lparam) == kAppCommandSave) {
                save(hwnd, *s);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            if (s->refuse_close) return 0;
            break;
        case kMsgReportSaves:
            SetWindowTextW(hwnd, (L"saves=" + std::to_wstring(s->saves)).c_str());
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

inline HMENU build_menu() {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kIdNew, L"&New\tCtrl+N");
    AppendMenuW(file, MF_STRING, kIdVoro, L"&Voro\tCtrl+S");
    AppendMenuW(file, MF_STRING, kIdVoroAs, L"Voro &As...\tCtrl+Shift+S");
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(file, MF_STRING, kIdExit, L"E&xit");
    HMENU edit = CreatePopupMenu();
    AppendMenuW(edit, MF_STRING | MF_GRAYED, kIdUndo, L"&Undo\tCtrl+Z");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Edit");
    return bar;
}

// Creates and shows the window on the calling thread, which must then pump
// its messages. `settings` must outlive the window.
inline HWND create_window(const std::wstring& title, Settings* settings) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // a second registration fails harmlessly

    HWND hwnd = CreateWindowExW(0, kClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40, 640, 400,
                                nullptr, build_menu(), instance, settings);
    if (!hwnd) return nullptr;
    CreateWindowExW(0, L"Button", L"Voro", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 100, 30,
                    hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdButton)), instance,
                    nullptr);
    CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 50,
                    300, 24, hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdEdit)),
                    instance, nullptr);
    // Shown without taking the focus away from anything.
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return hwnd;
}

}  // namespace fake_daw
