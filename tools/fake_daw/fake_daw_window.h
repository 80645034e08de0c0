#pragma once
// The stand-in DAW's main window: a title such as "Song.flp* - FL Studio", a
// menu bar File (New, Voro, Voro As..., Exit) and Edit (Undo, greyed), a push
// button "Voro" and an edit box. A save command -- the File menu's Voro
// entry, the button, or WM_APPCOMMAND with the save command -- writes the
// project file ("saved N" for the N-th save) and drops every "*" from the
// title. A never-saved project asks for a file name in a save dialog
// instead. A posted kMsgReportSaves makes it report how many saves it made.
// In English words (Settings::english) the same menu, button and dialog say
// Save, Save As... as an English DAW's do; the command ids stay the same.
// Used by fake_daw.exe and, in-process, by the Win32 backend's tests.
#include <windows.h>

#include <cstdio>
#include <cwchar>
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
    bool untitled = false;      // true: the project was never saved; saving asks for a name
    bool english = false;       // true: "Save" where the program says Voro
    // > 0: busy for this long when the application command arrives, which it
    // then ignores (a DAW in the middle of a long operation).
    int appcommand_busy_ms = 0;
    int saves = 0;
};

// The labels that differ between the two wordings.
struct Words {
    const wchar_t* save;
    const wchar_t* save_as;
    const wchar_t* button;
    const wchar_t* dialog_title;
    const wchar_t* confirm;
};

inline const Words& words(const Settings& s) {
    static const Words ours{L"&Voro\tCtrl+S", L"Voro &As...\tCtrl+Shift+S", L"Voro",
                            L"Voro project", L"OK"};
    static const Words english{L"&Save\tCtrl+S", L"Save &As...\tCtrl+Shift+S", L"Save", L"Save As",
                               L"&Save"};
    return s.english ? english : ours;
}

constexpr int kIdFileName = 1001;  // the file-name box, as in the system's save dialogs

inline void save(HWND hwnd, Settings& s);

// The save dialog of a never-saved project: class "#32770", title "Voro
// project" (English: "Save As"), a file-name box and OK (English: Save) and
// Cancel. OK saves to the typed path and
// names the main window after it. Shown like a modal dialog (the main window
// is disabled meanwhile) but without its own message loop, so the command
// that opened it returns at once.
inline INT_PTR CALLBACK dialog_proc(HWND dialog, UINT msg, WPARAM wparam, LPARAM) {
    if (msg != WM_COMMAND) return FALSE;
    auto* s = reinterpret_cast<Settings*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    HWND owner = GetWindow(dialog, GW_OWNER);
    const int id = LOWORD(wparam);
    if (!s || (id != IDOK && id != IDCANCEL)) return FALSE;
    if (id == IDOK) {
        wchar_t path[MAX_PATH + 1] = {};
        GetDlgItemTextW(dialog, kIdFileName, path, MAX_PATH);
        if (!*path) return TRUE;  // nothing typed: the dialog stays
        s->project = path;
        s->untitled = false;
        const wchar_t* name = wcsrchr(path, L'\\');
        save(owner, *s);
        SetWindowTextW(owner, (std::wstring(name ? name + 1 : path) + L" - FL Studio").c_str());
    }
    EnableWindow(owner, TRUE);
    DestroyWindow(dialog);
    return TRUE;
}

inline void open_save_dialog(HWND owner, Settings& s) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND dialog = CreateWindowExW(WS_EX_DLGMODALFRAME, WC_DIALOG, words(s).dialog_title,
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU, 80, 80, 420, 160, owner,
                                  nullptr, instance, nullptr);
    if (!dialog) return;
    SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(dialog_proc));
    CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 10,
                    390, 24, dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdFileName)),
                    instance, nullptr);
    CreateWindowExW(0, L"Button", words(s).confirm, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 220,
                    60, 80, 28, dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDOK)),
                    instance, nullptr);
    CreateWindowExW(0, L"Button", L"Cancel", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 310, 60, 80, 28,
                    dialog, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDCANCEL)), instance,
                    nullptr);
    EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOWNOACTIVATE);
}

inline void save(HWND hwnd, Settings& s) {
    if (s.untitled) {
        open_save_dialog(hwnd, s);
        return;
    }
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
                if (s->appcommand_busy_ms > 0) {
                    Sleep(static_cast<DWORD>(s->appcommand_busy_ms));
                    return TRUE;
                }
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

inline HMENU build_menu(const Settings& s) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, kIdNew, L"&New\tCtrl+N");
    AppendMenuW(file, MF_STRING, kIdVoro, words(s).save);
    AppendMenuW(file, MF_STRING, kIdVoroAs, words(s).save_as);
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
                                nullptr, build_menu(*settings), instance, settings);
    if (!hwnd) return nullptr;
    CreateWindowExW(0, L"Button", words(*settings).button, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON,
                    10, 10, 100, 30, hwnd,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdButton)), instance, nullptr);
    CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 10, 50,
                    300, 24, hwnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kIdEdit)),
                    instance, nullptr);
    // Shown without taking the focus away from anything.
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    return hwnd;
}

}  // namespace fake_daw
