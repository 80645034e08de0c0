#pragma once
// Previews of version copies, kept beside the copies so that the restore
// list reads each copy once. One small JSON file per project backup folder
// holds the previews of the copies in that folder, each under its file name
// with the copy's size and the SHA-256 its sidecar records: a copy whose
// size or hash no longer match is read again. A copy without a recorded
// hash is keyed by its size and modification time instead.
//
// The file's name begins with a dot and ends in ".json" without a project
// extension before it, so the store's listing, its sweeps of temporaries and
// orphaned sidecars, retention and restore all pass it by. Sidecars are only
// read, never written.
//
// Safe to call from any thread, several at once: the cache files are read
// and written under one lock, the copies are read outside it.

#include <QString>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "preview/project_preview.h"

namespace nolu::preview {

// The cache file in each project backup folder.
inline constexpr char PREVIEW_CACHE_FILE_NAME[] = ".nolu_previews.json";
// A cache file larger than this is read as empty (and written anew).
inline constexpr std::size_t PREVIEW_CACHE_MAX_BYTES = std::size_t{32} << 20;

struct CopySummary {
    std::optional<ProjectPreview> preview;  // none when the copy cannot be read
    // What changed since the next older copy of the list; empty for the
    // oldest, and when either preview is missing.
    std::vector<QString> changes;

    bool operator==(const CopySummary&) const = default;
};

class PreviewCache {
  public:
    // `copies`: the copies of one project, newest first (as
    // backup::list_project_backups gives them); each is a full path or a
    // file name inside `project_folder`. Every copy gets its summary, keyed
    // by the path as given. Copies outside `project_folder` (a safety copy
    // lies beside the copy it was restored from) are cached in their own
    // folder. Blocks while uncached copies are read: call it off the GUI
    // thread.
    static std::map<std::filesystem::path, CopySummary> summaries(
        const std::filesystem::path& project_folder,
        const std::vector<std::filesystem::path>& copies);

    // One copy's preview through the same cache.
    static std::optional<ProjectPreview> preview(const std::filesystem::path& copy);

    static std::filesystem::path cache_path(const std::filesystem::path& project_folder) {
        return project_folder / PREVIEW_CACHE_FILE_NAME;
    }
};

}  // namespace nolu::preview
