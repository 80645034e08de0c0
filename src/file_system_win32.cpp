// The file-system layer on Windows. The only file of the program, with
// file_system_posix.cpp, that calls the system for files.
//
// Paths reach the system as wide text. A long absolute path gets the "\\?\"
// prefix so that project folders nested deep (or named at length in
// Vietnamese) still work; because that prefix switches off the system's own
// clean-up of names, every name is checked first and a name that Windows
// would silently change or treat as a device ("beat.flp.", "CON", "nul.flp")
// is refused with ERROR_INVALID_NAME, never written somewhere else.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the shell header needs its types.
#include <shlobj.h>

// Older mingw-w64 headers lack the quota code.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <string>

#include "file_system.h"

namespace nolu::fsys {

namespace {

using testing::Op;

// Wraps a Windows error code in the system category, so that classify and error_message read it as
// a Windows code and not as a POSIX errno value.
std::error_code win_error(DWORD err) {
    return {static_cast<int>(err), std::system_category()};
}
std::error_code last_error() {
    return win_error(::GetLastError());
}

// The offset, in 100 ns ticks, between the FILETIME origin and the Unix epoch; FILETIME counts 100
// ns ticks from an earlier origin.
constexpr std::int64_t kEpochDifference100ns = 116444736000000000LL;

// The two halves are joined into a tick count, rebased to the Unix epoch and scaled to
// nanoseconds: a time exactly kEpochDifference100ns ticks after the FILETIME origin gives 0, and
// ten ticks more gives 1000 ns.
std::int64_t to_unix_ns(const FILETIME& ft) {
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (ticks - kEpochDifference100ns) * 100;
}

// Joins two 32-bit halves into one 64-bit value: high 1 and low 5 give 4294967301.
std::uint64_t join(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// File and Folder keep the handle as an integer, with -1 meaning closed; INVALID_HANDLE_VALUE
// converts to that same -1.
HANDLE as_handle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// --- names --------------------------------------------------------------------------

bool is_sep(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// Only a to z are folded to upper case, so device names are matched without regard to the current
// locale.
wchar_t ascii_upper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool is_device_name(std::wstring_view name) {
    // The device part ends at the first dot; blanks before it do not count
    // ("nul .flp" is the device too).
    std::size_t end = name.find(L'.');
    // No dot means the whole name is the device part; the blanks before the end are then trimmed
    // as well.
    if (end == std::wstring_view::npos) end = name.size();
    while (end > 0 && name[end - 1] == L' ') --end;
    std::wstring base;
    for (std::size_t i = 0; i < end; ++i) base.push_back(ascii_upper(name[i]));
    // After trimming and upper-casing, "nul .flp" gives base "NUL" and matches, while "console"
    // gives "CONSOLE" and does not.
    static const wchar_t* const fixed[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* f : fixed)
        if (base == f) return true;
    // COM and LPT are devices only with one trailing digit, either 0 to 9 or superscript one, two
    // or three: "COM1" and "LPT9" match, and "COM10" (five characters) does not.
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
        const wchar_t d = base[3];
        return (d >= L'0' && d <= L'9') || d == L'\u00B9' || d == L'\u00B2' || d == L'\u00B3';
    }
    return false;
}

// 0 when every component of `path` is a name Windows stores as given.
DWORD check_names(std::wstring_view path) {
    std::size_t i = 0;
    // A drive prefix such as "C:" is skipped whole, so its colon is never tested against the
    // forbidden characters below.
    if (path.size() >= 2 && path[1] == L':') {
        i = 2;  // drive
    } else if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
        // \\server\share: both names belong to the root.
        i = 2;
        // The first pass skips the server name, the second the share name, each together with the
        // separators after it, so checking starts at the first folder under the share.
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !is_sep(path[i])) ++i;
            while (i < path.size() && is_sep(path[i])) ++i;
        }
    }
    // Each pass takes one component between separators; runs of separators yield empty names,
    // which are skipped together with "." and "..", since GetFullPathNameW resolves those.
    while (i < path.size()) {
        while (i < path.size() && is_sep(path[i])) ++i;
        std::size_t end = i;
        while (end < path.size() && !is_sep(path[end])) ++end;
        const std::wstring_view name = path.substr(i, end - i);
        i = end;
        if (name.empty() || name == L"." || name == L"..") continue;
        // Components longer than 255 characters fail with the length error and not the name error,
        // so classify reports name_too_long.
        if (name.size() > 255) return ERROR_FILENAME_EXCED_RANGE;
        for (const wchar_t c : name)
            if (c < 32 || std::wcschr(L"<>:\"|?*", c)) return ERROR_INVALID_NAME;
        // A trailing dot or blank is something Windows strips without the prefix:
        // "C:\proj\beat.flp." stops here with ERROR_INVALID_NAME, not at a file named "beat.flp".
        if (name.back() == L'.' || name.back() == L' ') return ERROR_INVALID_NAME;
        if (is_device_name(name)) return ERROR_INVALID_NAME;
    }
    // Only a path whose every component passes all of the checks above reaches this point.
    return 0;
}

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

