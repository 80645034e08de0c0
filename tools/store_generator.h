#pragma once
// Writes a backup store of any size in the store's own layout, quickly: the
// copies and their sidecars as the program names and writes them, so that
// the listing, the storage card and the restore dialog can be measured
// against stores of 10,000 and 100,000 copies without making each copy
// through a real save. POSIX only (a developer tool).

#include <cstdint>
#include <filesystem>

namespace nolu::tools {

struct StoreShape {
    std::int64_t copies = 10000;
    // Projects the copies are spread over, half FL Studio, half Ableton Live
    // (one project: FL Studio only).
    std::int64_t projects = 100;
    // Bytes of each copy.
    std::int64_t copy_bytes = 64;
    // Modification time of the oldest copy, seconds since the epoch; each
    // further copy is one minute newer.
    std::int64_t first_time = 1700000000;
};

// Fills "<autosave_root>/Zude Voro Backup" with `shape.copies` copies and
// their sidecars; the projects the sidecars name lie in
// "<autosave_root>/Projects" (they are not written). Returns the number of
// copies written; throws std::system_error when a file cannot be made.
std::int64_t make_store(const std::filesystem::path& autosave_root, const StoreShape& shape);

}  // namespace nolu::tools
