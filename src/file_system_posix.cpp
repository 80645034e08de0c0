// The file-system layer on POSIX systems (Linux). The only file of the
// program, with file_system_win32.cpp, that includes the system's file
// headers.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "file_system.h"

namespace nolu::fsys {

namespace {

using testing::Op;

// The code goes into std::system_category, which classify() accepts, so an error built here is
// sorted by its errno number alone.
std::error_code os_error(int err) {
    return {err, std::system_category()};
}
// Reads errno as it stands, so it must come straight after the failing system call, before any
// other call can overwrite errno.
std::error_code last_error() {
    return os_error(errno);
}

int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Whole seconds times 10^9 plus the nanosecond part: 2 s and 5 ns gives 2000000005.
std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A pipe, socket or device is Kind::other; Kind::link only appears when the caller asked not to
// follow links (lstat, or fstatat with AT_SYMLINK_NOFOLLOW).
Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Kind::regular;
    if (S_ISDIR(mode)) return Kind::folder;
    if (S_ISLNK(mode)) return Kind::link;
    return Kind::other;
}

void fill(const struct stat& st, Facts& out) {
    out.kind = kind_of(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime_ns = mtime_ns_of(st);
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    // -1 means no descriptor; the destructor closes silently, so a caller that needs the delayed
    // write error uses close_checked().
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports a delayed write error (some file systems only
    // say "disk full" here).
    std::error_code close_checked() {
        // fd_ is cleared before the close, so the destructor never closes the same number a second
        // time, even when close reports an error.
        const int fd = fd_;
        fd_ = -1;
        // The real close always runs; an injected error takes the place of any real one, and with
        // none injected a real failure is reported.
        std::error_code injected = detail::injected(Op::close);
        if (::close(fd) != 0 && !injected) return last_error();
        return injected;
    }

  private:
    int fd_;
};

// Op::open is counted first, and an injected error returns -1 before the system is asked;
// O_CLOEXEC keeps the descriptor out of programs started later, and EINTR retries the open.
int open_counted(const Path& path, int flags, mode_t mode, std::error_code& ec) {
    if ((ec = detail::injected(Op::open))) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ec = last_error();
    return fd;
}

// Loops over partial writes, counting one Op::write per pass: a plan with nth = 2 fails the second
// chunk of a write the system took in two parts. EINTR retries without moving the pointer, and
// that retry counts again.
std::error_code write_counted(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        if (std::error_code ec = detail::injected(Op::write)) return ec;
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// One Op::sync per call, then fsync of the file's data and metadata.
std::error_code sync_counted(int fd) {
    if (std::error_code ec = detail::injected(Op::sync)) return ec;
    if (::fsync(fd) != 0) return last_error();
    return {};
}

// Flushes the folder that holds `path`, so that a rename into it is on the
// disk. Best effort: some file systems cannot flush a folder, and the file
// itself is safe already.
void sync_parent(const Path& path) {
    // A bare name such as "a.txt" has no parent, so the current folder "." is flushed.
    const Path parent = path.has_parent_path() ? path.parent_path() : Path(".");
    // Every failure here is ignored: the rename has already happened, and only its durability is
    // at stake.
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The errno values after which copy_bytes stops using copy_file_range and tries the next method
// instead of failing: another device, no support, or a file type the call refuses.
bool copy_fallback_needed(int err) {
    return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF ||
           err == ETXTBSY;
}

// Moves every remaining byte of `in` to `out`. Prefers copy_file_range
// (reflink or in-kernel copy), then sendfile, then plain reads and writes.
std::error_code copy_bytes(int in, int out) {
    // At most 1 GiB per call; the loop goes on until a call copies 0 bytes, the end of `in`.
    constexpr size_t kStep = size_t{1} << 30;
    bool kernel = true;
    while (kernel) {
        std::error_code ec = detail::injected(Op::copy);
        ssize_t n = -1;
        // An injected copy error is put into errno, so it passes through the same choice as a real
        // one: EXDEV falls back to sendfile, ENOSPC is reported.
        if (ec) {
            errno = ec.value();
        } else {
            n = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
        }
        // Null offsets make each call advance both files' positions, so the next call carries on
        // where this one stopped.
        if (n > 0) continue;
        // End of input: an empty source returns here on the first call.
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (!copy_fallback_needed(errno)) return last_error();
        kernel = false;
    }
    bool use_sendfile = true;
    while (use_sendfile) {
        // sendfile is not counted by the injector; it resumes from the positions copy_file_range
        // left, as both move the files' own offsets.
        ssize_t n = ::sendfile(out, in, nullptr, kStep);
        if (n > 0) continue;
        if (n == 0) return {};
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) return last_error();
        use_sendfile = false;
    }
    // The last way: 1 MiB on the heap, read then written through write_counted, which finishes
    // partial writes.
    constexpr size_t kBuf = size_t{1} << 20;
    std::unique_ptr<char[]> buffer(new char[kBuf]);
    for (;;) {
        // Each read is counted as Op::read, so a read fault can hit a copy that reached this step.
        if (std::error_code ec = detail::injected(Op::read)) return ec;
        ssize_t n = ::read(in, buffer.get(), kBuf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) return {};
        if (std::error_code ec = write_counted(out, buffer.get(), static_cast<size_t>(n)))
            return ec;
    }
}

}  // namespace

Fault classify(const std::error_code& ec) {
    if (!ec) return Fault::none;
    // Errors of other categories, such as not_a_plain_file() in "nolu.fsys", are Fault::other.
    if (ec.category() != std::system_category() && ec.category() != std::generic_category())
        return Fault::other;
    switch (ec.value()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Fault::disk_full;
        case EACCES:
        case EPERM:
        case EROFS:
        // EBUSY and ETXTBSY count as denied, matching the header's rule that "in use" is access
        // denied.
        case EBUSY:
        case ETXTBSY:
            return Fault::access_denied;
        case ENOENT:
        case ENOTDIR:
            return Fault::not_found;
        case EEXIST:
        // ENOTEMPTY is what renaming a folder over a non-empty folder gives: the target name is
        // taken.
        case ENOTEMPTY:
            return Fault::already_exists;
        case EILSEQ:
            return Fault::bad_name;
        case ENAMETOOLONG:
            return Fault::name_too_long;
        default:
            return Fault::other;
    }
}

std::string error_message(const std::error_code& ec) {
    return ec.message();
}

// With follow_links false, lstat reports a link as itself. Any failure, not only a missing path,
// resets `out` to Facts{}, which is Kind::missing.
std::error_code examine(const Path& path, Facts& out, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        out = Facts{};
        return last_error();
    }
    fill(st, out);
    return {};
}

// --- File --------------------------------------------------------------------------

File::~File() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

// Self-move is a no-op; otherwise the descriptor held until now is closed without reporting errors
// before the other's is taken.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(fd_of(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// Read is the default; create_new adds O_EXCL so an existing name fails with EEXIST, and
// create_or_truncate empties an existing file.
File File::open(const Path& path, Mode mode, std::error_code& ec) {
    ec.clear();
    int flags = O_RDONLY;
    if (mode == Mode::create_new) flags = O_WRONLY | O_CREAT | O_EXCL;
    if (mode == Mode::create_or_truncate) flags = O_WRONLY | O_CREAT | O_TRUNC;
    // Without O_NONBLOCK, opening a pipe waits until some program opens its
    // other end: for ever, when none does. That holds for the temporary
    // file a write goes through as much as for a file read.
    flags |= O_NONBLOCK;
    File file;
    // New files get 0644, reduced by the process's umask.
    const int fd = open_counted(path, flags, 0644, ec);
    if (fd < 0) {
        // A pipe without a reader refuses a writer with ENXIO.
        if (ec == std::errc::no_such_device_or_address) ec = not_a_plain_file();
        return file;
    }
    file.handle_ = fd;
    {
        // What was opened, not what the name showed a moment before: the
        // name may have been swapped in between.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ec = last_error();
            // Assigning an empty File closes the descriptor; the caller gets is_open() false
            // together with ec.
            file = File();
            return file;
        }
        if (!S_ISREG(st.st_mode)) {
            ec = not_a_plain_file();
            file = File();
            return file;
        }
        // Reads and writes of a plain file never wait anyway; the flag goes
        // so that nothing later takes a short read for the end of the file.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // A read-ahead hint only; its result, like that of the fcntl above, is not checked.
        if (mode == Mode::read) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return file;
}

Folder::~Folder() {
    if (handle_ >= 0) ::close(fd_of(handle_));
}

Folder::Folder(Folder&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(fd_of(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// O_DIRECTORY makes a path that is not a folder fail with ENOTDIR; only the descriptor is kept,
// path_ stays empty on POSIX.
Folder Folder::open(const Path& path, std::error_code& ec) {
    ec.clear();
    Folder folder;
    const int fd = open_counted(path, O_RDONLY | O_DIRECTORY, 0, ec);
    if (fd >= 0) folder.handle_ = fd;
    return folder;
}

bool Folder::is_open() const {
    return handle_ >= 0;
}

// Counts Op::open like File::open. The view need not end in NUL, so it is copied into a
// std::string for openat.
File Folder::open_file(NativeView name, std::error_code& ec) const {
    ec.clear();
    File file;
    if ((ec = detail::injected(Op::open))) return file;
    const std::string terminated(name);
    int fd;
    do {
        // As File::open: never waiting for a pipe's writer. A plain file
        // reads the same with the flag, so it stays: one call less per file.
        fd = ::openat(fd_of(handle_), terminated.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec = last_error();
        return file;
    }
    file.handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ec = last_error();
        // Returning an empty File lets the local `file` close the descriptor as it goes out of
        // scope.
        return File();
    }
    if (!S_ISREG(st.st_mode)) {
        ec = not_a_plain_file();
        return File();
    }
    return file;
}

bool File::is_open() const {
    return handle_ >= 0;
}

// One injected check per call, not per EINTR retry. A plain file may still give fewer bytes than
// asked; only 0 means the end.
std::size_t File::read(void* buffer, std::size_t size, std::error_code& ec) {
    ec.clear();
    if ((ec = detail::injected(Op::read))) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        ec = last_error();
        return 0;
    }
}

std::error_code File::write_all(const void* data, std::size_t size) {
    return write_counted(fd_of(handle_), data, size);
}

std::error_code File::sync() {
    return sync_counted(fd_of(handle_));
}

std::error_code File::facts(Facts& out) const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return last_error();
    fill(st, out);
    return {};
}

// Closing a File that is not open answers no error and counts no Op::close, because it returns
// before the injector is asked.
std::error_code File::close() {
    const int fd = fd_of(handle_);
    handle_ = -1;
    if (fd < 0) return {};
    // The descriptor is released whatever happens; an injected failure only
    // changes what is reported.
    std::error_code injected = detail::injected(Op::close);
    if (::close(fd) != 0 && !injected) return last_error();
    return injected;
}

// --- whole-file operations -----------------------------------------------------

std::error_code replace_file(const Path& from, const Path& to) {
    // rename replaces `to` in one step only within one file system; across file systems it fails
    // with EXDEV, which classify() calls other.
    if (std::error_code ec = detail::injected(Op::rename)) return ec;
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    sync_parent(to);
    return {};
}

// renameat2 with RENAME_NOREPLACE refuses an existing `to` with EEXIST (Fault::already_exists) in
// one step.
std::error_code rename_no_replace(const Path& from, const Path& to) {
    if (std::error_code ec = detail::injected(Op::rename)) return ec;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_parent(to);
        return {};
    }
    // Only "flag not supported" answers go on to the fallbacks; EEXIST and every other error are
    // reported here.
    if (errno != EINVAL && errno != ENOSYS) return last_error();
    // A file system without RENAME_NOREPLACE: a hard link refuses an
    // existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        // After link succeeds both names lead to the file; the unlink of `from` above leaves only
        // the new one.
        sync_parent(to);
        return {};
    }
    // A folder cannot be hard-linked (EPERM), so folders on such a file system reach this last
    // step: any entry already at `to`, even a dangling link, gives EEXIST.
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return last_error();
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return os_error(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    sync_parent(to);
    return {};
}

// `st` comes from the open descriptor, not the name. The copy is created with 0600 and O_EXCL, so
// an existing `to` is an error, and it gets the source's permission bits only at the end.
std::error_code copy_keeping_times(const Path& from, const Path& to) {
    std::error_code ec;
    Fd in(open_counted(from, O_RDONLY, 0, ec));
    if (ec) return ec;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return last_error();
    Fd out(open_counted(to, O_WRONLY | O_CREAT | O_EXCL, 0600, ec));
    if (ec) return ec;
    // The first failing step ends the lambda, and its error is the one returned.
    const auto steps = [&]() -> std::error_code {
        if (std::error_code err = copy_bytes(in.get(), out.get())) return err;
        if (std::error_code err = detail::injected(Op::set_times)) return err;
        // 07777 keeps the permission bits together with setuid, setgid and sticky, and drops the
        // file-type bits.
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) return last_error();
        // futimens takes the access time first, then the modification time, both from the source.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) return last_error();
        // Closing is checked here so a delayed write error still counts as a failed copy and the
        // new file is removed.
        return out.close_checked();
    };
    ec = steps();
    // Half a copy is never left behind under the new name.
    if (ec) ::unlink(to.c_str());
    return ec;
}

// Opens read-only, which also opens a folder, then fsyncs: a file's data or a folder's entries.
std::error_code sync_file(const Path& path) {
    std::error_code ec;
    Fd fd(open_counted(path, O_RDONLY, 0, ec));
    if (ec) return ec;
    return sync_counted(fd.get());
}

// f_bavail counts blocks free to unprivileged users, times the fragment size: 1000 blocks of 4096
// bytes is 4096000. `out` is 0 first, so a failure leaves it 0.
std::error_code free_space(const Path& folder, std::uint64_t& out) {
    out = 0;
    if (std::error_code ec = detail::injected(Op::free_space)) return ec;
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return last_error();
    out = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return {};
}

// unlink needs write permission on the folder, not on the file, so a read-only file is removed as
// the header promises.
std::error_code remove_file(const Path& path) {
    if (std::error_code ec = detail::injected(Op::remove)) return ec;
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

// The stat after create_directories (links followed) makes sure a folder stands at `path`; a file
// there gives ENOTDIR, which classify() calls not_found.
std::error_code create_folders(const Path& path) {
    if (std::error_code ec = detail::injected(Op::create_folder)) return ec;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR);
    return {};
}

// --- listing -------------------------------------------------------------------

namespace {

// Holds the listed folder's descriptor so Entry::target() can stat names relative to it.
struct ListContext {
    int dir_fd;
};

// Follows links (flag 0); any failure, such as a vanished entry or a dangling link, answers false.
bool resolve_entry(const Entry& entry, Facts& out) {
    const auto* ctx = static_cast<const ListContext*>(entry.context_);
    struct stat st {};
    // The name is NUL-terminated: it points into the dirent.
    if (::fstatat(ctx->dir_fd, entry.name_.data(), &st, 0) != 0) return false;
    fill(st, out);
    return true;
}

}  // namespace

// `opened` is false until the folder is open, and an injected Op::list error returns before the
// open, so it looks like a failure to start.
std::error_code list_folder(const Path& folder, const std::function<bool(const Entry&)>& visit,
                            ListOptions options) {
    if (options.opened) *options.opened = false;
    if (std::error_code ec = detail::injected(Op::list)) return ec;
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // With O_NOFOLLOW a folder that is itself a link fails to open, with ELOOP.
    if (options.refuse_link) flags |= O_NOFOLLOW;
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) return last_error();
    // On success the DIR owns `fd` and closedir closes it; only on failure is it closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const std::error_code ec = last_error();
        ::close(fd);
        return ec;
    }
    // Closes the listing on every return, and also when `visit` throws.
    struct DirCloser {
        DIR* dir;
        ~DirCloser() { ::closedir(dir); }
    } closer{dir};
    if (options.opened) *options.opened = true;
    ListContext ctx{fd};
    Entry entry;
    entry.context_ = &ctx;
    entry.resolve_ = &resolve_entry;
    for (;;) {
        // readdir answers null both at the end and on error; errno zeroed first tells the two
        // apart.
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) return last_error();
            return {};
        }
        const char* name = e->d_name;
        // Skips exactly "." and ".."; names like "..x" or ".hidden" are passed on.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        Kind kind;
        switch (e->d_type) {
            case DT_REG:
                kind = Kind::regular;
                break;
            case DT_DIR:
                kind = Kind::folder;
                break;
            case DT_LNK:
                kind = Kind::link;
                break;
            // Some file systems leave d_type unknown, so the entry is examined without following
            // links; a name gone meanwhile is skipped without an error.
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
                kind = kind_of(st.st_mode);
                break;
            }
            default:
                kind = Kind::other;
        }
        // The view points into readdir's buffer, which the next readdir may overwrite: the reason
        // an Entry is valid only during its visit.
        entry.name_ = NativeView(name);
        entry.kind_ = kind;
        // A visit that returns false ends the listing with no error.
        if (!visit(entry)) return {};
    }
}