constexpr std::size_t kPlainLimit = 240;  // below MAX_PATH, with room for a folder's "\*"
// Longer results are refused before the prefix is added, so even the added "\\?\UNC\" keeps the
// path within what the wide calls accept.
constexpr std::size_t kSystemLimit = 32000;

// The path as the system should get it; empty with `err` set when refused.
std::wstring os_path(const Path& path, DWORD& err) {
    // Each caller tests `err` before using the result; an empty string alone is never treated as a
    // refusal.
    err = 0;
    const std::wstring& in = path.native();
    if (in.empty()) {
        err = ERROR_PATH_NOT_FOUND;
        return {};
    }
    // A path that already carries a prefix is passed through as it is, without name checks,
    // because such a path asks the system to take it literally.
    if (starts_with(in, L"\\\\?\\") || starts_with(in, L"\\\\.\\")) return in;
    // Names are checked before GetFullPathNameW runs, because that call would itself strip the
    // trailing dots and blanks the check is meant to catch.
    if ((err = check_names(in))) return {};
    // With a zero-sized buffer the call returns the size it needs, counting the terminating null.
    const DWORD need = ::GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (need == 0) {
        err = ::GetLastError();
        return {};
    }
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(in.c_str(), need, full.data(), nullptr);
    // The second call returns the length without the null, so `got` must come out below `need`; a
    // longer result means the current folder changed between the two calls.
    if (got == 0 || got >= need) {
        err = got == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    full.resize(got);
    if (full.size() > kSystemLimit) {
        err = ERROR_FILENAME_EXCED_RANGE;
        return {};
    }
    // Short paths go out plain: a 30-character "C:\proj\a.flp" is returned unchanged, while a
    // 300-character one becomes "\\?\C:\...".
    if (full.size() < kPlainLimit) return full;
    // A network path loses its two leading backslashes inside the prefix: "\\server\share\x"
    // becomes "\\?\UNC\server\share\x".
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// --- retries ------------------------------------------------------------------------

std::mutex hooks_mutex;
// Set through set_retry_hooks and read by retrying; hooks_mutex guards it, since both may run on
// different threads.
RetryHooks installed_hooks;

constexpr int kAttempts = 6;
constexpr double kStepSeconds = 0.025;

// A scanner or indexer that holds a file makes opens fail with a sharing or
// lock violation, and renames or deletes with "access denied".
bool held_by_another(DWORD err) {
    // ERROR_ACCESS_DENIED is also what a plain lack of permission returns, so such a failure goes
    // through every retry and its waits before the error is returned.
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
           err == ERROR_ACCESS_DENIED;
}

std::string utf8_of(std::wstring_view text) {
    // The first call measures the output and the second fills it; if the measuring call fails, n
    // is 0 and the result is an empty string.
    if (text.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// Runs `attempt` (0 on success, else the system's error) again while another
// program holds the file: a scanner or indexer lets go within moments. The
// wait grows by 25 ms per try, about half a second in all.
template <typename Attempt>
DWORD retrying(const char* what, const std::wstring& path, Attempt&& attempt) {
    // After attempts 1 to 5 the waits are 25, 50, 75, 100 and 125 ms, 375 ms in all; the error of
    // attempt 6 is returned whatever it is.
    for (int i = 1;; ++i) {
        const DWORD err = attempt();
        if (!held_by_another(err) || i >= kAttempts) return err;
        RetryHooks hooks;
        {
            std::lock_guard lock(hooks_mutex);
            // The hooks are copied under the lock and called after it is released, so a slow log
            // or sleep callback never blocks set_retry_hooks, and a change made meanwhile affects
            // only later retries.
            hooks = installed_hooks;
        }
        const double delay = kStepSeconds * i;
        if (hooks.log)
            hooks.log(std::string(what) + ": " + utf8_of(path) + " is in use; retry " +
                      std::to_string(i) + " after " +
                      std::to_string(static_cast<int>(delay * 1000)) + " ms");
        // A sleep hook replaces the real wait, so tests can run the retry loop without pausing.
        if (hooks.sleep)
            hooks.sleep(delay);
        else
            ::Sleep(static_cast<DWORD>(delay * 1000));
    }
}

HANDLE open_handle(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags, DWORD& err) {
    HANDLE h = INVALID_HANDLE_VALUE;
    // `h` keeps the handle from the last attempt only; failed attempts leave INVALID_HANDLE_VALUE
    // and hold nothing open.
    err = retrying("open", path, [&]() -> DWORD {
        h = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    });
    return h;
}

// Letting others read, write, rename and delete while this process holds a handle keeps a scanner
// or another reader from being locked out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_name_link(DWORD attributes, DWORD reparse_tag) {
    // Only links and junctions lead elsewhere; other reparse points (cloud
    // placeholders, deduplicated files) are ordinary files and folders.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Only the attribute bits decide: a reparse point is not recognised here, so callers find links
// through is_name_link first.
Kind kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::other;
    return Kind::regular;
}

void fill(const BY_HANDLE_FILE_INFORMATION& info, Facts& out) {
    out.kind = kind_of(info.dwFileAttributes);
    out.size = join(info.nFileSizeHigh, info.nFileSizeLow);
    out.mtime_ns = to_unix_ns(info.ftLastWriteTime);
}

// A handle to a pipe or character device reports Kind::other with size and time 0, since its size
// and times describe no file contents.
std::error_code handle_facts(HANDLE h, Facts& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return last_error();
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        out = Facts{Kind::other, 0, 0};
        return {};
    }
    fill(info, out);
    return {};
}

// Clears the read-only attribute so that the file can be replaced or
// removed, as POSIX allows in a folder the user may write to.
bool clear_read_only(const std::wstring& path) {
    // It returns false when the file is not read-only or cannot be read, so the caller keeps the
    // first ERROR_ACCESS_DENIED rather than retrying the operation a second time.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    return ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace

// Codes in the generic category are mapped by errc, codes in the system category by Windows code,
// and any other category is Fault::other, so both kinds of code reach the same faults.
Fault classify(const std::error_code& ec) {
    if (!ec) return Fault::none;
    if (ec.category() == std::generic_category()) {
        switch (static_cast<std::errc>(ec.value())) {
            case std::errc::no_space_on_device:
            case std::errc::file_too_large:
                return Fault::disk_full;
            case std::errc::permission_denied:
            case std::errc::operation_not_permitted:
            case std::errc::read_only_file_system:
            case std::errc::device_or_resource_busy:
            case std::errc::text_file_busy:
                return Fault::access_denied;
            case std::errc::no_such_file_or_directory:
            case std::errc::not_a_directory:
                return Fault::not_found;
            case std::errc::file_exists:
            case std::errc::directory_not_empty:
                return Fault::already_exists;
            case std::errc::illegal_byte_sequence:
            case std::errc::invalid_argument:
                return Fault::bad_name;
            case std::errc::filename_too_long:
                return Fault::name_too_long;
            default:
                return Fault::other;
        }
    }
    // ERROR_SHARING_VIOLATION and ERROR_LOCK_VIOLATION land in access_denied, so a file still held
    // after every retry is reported like a permission refusal.
    if (ec.category() != std::system_category()) return Fault::other;
    switch (static_cast<DWORD>(ec.value())) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_QUOTA_EXCEEDED:
        case ERROR_FILE_TOO_LARGE:
            return Fault::disk_full;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_DRIVE_LOCKED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return Fault::access_denied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return Fault::not_found;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
        case ERROR_DIR_NOT_EMPTY:
            return Fault::already_exists;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        // ERROR_DIRECTORY, which create_folders returns when a file stands where a folder is
        // wanted, counts as a bad name.
        case ERROR_DIRECTORY:
            return Fault::bad_name;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return Fault::name_too_long;
        default:
            return Fault::other;
    }
}

std::string error_message(const std::error_code& ec) {
    // Errors outside the system category use the library's own text; only Windows codes are
    // formatted by FormatMessageW.
    if (ec.category() != std::system_category()) return ec.message();
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // An unknown code yields no message, and then the number alone is shown.
    if (n == 0 || !text) return "Windows error " + std::to_string(ec.value());
    std::wstring_view view(text, n);
    // The system text ends in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied", which the caller can embed in a sentence.
    while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L' ' ||
                             view.back() == L'.'))
        view.remove_suffix(1);
    std::string out = utf8_of(view);
    ::LocalFree(text);
    return out;
}

