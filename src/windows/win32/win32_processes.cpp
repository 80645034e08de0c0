// Processes, tokens and elevation, and the files one process holds open.
// clang-format off
#include "windows/win32/win32_util.h"  // first: it puts winapi.h before <windows.h>
// clang-format on
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace nolu::win {

using detail::from_handle;
using detail::from_wide;
using detail::to_handle;

Pid Win32Api::current_process_id() {
    // GetCurrentProcessId: this program's own process id.
    return static_cast<Pid>(GetCurrentProcessId());
}

Handle Win32Api::open_process(Pid pid, uint32_t access, bool inherit_handle) {
    if (pid <= 0) return 0;
    // OpenProcess: a handle to another process with the rights asked for.
    return from_handle(OpenProcess(access, inherit_handle ? TRUE : FALSE, static_cast<DWORD>(pid)));
}

Handle Win32Api::open_process_token(Handle process, uint32_t access) {
    if (process == 0) return 0;
    HANDLE token = nullptr;
    // OpenProcessToken: the access token the process runs with.
    if (!OpenProcessToken(to_handle(process), access, &token)) return 0;
    return from_handle(token);
}

std::optional<uint32_t> Win32Api::token_elevation(Handle token) {
    if (token == 0) return std::nullopt;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    // GetTokenInformation(TokenElevation): whether the token is an elevated one.
    if (!GetTokenInformation(to_handle(token), TokenElevation, &elevation, sizeof elevation, &size))
        return std::nullopt;
    return static_cast<uint32_t>(elevation.TokenIsElevated);
}

bool Win32Api::close_handle(Handle handle) {
    if (handle == 0) return false;
    // CloseHandle: gives a process or token handle back.
    return CloseHandle(to_handle(handle)) != FALSE;
}

std::vector<ProcessEntry> Win32Api::processes() {
    // CreateToolhelp32Snapshot: a snapshot of every process in the system.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    // Process32FirstW / Process32NextW: walk the snapshot, id and executable name of each.
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        out.push_back({static_cast<Pid>(entry.th32ProcessID),
                       from_wide(entry.szExeFile, wcsnlen(entry.szExeFile, MAX_PATH))});
        entry.dwSize = sizeof entry;
    }
    // CloseHandle: the snapshot is no longer needed.
    CloseHandle(snapshot);
    return out;
}

// ---- open files -------------------------------------------------------------
//
// Windows has no call that lists the files of one process. The system's handle
// table does (NtQuerySystemInformation, class SystemExtendedHandleInformation):
// each handle of the target that is a file is duplicated into this process,
// and only handles on disk files are asked for their path. Nothing is read
// from or written to any file.

