#pragma once
// A fresh temporary folder per test, removed afterwards, plus small file
// helpers. Also points LOCALAPPDATA and HOME into it so that nothing in a
// test reaches the real data folder.

#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

namespace nolu::test {

class TempDir {
  public:
    TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  private:
    QTemporaryDir dir_;
    std::filesystem::path path_;
};

// Sets LOCALAPPDATA to <dir>/local and HOME to <dir>/home for the scope and
// restores the previous values afterwards.
class ScopedDataRoot {
  public:
    explicit ScopedDataRoot(const std::filesystem::path& dir);
    ~ScopedDataRoot();
    ScopedDataRoot(const ScopedDataRoot&) = delete;
    ScopedDataRoot& operator=(const ScopedDataRoot&) = delete;

  private:
    QByteArray old_local_, old_home_;
    bool had_local_, had_home_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The names of what a folder holds, as UTF-8, in order; none when it cannot
// be listed.
std::set<std::string> names_in(const std::filesystem::path& folder);

// Sets a file's access and modification times to `sec` seconds and `nsec`
// nanoseconds after the Unix epoch; with `follow` false a link's own times
// (where the system has such links). Throws on failure.
void set_file_time(const std::filesystem::path& path, std::int64_t sec, long nsec = 0,
                   bool follow = true);
// A file's modification time in nanoseconds since the Unix epoch.
std::int64_t file_time_ns(const std::filesystem::path& path);

}  // namespace nolu::test