std::error_code examine(const Path& path, Facts& out, bool follow_links) {
    // `out` is reset first, so a failure or a link that is not followed leaves a size of 0.
    out = Facts{};
    DWORD err = 0;
    const std::wstring p = os_path(path, err);
    if (err) return win_error(err);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return last_error();
    // GetFileAttributesExW gives no reparse tag, so FindFirstFileW is asked for it; when that
    // fails the tag stays 0 and the entry is treated as an ordinary file or folder.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        DWORD tag = 0;
        WIN32_FIND_DATAW find{};
        HANDLE h = ::FindFirstFileW(p.c_str(), &find);
        if (h != INVALID_HANDLE_VALUE) {
            tag = find.dwReserved0;
            ::FindClose(h);
        }
        if (is_name_link(data.dwFileAttributes, tag)) {
            // Without following, only the link itself is described, with its own write time and no
            // size.
            if (!follow_links) {
                out.kind = Kind::link;
                out.mtime_ns = to_unix_ns(data.ftLastWriteTime);
                return {};
            }
            // CreateFileW without FILE_FLAG_OPEN_REPARSE_POINT opens the link's target; backup
            // semantics are what let a folder be opened at all, and access 0 asks only for its
            // attributes.
            HANDLE target =
                open_handle(p, 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, err);
            if (target == INVALID_HANDLE_VALUE) return win_error(err);
            const std::error_code ec = handle_facts(target, out);
            ::CloseHandle(target);
            return ec;
        }
    }
    out.kind = kind_of(data.dwFileAttributes);
    // A folder's size field carries no contents, so only regular files report a size.
    out.size = out.kind == Kind::regular ? join(data.nFileSizeHigh, data.nFileSizeLow) : 0;
    out.mtime_ns = to_unix_ns(data.ftLastWriteTime);
    return {};
}

