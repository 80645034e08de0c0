#pragma once
// A real, tiny file system for tests that need a full disk: a tmpfs mounted
// on a folder for the life of the object. Mounting needs the right to mount
// (root in the test container); where it is refused, mounted() is false and
// error() says why, so the test can skip with that reason.

#include <cstdint>
#include <filesystem>
#include <string>

namespace nolu::test {

class TmpfsMount {
  public:
    // Creates `dir` when missing and mounts a tmpfs of `size_bytes` (rounded
    // up to whole pages by the kernel) on it, open to every user.
    TmpfsMount(const std::filesystem::path& dir, std::uint64_t size_bytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& path() const { return dir_; }

  private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string error_;
};

// Free bytes for an unprivileged writer on the volume holding `dir`.
std::uint64_t free_bytes(const std::filesystem::path& dir);

// Writes `dir`/name until at most `leave_bytes` stay free on its volume (0:
// until the volume reports it is full). Returns the filler's path.
std::filesystem::path fill_volume(const std::filesystem::path& dir, std::uint64_t leave_bytes = 0,
                                  const std::string& name = "filler.bin");

}  // namespace nolu::test
