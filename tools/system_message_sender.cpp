// Sends the program the messages Windows sends at sleep, wake and log-off,
// the way Windows sends them: to every top-level window of the program's
// process, one after the other, each waited for. The process is found by the
// hidden window it keeps for these messages (found by its title). A plain
// Win32 program without Qt, built for Windows and run under Wine by
// scripts/windows/session-end.sh.
//
//   system_message_sender.exe suspend|resume|query-end|end [SECONDS]
//
// SECONDS: how long to look for the program's window (default 30).
// Prints one line per window reached: its handle, the answer and the time
// the answer took in milliseconds; exits 0 when the hidden window was among
// them, 2 when the program was not found, 3 when a send failed.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t WINDOW_TITLE[] = L"NOLU RAZE DIVE TOOL system messages";

struct Target {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
};

bool target_of(const wchar_t* name, Target& out) {
    if (!std::wcscmp(name, L"suspend"))
        out = {WM_POWERBROADCAST, PBT_APMSUSPEND, 0};
    else if (!std::wcscmp(name, L"resume"))
        out = {WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0};
    else if (!std::wcscmp(name, L"query-end"))
        out = {WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF};
    else if (!std::wcscmp(name, L"end"))
        out = {WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF};
    else
        return false;
    return true;
}

struct Collect {
    DWORD pid;
    std::vector<HWND> windows;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM data) {
    auto* c = reinterpret_cast<Collect*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == c->pid) c->windows.push_back(hwnd);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Target target{};
    if (argc < 2 || !target_of(argv[1], target)) {
        std::fwprintf(stderr, L"usage: %ls suspend|resume|query-end|end [SECONDS]\n", argv[0]);
        return 1;
    }
    const DWORD wait_ms = static_cast<DWORD>((argc > 2 ? _wtoi(argv[2]) : 30) * 1000);

    HWND own = nullptr;
    const DWORD started = GetTickCount();
    while (!(own = FindWindowW(nullptr, WINDOW_TITLE)) && GetTickCount() - started < wait_ms)
        Sleep(200);
    if (!own) {
        std::fwprintf(stderr, L"no window titled \"%ls\"\n", WINDOW_TITLE);
        return 2;
    }

    Collect c{0, {}};
    GetWindowThreadProcessId(own, &c.pid);
    EnumWindows(collect, reinterpret_cast<LPARAM>(&c));

    bool reached_own = false;
    bool failed = false;
    for (HWND hwnd : c.windows) {
        DWORD_PTR answer = 0;
        const DWORD before = GetTickCount();
        // No time-out worth the name: a log-off waits for the program too.
        const LRESULT sent = SendMessageTimeoutW(hwnd, target.message, target.wparam, target.lparam,
                                                 SMTO_NORMAL, 120000, &answer);
        const DWORD took = GetTickCount() - before;
        if (!sent && !IsWindow(hwnd)) continue;  // gone while the program quit
        std::wprintf(L"window %p%ls: %ls answer %lu in %lu ms\n", static_cast<void*>(hwnd),
                     hwnd == own ? L" (system messages)" : L"", sent ? L"sent" : L"FAILED",
                     static_cast<unsigned long>(answer), static_cast<unsigned long>(took));
        if (!sent) failed = true;
        if (hwnd == own && sent) reached_own = true;
    }
    std::fflush(stdout);
    if (failed) return 3;
    return reached_own ? 0 : 3;
}