// --- File --------------------------------------------------------------------------

File::~File() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

// The moved-from File is left at -1, so its destructor closes nothing.
File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    // The current handle is closed before taking the other's, so assigning an open File never
    // leaks it.
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Folder::~Folder() = default;
Folder::Folder(Folder&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}
Folder& Folder::operator=(Folder&& other) noexcept {
    // A Folder holds no system handle, so overwriting its fields releases nothing.
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
    return *this;
}

Folder Folder::open(const Path& path, std::error_code& ec) {
    // Windows opens a file by its whole path in any case: the folder is
    // only remembered, and a missing one shows when a file is opened in it.
    ec.clear();
    Folder folder;
    folder.path_ = path;
    // 0 marks the Folder as opened; is_open tests handle_ >= 0, so -1 means not opened.
    folder.handle_ = 0;
    return folder;
}

bool Folder::is_open() const {
    return handle_ >= 0;
}

File Folder::open_file(NativeView name, std::error_code& ec) const {
    // The file is opened for reading by joining the remembered folder path with `name`, so it goes
    // through every check File::open makes.
    return File::open(path_ / Path(std::wstring(name)), File::Mode::read, ec);
}

File File::open(const Path& path, Mode mode, std::error_code& ec) {
    ec.clear();
    File file;
    // An injected fault for the open step is returned before any system call, with `file` still
    // closed.
    if ((ec = detail::injected(Op::open))) return file;
    DWORD err = 0;
    const std::wstring p = os_path(path, err);
    if (err) {
        ec = win_error(err);
        return file;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (mode) {
        case Mode::read:
            // A read shares all access, so a reader never keeps others from saving or deleting;
            // the sequential-scan flag suits reads from start to end.
            h = open_handle(p, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            err);
            break;
        case Mode::create_new:
            // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is already taken, which
            // classify reports as already_exists.
            h = open_handle(p, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            err);
            break;
        case Mode::create_or_truncate:
            // CREATE_ALWAYS empties an existing file; for both write modes only reading is shared,
            // so no other program can write to or remove the file while it is open.
            h = open_handle(p, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            err);
            break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        ec = win_error(err);
        return file;
    }
    file.handle_ = reinterpret_cast<std::intptr_t>(h);
    // A named pipe or a device opens like a file (a pipe without a free
    // instance is refused at once), but a read of one may wait for ever.
    // What was opened counts, not what the name showed before.
    if (mode == Mode::read && ::GetFileType(h) != FILE_TYPE_DISK) {
        ec = not_a_plain_file();
        // Assigning an empty File closes the handle just stored through the move assignment.
        file = File();
    }
    return file;
}

bool File::is_open() const {
    return handle_ != -1;
}

std::size_t File::read(void* buffer, std::size_t size, std::error_code& ec) {
    ec.clear();
    if ((ec = detail::injected(Op::read))) return 0;
    DWORD got = 0;
    // One call reads at most 1 GiB, which keeps the count inside a DWORD; the caller reads again
    // for more, and a return of 0 with no error means end of file.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
    if (!::ReadFile(as_handle(handle_), buffer, want, &got, nullptr)) {
        ec = last_error();
        return 0;
    }
    return got;
}

std::error_code File::write_all(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (std::error_code ec = detail::injected(Op::write)) return ec;
        DWORD done = 0;
        // Writes go in pieces of at most 1 GiB, each advancing by what WriteFile reports, so a
        // partial write is continued and not repeated.
        const DWORD step = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
        if (!::WriteFile(as_handle(handle_), p, step, &done, nullptr)) return last_error();
        p += done;
        size -= done;
    }
    return {};
}

