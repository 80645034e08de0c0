// fake_daw: a stand-in DAW for testing the Win32 platform surface.
//
//   fake_daw --project PATH [--title TITLE] [--hung] [--hold-open]
//            [--no-appcommand] [--busy-appcommand MS] [--refuse-close]
//            [--untitled] [--english]
//
// Shows the window of fake_daw_window.h titled TITLE (default
// "Song.flp* - FL Studio"); its save command writes PATH.
//
//   --hung            create the window, then stop answering messages
//   --hold-open       keep PATH open for the program's life (as a DAW that
//                     holds its project file open)
//   --no-appcommand   leave WM_APPCOMMAND to the default handling
//   --busy-appcommand MS
//                     be busy for MS milliseconds when WM_APPCOMMAND arrives,
//                     then ignore it (a DAW in the middle of a long operation)
//   --refuse-close    ignore WM_CLOSE (a DAW asking about unsaved changes)
//   --untitled        a never-saved project: saving opens a save dialog and
//                     writes the path typed into it
//   --english         menu, button and save dialog in an English DAW's words
//                     (Save, Save As...)
//
// Writes "ready <hwnd>" on standard output once the window exists.
#include <cstdlib>

#include "fake_daw_window.h"

int wmain(int argc, wchar_t** argv) {
    fake_daw::Settings settings;
    std::wstring title = L"Song.flp* - FL Studio";
    bool hung = false;
    bool hold_open = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--project" && i + 1 < argc)
            settings.project = argv[++i];
        else if (arg == L"--title" && i + 1 < argc)
            title = argv[++i];
        else if (arg == L"--hung")
            hung = true;
        else if (arg == L"--hold-open")
            hold_open = true;
        else if (arg == L"--no-appcommand")
            settings.appcommand = false;
        else if (arg == L"--refuse-close")
            settings.refuse_close = true;
        else if (arg == L"--untitled")
            settings.untitled = true;
        else if (arg == L"--english")
            settings.english = true;
        else if (arg == L"--busy-appcommand" && i + 1 < argc)
            settings.appcommand_busy_ms = _wtoi(argv[++i]);
    }
    if (settings.project.empty() && !settings.untitled) {
        std::fputs("fake_daw: --project PATH is required\n", stderr);
        return 2;
    }
    HANDLE held = INVALID_HANDLE_VALUE;
    if (hold_open) {
        held = CreateFileW(settings.project.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HWND hwnd = fake_daw::create_window(title, &settings);
    if (!hwnd) return 1;
    std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hwnd)));
    std::fflush(stdout);

    if (hung) {
        // A DAW stuck in a long operation: alive, but its messages stay unanswered.
        for (;;) Sleep(60 * 1000);
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return 0;
}
