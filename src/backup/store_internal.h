#pragma once
// Shared machinery of the backup store: the verified copy, hashing, atomic
// small writes, error classification and the walk over the store. Not part
// of the module's public face; only src/backup/*.cpp include it.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/backup.h"
#include "backup/test_hooks.h"

namespace nolu::backup::detail {

namespace fs = std::filesystem;

// A copy whose size or hash did not match what was copied. The text is the
// user-facing reason ("Bản sao chưa hoàn chỉnh", ...).
class IncompleteCopy : public std::runtime_error {
  public:
    explicit IncompleteCopy(const QString& text);
    QString text;
};

// Throws std::system_error with the code and a text naming the path.
[[noreturn]] void throw_error(const std::error_code& ec, const std::string& what,
                              const fs::path& path);

enum class Fault { disk_full, access_denied, other };
Fault classify(const std::error_code& ec);
// True when the error says the file (or its folder) is gone.
bool vanished(const std::error_code& ec);
// The system's error text for an error code.
QString error_text(const std::error_code& ec);

void run_hook(testing::CopyStep step, const fs::path& from, const fs::path& to);

// The source of a verified copy as its caller examined it before the copy.
struct SourceFacts {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// The whole verified copy, flushed: copies `from` to `temp` (created
// exclusively) with the source's times and attributes, reads the copy back
// as it is written and flushes it to the disk. The source must keep the
// size and modification time in `expected` (what the caller examined before)
// and, when given, have `expected_hash`; the copy must hold what was read.
// Any mismatch throws IncompleteCopy with `incomplete_text`; errors throw
// std::system_error. Returns the SHA-256 of the content copied. `temp` never
// survives a failure.
QString copy_and_verify(const fs::path& from, const fs::path& temp, const SourceFacts& expected,
                        const std::optional<QString>& expected_hash,
                        const QString& incomplete_text);

// Flushes a file's data to the disk. Throws std::system_error.
void sync_file(const fs::path& path);

// True when something (a file, folder or link) is there under this name.
bool name_taken(const fs::path& path);
// Renames without replacing an existing file; false when `to` exists.
bool rename_no_replace(const fs::path& from, const fs::path& to);
// Renames over `to` in one step. Throws std::system_error.
void rename_replace(const fs::path& from, const fs::path& to);

// Creates a folder and its missing parents, each new one flushed into its
// parent: a copy flushed into a folder that a power cut then loses is lost
// with it. Returns the error of the creation; the flushes are best effort.
std::error_code create_store_folders(const fs::path& folder);

// A file name in the system's own characters, as a folder listing gives it.
using NativeNameView = std::basic_string_view<fs::path::value_type>;

// Removes the file when the guard ends, unless released. Never throws.
// For its whole life the path counts as being written (WritingFile), so that
// no sweep of stale temporaries removes it, even after release() while the
// copy it became still waits for its sidecar.
class TempFileGuard {
  public:
    explicit TempFileGuard(fs::path path) : path_(std::move(path)), writing_(path_) {}
    ~TempFileGuard();
    void release() { released_ = true; }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

  private:
    fs::path path_;
    WritingFile writing_;
    bool released_ = false;
};

// Gives a verified copy waiting under "<target>.partial" (its data flushed)
// its final name together with its sidecar, `meta_for(name)`. The sidecar goes
// first, flushed, under its final name; the copy's rename then flushes the
// folder once for both names, so that after a power cut no copy stands
// without the sidecar that names its source and pin. When `target` was taken
// meanwhile, `next_name()` gives another free name, claimed by renaming the
// ".partial" first. Returns the name taken. Owns the ".partial" from the
// call on: on any failure (std::system_error) neither it nor a sidecar of
// ours is left.
fs::path place_copy(fs::path target, const std::function<fs::path()>& next_name,
                    const std::function<Json(const fs::path&)>& meta_for);

// Temporary files of the store's own naming, left behind when a copy, a
// sidecar write or a restore was interrupted (a crash, a kill, a power cut):
// "<copy>.partial", "<copy>.json.tmp" and "<project>.restore_partial", where
// <copy> and <project> end in ".flp" or ".als".
bool is_store_temporary(NativeNameView name);
// The name of a project file or copy: ends in ".flp" or ".als" (any case).
bool is_copy_name(NativeNameView name);
// Removes such a file unless this process is writing it right now. True when
// it is gone (or already was); false when it stays.
bool remove_stale_temporary(const fs::path& path);

// Absolute path with links resolved, as text (resolved_project_path: the
// same form the runtime state keys projects by).
QString resolved_text(const fs::path& path);

// Stamps: "2024-05-01_13-45-10" and "20240501_134510"; ISO "2024-05-01T13:45:10".
QString dashed_stamp(const QDateTime& when);
QString compact_stamp(const QDateTime& when);
QString iso_seconds(const QDateTime& when);

// "<stem><infix><stamp><ext>" in `folder`, or with "_n" (n = 2, 3, ...) before
// the extension: the first name for which neither the file nor its
// ".partial" exists.
fs::path free_name(const fs::path& folder, const QString& stem, const QString& infix,
                   const QString& stamp, const QString& ext);

// Stem and extension of a file name, as they stand.
QString stem_of(const fs::path& path);

// The project's own folder in the store:
// <base>/<DAW folder>/<project stem>/<project identity>.
fs::path project_backup_folder(const fs::path& autosave_root, const QString& daw_folder_name,
                               const QString& stem, const QString& identity);
QString ext_of(const fs::path& path);

// The common sidecar keys in their order.
Json common_metadata(const QString& source, const QString& copy, const QDateTime& created,
                     const QString& hash, const QString& identity);

// One copy found in the store.
struct CopyEntry {
    fs::path path;
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
};

// One walk over the store: every project copy with the time and size read
// by the one examination each file gets, its path in one shared text, and
// `order` listing the entries to use (duplicates of a resolved path left
// out): newest first when asked for `ordered`, else in any order.
struct StoreScan {
    struct Found {
        std::int64_t mtime_ns = 0;
        std::uint64_t size = 0;
        std::size_t offset = 0, length = 0;  // the path within `paths`
        std::uint32_t group = 0;             // 2 * root index + (0 .flp, 1 .als)
        bool linked = false;
    };
    std::basic_string<fs::path::value_type> paths;
    std::vector<Found> entries;
    std::vector<std::uint32_t> order;
    bool any_link = false;
    // Stale-looking temporaries of the store's naming (is_store_temporary),
    // with their sizes; indexes into `entries` are not used for them.
    std::vector<Found> temporaries;

    fs::path path(std::uint32_t index) const;
    fs::path path_of(const Found& found) const;
};
StoreScan scan_store(const fs::path& autosave_root, bool ordered);

// Every copy of the store, newest first (see list_backups). With
// `temporaries`, also the store's temporary files (not ordered).
std::vector<CopyEntry> collect_store(const fs::path& autosave_root,
                                     std::vector<CopyEntry>* temporaries = nullptr);

// The files directly in `folder` whose names end with `ext` (case-folded),
// newest first; sidecars and temporary files never match.
std::vector<CopyEntry> list_folder_copies(const fs::path& folder, const QString& ext);

// Deletes a copy and its sidecar (a missing sidecar is fine). Returns the
// error of the copy's removal; vanished() tells one that was gone already.
std::error_code delete_copy(const fs::path& copy);

// The case-folded "source" of a copy's sidecar; empty when absent.
QString folded_source(const fs::path& copy);

}  // namespace nolu::backup::detail