// `which` is ignored (profile is the only value). sysconf may answer -1, hence the 16384-byte
// fallback; a buffer that is still too small makes getpwuid_r fail, giving an empty path.
Path user_folder(UserFolder) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return Path(found->pw_dir);
}

// Canonical /proc/self/exe resolves links; elsewhere, or on failure, the path is empty.
Path running_program() {
#ifdef __linux__
    std::error_code ec;
    Path exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) return exe;
#endif
    return {};
}

void set_retry_hooks(RetryHooks) {
    // Nothing on POSIX holds a file against others the way Windows does.
}

// --- several names, one folder flush ------------------------------------------

std::error_code sync_folder(const Path& folder) {
    // Shares the Op::sync counter with File::sync and sync_file, so a plan for sync's nth call
    // counts all three.
    if (std::error_code ec = detail::injected(Op::sync)) return ec;
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    if (::fsync(fd.get()) == 0) return {};
    // Some file systems cannot flush a folder at all.
    if (errno == EINVAL || errno == ENOTSUP || errno == EROFS) return {};
    return last_error();
}

// The same rename as replace_file, counted as Op::rename, but without sync_parent.
std::error_code replace_file_unflushed(const Path& from, const Path& to) {
    if (std::error_code ec = detail::injected(Op::rename)) return ec;
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

}  // namespace nolu::fsys
