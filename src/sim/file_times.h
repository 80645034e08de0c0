#pragma once
// File times set and read to the nanosecond: the simulated DAWs stamp their
// writes with the virtual clock's time, and tests age files with them.

#include <cstdint>
#include <filesystem>

namespace nolu::sim {

// Sets a file's access and modification times to `sec` seconds and `nsec`
// nanoseconds after the Unix epoch; with `follow` false a link's own times
// (where the system has such links). Throws on failure.
void set_file_time(const std::filesystem::path& path, std::int64_t sec, long nsec = 0,
                   bool follow = true);
// A file's modification time in nanoseconds since the Unix epoch.
std::int64_t file_time_ns(const std::filesystem::path& path);

}  // namespace nolu::sim
