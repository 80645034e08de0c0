#pragma once
// A scratch folder per benchmark process under $TMPDIR (or /tmp), made on
// first use and removed with everything in it when the process ends.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace nolu::bench {

class ScratchDir {
  public:
    explicit ScratchDir(const std::string& prefix) {
        const char* t = std::getenv("TMPDIR");
        path_ = std::filesystem::path(t && *t ? t : "/tmp") /
                (prefix + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The process's scratch folder; `prefix` names it the first time.
inline const std::filesystem::path& scratch_dir(const std::string& prefix) {
    static const ScratchDir dir(prefix);
    return dir.path();
}

}  // namespace nolu::bench
