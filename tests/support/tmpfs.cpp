/*
 * Implements TmpfsMount, free_bytes and fill_volume for two platforms. On Windows the mount only
 * records an error, so mounted() stays false; free_bytes asks fsys::free_space and fill_volume
 * always throws. Elsewhere the constructor creates the mount point and mounts a size-limited
 * tmpfs, storing any failure in error_ rather than throwing, and the destructor detaches only a
 * mount it made. fill_volume appends blocks to one file, measuring free space again before each
 * block, until the target is reached or the volume reports it is full.
 */
#include "support/tmpfs.h"

#ifdef _WIN32

#include <stdexcept>

#include "file_system.h"

// Windows has no tmpfs: tests that need a full disk skip with this reason.
namespace nolu::test {

// The size is ignored; dir_ is kept so path() still answers while mounted() is false.
TmpfsMount::TmpfsMount(const std::filesystem::path& dir, std::uint64_t) : dir_(dir) {
    error_ = "no tmpfs on Windows";
}

TmpfsMount::~TmpfsMount() = default;

std::uint64_t free_bytes(const std::filesystem::path& dir) {
    std::uint64_t free = 0;
    if (fsys::free_space(dir, free)) throw std::runtime_error("free space unknown");
    return free;
}

std::filesystem::path fill_volume(const std::filesystem::path&, std::uint64_t, const std::string&) {
    throw std::runtime_error("filling a real volume is not done on Windows");
}

}  // namespace nolu::test

#else

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace nolu::test {

// Failures go to error_ instead of an exception so a test can skip with that text.
TmpfsMount::TmpfsMount(const std::filesystem::path& dir, std::uint64_t size_bytes) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
        error_ = "cannot create mount point: " + ec.message();
        return;
    }
    // For 256 KiB this gives "size=262144,mode=0777"; the mode lets every user write to the
    // volume.
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0777";
    // MS_NOSUID and MS_NODEV keep set-user-ID programs and device files from taking effect on the
    // test volume.
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error_ = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
        return;
    }
    // Set only after success, so the destructor never unmounts a mount this object did not make.
    mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH detaches at once even if a test still holds files open there.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

std::uint64_t free_bytes(const std::filesystem::path& dir) {
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) throw std::runtime_error("statvfs failed");
    // f_bavail counts the blocks an unprivileged writer may use, and f_frsize is their size in
    // bytes; 60 blocks of 4096 give 245760.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::filesystem::path fill_volume(const std::filesystem::path& dir, std::uint64_t leave_bytes,
                                  const std::string& name) {
    const std::filesystem::path filler = dir / name;
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot create filler: " + std::string(std::strerror(errno)));
    std::vector<char> block(65536, 'F');
    for (;;) {
        // Measured again each round because the file system's block accounting decides what each
        // write really costs.
        const std::uint64_t left = free_bytes(dir);
        if (left <= leave_bytes) break;
        std::size_t n = block.size();
        // With leave_bytes 4096 and 10000 free, n becomes min(65536, 5904) = 5904; with
        // leave_bytes 0, whole blocks go until ENOSPC.
        if (leave_bytes > 0)
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left - leave_bytes));
        // A short write is accepted and the loop measures again; ENOSPC is the normal end when
        // filling to full.
        if (::write(fd, block.data(), n) < 0) {
            if (errno == ENOSPC) break;
            ::close(fd);
            throw std::runtime_error("filler write failed: " + std::string(std::strerror(errno)));
        }
    }
    ::close(fd);
    // The filler stays on the volume.
    return filler;
}

}  // namespace nolu::test

#endif