std::error_code File::sync() {
    if (std::error_code ec = detail::injected(Op::sync)) return ec;
    if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
    return {};
}

std::error_code File::facts(Facts& out) const {
    return handle_facts(as_handle(handle_), out);
}

std::error_code File::close() {
    // The handle is read before the check, but it is used only when handle_ was not -1.
    HANDLE h = as_handle(handle_);
    if (handle_ == -1) return {};
    // handle_ is set to -1 before closing, so a second close, or the destructor, never closes the
    // same handle again.
    handle_ = -1;
    std::error_code injected = detail::injected(Op::close);
    // An injected fault is reported even if CloseHandle worked, and takes the place of a real
    // close error.
    if (!::CloseHandle(h) && !injected) return last_error();
    return injected;
}

// --- whole-file operations -----------------------------------------------------

std::error_code replace_file(const Path& from, const Path& to) {
    // Both paths are checked before anything moves, so a refused destination leaves the source
    // where it was.
    if (std::error_code ec = detail::injected(Op::rename)) return ec;
    DWORD err = 0;
    const std::wstring src = os_path(from, err);
    if (err) return win_error(err);
    const std::wstring dst = os_path(to, err);
    if (err) return win_error(err);
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk; REPLACE_EXISTING
    // swaps out an existing destination in one step.
    const auto move = [&]() -> BOOL {
        return ::MoveFileExW(src.c_str(), dst.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    };
    err = retrying("replace", dst, [&]() -> DWORD {
        if (move()) return 0;
        const DWORD e = ::GetLastError();
        // A read-only destination also gives ERROR_ACCESS_DENIED; its flag is cleared and the move
        // tried once more within the same attempt, so a file that is still held falls back to the
        // retry loop.
        if (e != ERROR_ACCESS_DENIED || !clear_read_only(dst)) return e;
        return move() ? 0 : ::GetLastError();
    });
    return err ? win_error(err) : std::error_code{};
}

std::error_code rename_no_replace(const Path& from, const Path& to) {
    if (std::error_code ec = detail::injected(Op::rename)) return ec;
    DWORD err = 0;
    const std::wstring src = os_path(from, err);
    if (err) return win_error(err);
    const std::wstring dst = os_path(to, err);
    if (err) return win_error(err);
    // Without MOVEFILE_REPLACE_EXISTING, an existing destination fails with ERROR_ALREADY_EXISTS,
    // and read-only is never cleared here, since nothing is to be replaced.
    err = retrying("rename", dst, [&]() -> DWORD {
        return ::MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_WRITE_THROUGH) ? 0
                                                                               : ::GetLastError();
    });
    return err ? win_error(err) : std::error_code{};
}

