#pragma once
// Starts tools/fake_daw (a stand-in DAW window) for the Win32 backend's
// tests and ends it afterwards. Include after the backend's header: see
// src/windows/win32/win32_api.h for why <windows.h> comes second.
// clang-format off
#include "windows/win32/win32_util.h"  // winapi.h, then <windows.h>
// clang-format on

#include <QString>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_daw_window.h"

namespace nolu::win::testing {

// The fake DAW's executable. The build gives its path as the build machine
// sees it; a cross-build under Wine reaches "/..." through drive Z:.
inline std::filesystem::path fake_daw_exe() {
    std::string path = NOLU_FAKE_DAW_EXE;
    if (!path.empty() && path.front() == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    return std::filesystem::path(QString::fromStdString(path).toStdWString());
}

inline bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Polls `done` every 10 ms until it holds or `timeout` passes. The fake DAW
// is a real process: its answers arrive in real time.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FakeDaw {
  public:
    struct Options {
        std::filesystem::path project;
        QString title = QStringLiteral("Song.flp* - FL Studio");
        std::vector<std::wstring> flags;             // e.g. L"--hung"
        std::filesystem::path exe = fake_daw_exe();  // a copy under another name, if wanted
    };

    FakeDaw(WinApi& api, const Options& options) {
        std::wstring command = L"\"" + options.exe.wstring() + L"\" --project \"" +
                               options.project.wstring() + L"\" --title \"" +
                               options.title.toStdWString() + L"\"";
        for (const std::wstring& flag : options.flags) command += L" " + flag;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &info))
            throw std::runtime_error("cannot start the fake DAW (error " +
                                     std::to_string(GetLastError()) + ")");
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        pid_ = static_cast<Pid>(info.dwProcessId);
        const bool found = eventually(
            [&] {
                for (Hwnd h : api.enum_windows()) {
                    // Ready once shown: the window exists a moment before it is visible.
                    if (api.window_process_id(h) == pid_ &&
                        api.class_name(h) == QStringLiteral("NoluFakeDaw") &&
                        api.is_window_visible(h)) {
                        hwnd_ = h;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        if (!found) {
            stop();
            throw std::runtime_error("the fake DAW showed no window");
        }
    }
    ~FakeDaw() { stop(); }
    FakeDaw(const FakeDaw&) = delete;
    FakeDaw& operator=(const FakeDaw&) = delete;

    Pid pid() const { return pid_; }
    Hwnd hwnd() const { return hwnd_; }
    HANDLE process() const { return process_; }

    // Ends the fake DAW and waits until it has gone.
    void stop() {
        if (!process_) return;
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 10000);
        CloseHandle(process_);
        process_ = nullptr;
    }
    // Ends the process but keeps our handle, so its id stays reserved.
    void end_keeping_handle() {
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 10000);
    }

  private:
    HANDLE process_ = nullptr;
    Pid pid_ = 0;
    Hwnd hwnd_ = 0;
};

// The same window run by a thread of the test process. Wine keeps menus per
// process, so under Wine the menu operations are checked on this one.
class InProcessDaw {
  public:
    // `base`: the window's behaviour and wording; its project is replaced.
    explicit InProcessDaw(const std::filesystem::path& project, fake_daw::Settings base = {})
        : settings_(std::move(base)) {
        settings_.project = project.wstring();
        std::promise<HWND> ready;
        thread_ = std::thread([this, &ready] {
            HWND hwnd = fake_daw::create_window(L"Song.flp* - FL Studio", &settings_);
            thread_id_ = GetCurrentThreadId();
            ready.set_value(hwnd);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (IsWindow(hwnd)) DestroyWindow(hwnd);
        });
        hwnd_ = ready.get_future().get();
        if (!hwnd_) {
            PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
            thread_.join();
            throw std::runtime_error("cannot create the in-process DAW window");
        }
    }
    ~InProcessDaw() {
        PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    InProcessDaw(const InProcessDaw&) = delete;
    InProcessDaw& operator=(const InProcessDaw&) = delete;

    Hwnd hwnd() const { return static_cast<Hwnd>(reinterpret_cast<uintptr_t>(hwnd_)); }

    // Starts over with another project file: no saves yet, the title marked
    // unsaved again. The window's thread reads the settings only while it
    // handles a message, and none is pending here.
    void reset(const std::filesystem::path& project) {
        settings_.project = project.wstring();
        settings_.saves = 0;
        SetWindowTextW(hwnd_, L"Song.flp* - FL Studio");
    }

  private:
    fake_daw::Settings settings_;
    std::thread thread_;
    DWORD thread_id_ = 0;
    HWND hwnd_ = nullptr;
};

}  // namespace nolu::win::testing
