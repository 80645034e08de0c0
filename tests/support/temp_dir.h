#pragma once
// A fresh temporary folder per test, removed afterwards, plus small file
// helpers. Also points LOCALAPPDATA and HOME into it so that nothing in a
// test reaches the real data folder.

#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "sim/file_times.h"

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
    QString old_local_, old_home_;
    bool had_local_, had_home_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);
// The names of what a folder holds, as UTF-8, in order; none when it cannot
// be listed.
std::set<std::string> names_in(const std::filesystem::path& folder);

using sim::file_time_ns;
using sim::set_file_time;

}  // namespace nolu::test