std::error_code copy_keeping_times(const Path& from, const Path& to) {
    std::error_code ec;
    File in = File::open(from, File::Mode::read, ec);
    if (ec) return ec;
    BY_HANDLE_FILE_INFORMATION info{};
    // The source's times and attributes are read before the target is created, so they describe
    // the original even if it changes during the copy.
    if (!::GetFileInformationByHandle(as_handle(in.native_handle()), &info)) return last_error();
    // create_new refuses an existing target; that early return comes before the removal below, so
    // an existing file at `to` is never deleted.
    File out = File::open(to, File::Mode::create_new, ec);
    if (ec) return ec;
    const auto steps = [&]() -> std::error_code {
        if (std::error_code err = detail::injected(Op::copy)) return err;
        // Copying goes in 1 MiB pieces until a read returns 0 bytes.
        constexpr std::size_t kChunk = std::size_t{1} << 20;
        std::string buffer(kChunk, '\0');
        for (;;) {
            std::error_code err;
            const std::size_t n = in.read(buffer.data(), kChunk, err);
            if (err) return err;
            if (n == 0) break;
            if ((err = out.write_all(buffer.data(), n))) return err;
        }
        if (std::error_code err = detail::injected(Op::set_times)) return err;
        // Set last, after the data: a later write would move the time on.
        if (!::SetFileTime(as_handle(out.native_handle()), &info.ftCreationTime,
                           &info.ftLastAccessTime, &info.ftLastWriteTime))
            return last_error();
        // The target is closed here, before its attributes are set, so a read-only flag is never
        // applied to a file still open for writing.
        return out.close();
    };
    ec = steps();
    if (!ec) {
        DWORD err = 0;
        const std::wstring dst = os_path(to, err);
        constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD attributes = info.dwFileAttributes & kKept;
        // Only the listed attribute bits carry over; when none of them is set,
        // FILE_ATTRIBUTE_NORMAL stands for "no attributes".
        if (!::SetFileAttributesW(dst.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
            ec = last_error();
    }
    if (ec) {
        // Half a copy is never left behind under the new name.
        out = File();
        remove_file(to);
    }
    return ec;
}

std::error_code sync_file(const Path& path) {
    Facts facts;
    // An error from examine is not returned here; the open below then reports it.
    if (!examine(path, facts) && facts.kind == Kind::folder)
        return {};  // Windows has no flush for a folder's entries
    if (std::error_code ec = detail::injected(Op::open)) return ec;
    DWORD err = 0;
    const std::wstring p = os_path(path, err);
    if (err) return win_error(err);
    // FlushFileBuffers needs a handle opened for writing, even though nothing is written.
    HANDLE h = open_handle(p, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, err);
    if (h == INVALID_HANDLE_VALUE) return win_error(err);
    std::error_code ec = detail::injected(Op::sync);
    if (!ec && !::FlushFileBuffers(h)) ec = last_error();
    ::CloseHandle(h);
    return ec;
}

std::error_code free_space(const Path& folder, std::uint64_t& out) {
    out = 0;
    if (std::error_code ec = detail::injected(Op::free_space)) return ec;
    DWORD err = 0;
    std::wstring p = os_path(folder, err);
    if (err) return win_error(err);
    // GetDiskFreeSpaceExW wants a folder named with a trailing backslash.
    if (!p.empty() && p.back() != L'\\') p.push_back(L'\\');
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) return last_error();
    // This is the space available to this user, which a disk quota can make smaller than the
    // volume's free space.
    out = available.QuadPart;
    return {};
}

std::error_code remove_file(const Path& path) {
    if (std::error_code ec = detail::injected(Op::remove)) return ec;
    DWORD err = 0;
    const std::wstring p = os_path(path, err);
    if (err) return win_error(err);
    err = retrying("remove", p, [&]() -> DWORD {
        if (::DeleteFileW(p.c_str())) return 0;
        const DWORD e = ::GetLastError();
        // As in replace_file, a read-only file is made writable and deleted once more within the
        // same attempt.
        if (e != ERROR_ACCESS_DENIED || !clear_read_only(p)) return e;
        return ::DeleteFileW(p.c_str()) ? 0 : ::GetLastError();
    });
    return err ? win_error(err) : std::error_code{};
}

std::error_code create_folders(const Path& path) {
    if (std::error_code ec = detail::injected(Op::create_folder)) return ec;
    DWORD err = 0;
    const std::wstring p = os_path(path, err);
    if (err) return win_error(err);
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // An existing folder counts as success, so calling this again is harmless; a file by that
        // name gives ERROR_DIRECTORY.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
        return win_error(ERROR_DIRECTORY);
    }
    const Path parent = path.parent_path();
    // The recursion stops at the root, since "C:\" has an empty relative path: for "C:\a\b\c" with
    // only "C:\a" present, "b" is made first, then "c".
    if (!parent.empty() && parent != path && parent.relative_path() != Path()) {
        Facts facts;
        if (examine(parent, facts) || facts.kind != Kind::folder)
            if (std::error_code ec = create_folders(parent)) return ec;
    }
    if (!::CreateDirectoryW(p.c_str(), nullptr)) {
        err = ::GetLastError();
        // ERROR_ALREADY_EXISTS can mean another process created the name between the test above
        // and this call; that is accepted only when the name is now a folder.
        if (err != ERROR_ALREADY_EXISTS) return win_error(err);
        const DWORD now = ::GetFileAttributesW(p.c_str());
        if (now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_DIRECTORY))
            return win_error(ERROR_DIRECTORY);
    }
    return {};
}

