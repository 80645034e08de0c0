#pragma once
// Works out which project file a DAW window has open. A DAW never tells us,
// so the answer is pieced together from the files its process holds open,
// the project name in its window title and project files written recently
// in the folders where projects usually live. Keeps no state between calls;
// every function is safe to call from several threads at once.

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "models.h"

namespace nolu {

// Default number of project files one search may examine, over all roots.
inline constexpr int TITLE_SEARCH_BUDGET = 6000;
inline constexpr int RECENT_SEARCH_BUDGET = 5000;

// The project name a window title shows ("My Song.flp - FL Studio 21" and
// "FL Studio 21 - My Song.flp" both give "My Song"); empty when the title
// names no project.
QString title_stem(const QString& window_title, const QString& extension);

// The project file among those the process holds open: the newest one,
// preferring files named like the title. Absent when the process is gone,
// cannot be queried or holds no project file outside the backup store.
std::optional<std::filesystem::path> find_open_project(int64_t pid, const QString& extension,
                                                       const QString& window_title);

// True when the DAW window holds a project that was never saved. A known
// open project always means false.
bool looks_untitled(const RunningDaw& daw,
                    const std::optional<std::filesystem::path>& open_project = std::nullopt);

// The newest non-empty project file named like the window title, searched in
// the candidate roots; at most `budget` project files are examined.
std::optional<std::filesystem::path> find_project_by_title(
    const QString& extension, const QString& window_title,
    const std::optional<std::filesystem::path>& autosave_root, const QStringList& watched_roots,
    int budget = TITLE_SEARCH_BUDGET);

// The newest project file modified no earlier than `earliest` (seconds since
// the epoch) less 3 s of slack; when the title names a project, only files
// with that name count.
std::optional<std::filesystem::path> find_recent_project(
    const QString& extension, const QString& window_title,
    const std::optional<std::filesystem::path>& autosave_root, const QStringList& watched_roots,
    double earliest, int budget = RECENT_SEARCH_BUDGET);

// An existing, non-empty regular file with the project extension that does
// not lie in the backup store.
bool is_valid_project_path(const std::optional<std::filesystem::path>& path,
                           const QString& extension);

// True when any component of the path is a backup folder name (case-folded).
bool lies_in_backup_store(const std::filesystem::path& path);

// ---- building blocks, public so that they can be tested on their own ----

// Existing, distinct folders to search, in search order: the autosave root,
// the watched roots, the usual project folders in the home folder, then the
// same under each OneDrive folder named by the environment.
std::vector<std::filesystem::path> _candidate_roots(
    const std::optional<std::filesystem::path>& autosave_root, const QStringList& watched_roots);

// Walks `root` top-down (a folder's files before its subfolders, no folder
// links followed, backup folders pruned) and hands each file whose name ends
// with `extension` to `visit`, at most `budget` of them. `visit` may return
// false to stop early. Answers how many files were handed over.
std::size_t _iter_project_files(const std::filesystem::path& root, const QString& extension,
                                int budget,
                                const std::function<bool(const std::filesystem::path&)>& visit);
// The same walk, collected.
std::vector<std::filesystem::path> _iter_project_files(const std::filesystem::path& root,
                                                       const QString& extension, int budget);

QString _clean_project_name(const QString& name);
// The file name without its last extension equals `wanted_stem` under full
// case folding; an empty wanted stem never matches.
bool _same_stem(const std::filesystem::path& path, const QString& wanted_stem);
// Blanks collapsed, trimmed, lower case, no "*".
QString _normalized_title(const QString& title);

}  // namespace nolu