namespace {

// The layout ntdll gives for SystemExtendedHandleInformation (class 64).
struct HandleEntry {
    PVOID object;
    ULONG_PTR process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
};
struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr size_t kMaxTableBytes = size_t{512} << 20;

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

NtQuerySystemInformationFn nt_query_system_information() {
    // GetModuleHandleW / GetProcAddress: ntdll's handle-table query, which no header declares.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return nullptr;
    return reinterpret_cast<NtQuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
}

// The whole handle table of the system, or empty when it cannot be read.
std::vector<unsigned char> read_handle_table() {
    NtQuerySystemInformationFn query = nt_query_system_information();
    if (!query) return {};
    std::vector<unsigned char> buffer(size_t{1} << 20);
    for (;;) {
        ULONG needed = 0;
        // NtQuerySystemInformation: the handles every process holds.
        const LONG status = query(kSystemExtendedHandleInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) return buffer;
        if (status != kStatusInfoLengthMismatch || buffer.size() >= kMaxTableBytes) return {};
        // The table grows while it is read: ask for more than the last answer said.
        buffer.resize(
            std::min(kMaxTableBytes, std::max<size_t>(buffer.size() * 2, needed + 65536)));
    }
}

const HandleTable* as_table(const std::vector<unsigned char>& buffer) {
    return reinterpret_cast<const HandleTable*>(buffer.data());
}

// The object type index of files in this system: the index of a file handle
// of our own, found in the same table.
std::optional<USHORT> file_type_index(const HandleTable* table, HANDLE own_file) {
    // GetCurrentProcessId: our own entries in the system-wide table.
    const ULONG_PTR me = GetCurrentProcessId();
    for (ULONG_PTR i = 0; i < table->count; ++i) {
        const HandleEntry& e = table->entries[i];
        if (e.process_id == me && e.handle_value == reinterpret_cast<ULONG_PTR>(own_file))
            return e.object_type_index;
    }
    return std::nullopt;
}

std::filesystem::path strip_long_prefix(std::wstring path) {
    if (path.rfind(LR"(\\?\UNC\)", 0) == 0) return LR"(\\)" + path.substr(8);
    if (path.rfind(LR"(\\?\)", 0) == 0) return path.substr(4);
    return path;
}

struct HandleCloser {
    void operator()(HANDLE h) const {
        // CloseHandle: give back a handle this module opened.
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

constexpr std::chrono::milliseconds kStallLimit{1500};

// The paths of duplicated handles, asked one by one on a helper thread.
struct PathQuery {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::wstring> files;  // regular disk files, first sighting order
    size_t done = 0;
    bool finished = false;

    void run(const std::vector<HANDLE>& copies) {
        std::set<std::wstring> seen;
        std::vector<wchar_t> path(32768);  // the longest path the system allows
        for (HANDLE copy : copies) {
            std::optional<std::wstring> file = disk_file_path(copy, path);
            // CloseHandle: our copy is no longer needed (the target keeps its own).
            CloseHandle(copy);
            std::lock_guard lock(mutex);
            if (file && seen.insert(*file).second) files.push_back(std::move(*file));
            ++done;
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }

    static std::optional<std::wstring> disk_file_path(HANDLE copy, std::vector<wchar_t>& path) {
        // GetFileType: only disk files; pipes, consoles and devices are left alone.
        if (GetFileType(copy) != FILE_TYPE_DISK) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        // GetFileInformationByHandle: folders are open too; keep regular files only.
        if (!GetFileInformationByHandle(copy, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return std::nullopt;
        // GetFinalPathNameByHandleW: the file's full path with its drive letter.
        const DWORD n =
            GetFinalPathNameByHandleW(copy, path.data(), static_cast<DWORD>(path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0 || n >= path.size()) return std::nullopt;
        return std::wstring(path.data(), n);
    }
};

}  // namespace

OpenFiles Win32Api::open_files(Pid pid) {
    if (pid <= 0) return {OpenFiles::Status::failed, {}};
    // OpenProcess: the right to copy the target's handles into this process.
    UniqueHandle process(OpenProcess(PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     static_cast<DWORD>(pid)));
    if (!process) {
        // GetLastError: why the process could not be opened.
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return {OpenFiles::Status::gone, {}};
        if (error == ERROR_ACCESS_DENIED) return {OpenFiles::Status::access_denied, {}};
        return {OpenFiles::Status::failed, {}};
    }
    DWORD exit_code = 0;
    // GetExitCodeProcess: a process that has ended keeps its id until the last handle closes.
    if (GetExitCodeProcess(process.get(), &exit_code) && exit_code != STILL_ACTIVE)
        return {OpenFiles::Status::gone, {}};

    // A file handle of our own tells which object type is "file" in the table.
    wchar_t own_path[MAX_PATH + 1] = {};
    // GetModuleFileNameW: this program's executable, a file that surely exists.
    GetModuleFileNameW(nullptr, own_path, MAX_PATH);
    // CreateFileW: open it without any access, only to hold a file handle.
    UniqueHandle own_file(CreateFileW(own_path, 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));

    const std::vector<unsigned char> buffer = read_handle_table();
    if (buffer.empty()) return {OpenFiles::Status::failed, {}};
    const HandleTable* table = as_table(buffer);
    const std::optional<USHORT> file_type = own_file && own_file.get() != INVALID_HANDLE_VALUE
                                                ? file_type_index(table, own_file.get())
                                                : std::nullopt;

    // Copies of the target's file handles; copying never waits on the file.
    std::vector<HANDLE> copies;
    const ULONG_PTR target = static_cast<ULONG_PTR>(pid);
    for (ULONG_PTR i = 0; i < table->count; ++i) {
        const HandleEntry& e = table->entries[i];
        if (e.process_id != target) continue;
        if (file_type && e.object_type_index != *file_type) continue;
        HANDLE copy = nullptr;
        // DuplicateHandle into GetCurrentProcess(): a handle of our own on the target's
        // object (no data is touched).
        if (DuplicateHandle(process.get(), reinterpret_cast<HANDLE>(e.handle_value),
                            GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            copies.push_back(copy);
    }

    // Asking a handle about its file can wait while the owner has a synchronous call
    // pending on it (a pipe above all). A helper thread asks; when it stops making
    // progress the caller goes on with what it has and the helper finishes alone.
    auto shared = std::make_shared<PathQuery>();
    std::thread helper;
    try {
        helper = std::thread([shared, copies] { shared->run(copies); });
    } catch (const std::system_error&) {
        // No thread to ask with: the query fails, as the surface's reads do, without throwing.
        for (HANDLE copy : copies) CloseHandle(copy);  // CloseHandle: our copies go back
        return {OpenFiles::Status::failed, {}};
    }
    std::unique_lock lock(shared->mutex);
    size_t seen_done = 0;
    while (!shared->finished) {
        const bool progressed = shared->changed.wait_for(
            lock, kStallLimit, [&] { return shared->finished || shared->done != seen_done; });
        if (!progressed) break;
        seen_done = shared->done;
    }
    const bool finished = shared->finished;
    OpenFiles out{OpenFiles::Status::ok, {}};
    for (std::wstring& text : shared->files)
        out.files.push_back(strip_long_prefix(std::move(text)));
    shared->files.clear();
    lock.unlock();
    if (finished)
        helper.join();
    else
        helper.detach();
    return out;
}

}  // namespace nolu::win