// --- listing -------------------------------------------------------------------

namespace {

// Lets resolve_entry reach the folder and the current find data behind an Entry; both pointers
// live on list_folder's stack and are valid only during a visit.
struct ListContext {
    const Path* folder;
    const WIN32_FIND_DATAW* data;
};

// For anything other than a link, the find data already hold the facts; a link is examined by its
// full path and followed, and true means that worked.
bool resolve_entry(const Entry& entry, Facts& out) {
    const auto* ctx = static_cast<const ListContext*>(entry.context_);
    if (entry.kind() != Kind::link) {
        out.kind = kind_of(ctx->data->dwFileAttributes);
        out.size =
            out.kind == Kind::regular ? join(ctx->data->nFileSizeHigh, ctx->data->nFileSizeLow) : 0;
        out.mtime_ns = to_unix_ns(ctx->data->ftLastWriteTime);
        return true;
    }
    return !examine(*ctx->folder / Path(std::wstring(entry.name())), out, true);
}

}  // namespace

std::error_code list_folder(const Path& folder, const std::function<bool(const Entry&)>& visit,
                            ListOptions options) {
    if (options.opened) *options.opened = false;
    if (std::error_code ec = detail::injected(Op::list)) return ec;
    // With refuse_link set, a folder that is itself a link or junction fails with
    // ERROR_CANT_RESOLVE_FILENAME before listing starts.
    if (options.refuse_link) {
        Facts facts;
        if (std::error_code ec = examine(folder, facts, false)) return ec;
        if (facts.kind == Kind::link) return win_error(ERROR_CANT_RESOLVE_FILENAME);
    }
    DWORD err = 0;
    std::wstring pattern = os_path(folder, err);
    if (err) return win_error(err);
    if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
    // FindFirstFileExW takes a pattern, so "C:\proj" becomes "C:\proj\*".
    pattern.push_back(L'*');
    WIN32_FIND_DATAW data{};
    HANDLE h = INVALID_HANDLE_VALUE;
    err = retrying("list", pattern, [&]() -> DWORD {
        // FindExInfoBasic skips short names and LARGE_FETCH asks for bigger batches; the open is
        // retried while the folder is held by another program.
        h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                               nullptr, FIND_FIRST_EX_LARGE_FETCH);
        return h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
    });
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has no entries at all.
        return err == ERROR_FILE_NOT_FOUND ? std::error_code{} : win_error(err);
    }
    // FindClose runs on every return below, including when visit stops the listing early.
    struct Closer {
        HANDLE h;
        ~Closer() { ::FindClose(h); }
    } closer{h};
    if (options.opened) *options.opened = true;
    ListContext ctx{&folder, &data};
    Entry entry;
    entry.context_ = &ctx;
    entry.resolve_ = &resolve_entry;
    do {
        const wchar_t* name = data.cFileName;
        // "." and ".." are skipped, so visit sees only real entries.
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
        // The name points into `data`, which FindNextFileW overwrites, so visit must copy it to
        // keep it.
        entry.name_ = NativeView(name);
        // In find data, dwReserved0 holds the reparse tag, so a link is recognised without an
        // extra call.
        entry.kind_ = is_name_link(data.dwFileAttributes, data.dwReserved0)
                          ? Kind::link
                          : kind_of(data.dwFileAttributes);
        if (!visit(entry)) return {};
    } while (::FindNextFileW(h, &data));
    // The loop ends when FindNextFileW fails; ERROR_NO_MORE_FILES is the normal end, and any other
    // code is a failed listing.
    err = ::GetLastError();
    return err == ERROR_NO_MORE_FILES ? std::error_code{} : win_error(err);
}

