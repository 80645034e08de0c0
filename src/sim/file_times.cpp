/*
 * Sets and reads file times to the nanosecond. On Windows, set_file_time opens the file and writes
 * 100 ns FILETIME ticks. Elsewhere it calls utimensat, which can also stamp a link itself.
 * file_time_ns reads the modification time back through fsys::examine.
 */
#include "sim/file_times.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <stdexcept>

#include "file_system.h"

namespace nolu::sim {

void set_file_time(const std::filesystem::path& path, std::int64_t sec, long nsec, bool follow) {
#ifdef _WIN32
    (void)follow;  // links cannot be made in the tests there
    // std::filesystem sets whole seconds only here; the system keeps 100 ns.
    const std::int64_t ticks = (sec * 1000000000LL + nsec) / 100 + 116444736000000000LL;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    HANDLE h = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The access and write times both get the same value.
    const bool ok = h != INVALID_HANDLE_VALUE && ::SetFileTime(h, nullptr, &ft, &ft);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot set the times of a file");
#else
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    // With follow false, the link itself is stamped, not its target.
    if (::utimensat(AT_FDCWD, path.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the times of " + path.string());
#endif
}

std::int64_t file_time_ns(const std::filesystem::path& path) {
    fsys::Facts facts;
    // A true result from examine counts as failure.
    if (fsys::examine(path, facts)) throw std::runtime_error("cannot examine a file");
    return facts.mtime_ns;
}

}  // namespace nolu::sim