Path user_folder(UserFolder) {
    // The argument is not read: every request returns the user's profile folder.
    const KNOWNFOLDERID& id = FOLDERID_Profile;
    wchar_t* found = nullptr;
    Path out;
    // KF_FLAG_DONT_VERIFY returns the path without checking that it exists; on failure the result
    // is an empty Path.
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &found)) && found)
        out = Path(std::wstring(found));
    ::CoTaskMemFree(found);
    return out;
}

Path running_program() {
    // GetModuleFileNameW truncates silently, so grow the buffer until the
    // whole name fits (long-path installs exceed MAX_PATH).
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        // A result equal to the buffer size means the name was cut short, so only a shorter one is
        // complete.
        if (n < name.size()) {
            name.resize(n);
            return Path(name);
        }
        // The buffer grows 260, 520, ... 16640, 33280; still too short at 33280, the call gives up
        // with an empty Path.
        if (name.size() >= 32768) return {};
        name.resize(name.size() * 2);
    }
}

void set_retry_hooks(RetryHooks hooks) {
    // Later retries in any thread use these hooks; calls already waiting keep the copy they took.
    std::lock_guard lock(hooks_mutex);
    installed_hooks = std::move(hooks);
}

// --- several names, one folder flush ------------------------------------------

std::error_code sync_folder(const Path& folder) {
    if (std::error_code ec = detail::injected(Op::sync)) return ec;
    DWORD err = 0;
    // The folder's own path is checked and prefixed like any file path.
    const std::wstring p = os_path(folder, err);
    if (err) return win_error(err);
    // A folder opens only for backup semantics; flushing it writes out the
    // volume's metadata log up to now, which holds the folder's new names.
    HANDLE h = open_handle(p, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, err);
    if (h == INVALID_HANDLE_VALUE) {
        // Opening a folder for writing is refused on some volumes (and to
        // users without the right); a later write-through rename flushes the
        // same log.
        return err == ERROR_ACCESS_DENIED ? std::error_code{} : win_error(err);
    }
    std::error_code ec;
    // Some file systems do not support a flush on a folder and report ERROR_INVALID_FUNCTION; that
    // and a refusal count as success.
    if (!::FlushFileBuffers(h)) {
        const DWORD e = ::GetLastError();
        if (e != ERROR_INVALID_FUNCTION && e != ERROR_ACCESS_DENIED) ec = win_error(e);
    }
    ::CloseHandle(h);
    return ec;
}

std::error_code replace_file_unflushed(const Path& from, const Path& to) {
    if (std::error_code ec = detail::injected(Op::rename)) return ec;
    DWORD err = 0;
    const std::wstring src = os_path(from, err);
    if (err) return win_error(err);
    const std::wstring dst = os_path(to, err);
    if (err) return win_error(err);
    const auto move = [&]() -> BOOL {
        // Without MOVEFILE_WRITE_THROUGH the rename can return before it is on disk; a sync_folder
        // on the destination's folder after several such renames flushes them in one go.
        return ::MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING);
    };
    err = retrying("replace", dst, [&]() -> DWORD {
        if (move()) return 0;
        const DWORD e = ::GetLastError();
        // A read-only destination is handled exactly as in replace_file.
        if (e != ERROR_ACCESS_DENIED || !clear_read_only(dst)) return e;
        return move() ? 0 : ::GetLastError();
    });
    return err ? win_error(err) : std::error_code{};
}

}  // namespace nolu::fsys
