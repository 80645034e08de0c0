#pragma once
// The backup store: verified version copies of project files below the
// autosave root, their JSON sidecars, listing, pinning, restore with a safety
// copy, and the two cleanups that keep the store within bounds.
//
// Layout: <autosave root>/Zude Voro Backup/<DAW folder>/<project stem>/
//         <project identity>/<copies and sidecars>
//
// Every function is a free function working from the file system alone;
// nothing is cached between calls. They are safe to call from the GUI thread
// and the save workers at the same time.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clock.h"
#include "json_io.h"

namespace nolu::backup {

// ---------------------------------------------------------------------------
// Records

// Result of create_version_backup and create_final_backup.
struct BackupResult {
    std::filesystem::path source;       // the project file that was given
    std::filesystem::path destination;  // new copy / newest copy / autosave root / project folder
    bool copied = false;                // true only when a new copy was written
    QString reason;   // "copied", "final", "unchanged", "source_missing_or_empty",
                      // "source_busy", "backup_root_unavailable",
                      // "source_is_backup", "insufficient_space",
                      // "permission_denied", "copy_failed"
    QString message;  // Vietnamese text for the user (may be empty)

    bool operator==(const BackupResult&) const = default;
};

// Result of restore_backup_with_details.
struct RestoreResult {
    std::filesystem::path destination;                    // now holds the restored content
    std::optional<std::filesystem::path> before_restore;  // safety copy, absent when the
                                                          // destination did not exist before
    bool operator==(const RestoreResult&) const = default;
};

// Result of cleanup_completed_project and cleanup_to_total_limit.
struct CleanupResult {
    std::int64_t deleted_files = 0;
    std::int64_t freed_bytes = 0;  // sizes of the deleted copies, sidecars not counted
    std::int64_t kept_files = 0;
    std::optional<std::filesystem::path> final_backup;  // completed-project cleanup only
    std::int64_t remaining_bytes = 0;                   // total-limit cleanup only
    bool limit_satisfied = true;                        // total-limit cleanup only

    bool operator==(const CleanupResult&) const = default;
};

// Every failure of a restore. text() is the exact message the restore dialog
// shows; what() is the same text in UTF-8.
class RestoreError : public std::runtime_error {
  public:
    enum class Kind {
        not_found,           // the copy is missing, not a file or empty; text = its path
        same_file,           // "Không thể khôi phục đè lên chính file backup."
        extension_mismatch,  // "Định dạng file khôi phục không khớp project đích."
        insufficient_space,  // "Ổ đĩa đích không đủ dung lượng để tạo bản an toàn và ..."
        safety_copy_incomplete,  // "Bản dự phòng an toàn chưa hoàn chỉnh"
        restore_incomplete,      // "File khôi phục chưa hoàn chỉnh"
        verify_failed,           // "Không xác nhận được dữ liệu sau khi khôi phục"
        system,                  // the system's error text (access denied, disk full, ...)
    };
    RestoreError(Kind kind, const QString& text);
    Kind kind() const { return kind_; }
    const QString& text() const { return text_; }

  private:
    Kind kind_;
    QString text_;
};

// (size in bytes, modification time in nanoseconds since the epoch)
using FileSignature = std::pair<std::uint64_t, std::int64_t>;

// ---------------------------------------------------------------------------
// Version copies and metadata

// SHA-256 of the whole file, 64 lower-case hex digits. Read errors throw
// std::system_error.
QString sha256(const std::filesystem::path& file, std::size_t chunk_size = 1048576);

// Absent when the file cannot be examined or is empty.
std::optional<FileSignature> file_signature(const std::filesystem::path& file);

// True once the file kept one signature for `stable` seconds and one byte of
// it could be read; false when `timeout` passed first. Blocks the caller;
// all waiting goes through `clock` (no default: a caller that forgot it would
// wait in real time on a test's virtual clock). The usual values are 20 s,
// 1 s and 0.25 s.
bool wait_for_file_stable(const std::filesystem::path& file, double timeout, double stable,
                          double poll, Clock& clock);

// "<copy file name>.json" beside the copy.
std::filesystem::path backup_metadata_path(const std::filesystem::path& copy);
// The sidecar's object; an empty object when missing, unreadable, not JSON
// or not an object. Never throws.
Json read_backup_metadata(const std::filesystem::path& copy);
// Writes the sidecar through "<sidecar>.tmp" and one replacing rename,
// creating the copy's folder when missing. Errors throw.
void write_backup_metadata(const std::filesystem::path& copy, const Json& metadata);

// <root>/"Zude Voro Backup", after renaming a legacy "_NOLU_BACKUPS" folder
// when only that one exists. Creates nothing.
std::filesystem::path backup_base_root(const std::filesystem::path& autosave_root);
// The base folder, then the legacy folder when it still exists.
std::vector<std::filesystem::path> backup_roots_for_reading(
    const std::filesystem::path& autosave_root);

// (usable, message): refuses a backup folder itself, creates the folder and
// writes and deletes a probe file. The message is empty when usable.
std::pair<bool, QString> validate_backup_root(const std::filesystem::path& folder);

// Copies the project into its project backup folder unless the newest copy
// there already holds the same content, then prunes ordinary copies beyond
// `keep_versions` (at least one kept). Never throws.
BackupResult create_version_backup(const std::filesystem::path& project,
                                   const std::filesystem::path& autosave_root,
                                   const QString& daw_folder_name, int keep_versions = 30,
                                   const std::optional<QDateTime>& when = std::nullopt);

// Internal rules, exposed for the other parts of the store and for tests.
// (enough, message) for copying `size` bytes to the volume holding `folder`.
std::pair<bool, QString> _has_enough_space(const std::filesystem::path& folder, std::uint64_t size);
// The free space needed to copy `size` bytes: size + max(50 MiB, 5 % of size).
std::uint64_t _required_space(std::uint64_t size);
BackupResult _backup_failure(const std::filesystem::path& project,
                             const std::filesystem::path& destination, const QString& reason,
                             const QString& message);
// Pinned or final in the sidecar, or "_final_" / "_before_restore_" in the
// file name (any letter case).
bool _protected_backup(const std::filesystem::path& copy);
// A sidecar value counts as set unless false, null, zero, "", [] or {}.
bool _is_set(const Json& value);

// ---------------------------------------------------------------------------
// Listing, pinning and restore

// Every copy in the store (both folders, any depth; .flp then .als), newest
// first by modification time, equal times in collection order. A path
// object per copy costs a third again of the walk on a large store: the
// program itself lists through list_backup_entries.
std::vector<std::filesystem::path> list_backups(const std::filesystem::path& autosave_root);
// The copies whose sidecar "source" names the project (case-folded), newest first.
std::vector<std::filesystem::path> list_project_backups(const std::filesystem::path& autosave_root,
                                                        const std::filesystem::path& project);
// Sum of the sizes of list_backups, in bytes.
std::uint64_t backup_total_size(const std::filesystem::path& autosave_root);

// Every copy of list_backups, in the same order, with the time and size
// that the walk's one examination of each file read: a caller that shows or
// sums the copies need not examine them again. The paths are kept in one
// text: on a store of a hundred thousand copies a path object per copy
// costs as much as the walk itself.
// Reads the times that copies' names record (copy_saved_at) for a whole
// listing: the stamp is read by hand and each local hour is converted once.
// QDateTime asks the C library for every conversion, and the library reads
// the zone file again each time; on a hundred thousand copies that was most
// of what the restore list spent. Answers as copy_saved_at does. One per
// reading and thread: a zone changed meanwhile counts from the next one.
class StampTimes {
  public:
    using NativeView = std::basic_string_view<std::filesystem::path::value_type>;
    // Milliseconds since the epoch of the copy at `path`, or absent.
    std::optional<std::int64_t> msecs(NativeView path);

  private:
    // The hour's start when the zone keeps one offset through the hour.
    std::optional<std::int64_t> hour_start(int year, int month, int day, int hour);

    std::int64_t last_key_ = -1;
    std::optional<std::int64_t> last_start_;
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> hours_;
};

class BackupListing {
  public:
    using NativeView = std::basic_string_view<std::filesystem::path::value_type>;

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    NativeView native_path(std::size_t i) const {
        return NativeView(text_.data() + items_[i].offset, items_[i].length);
    }
    std::filesystem::path path(std::size_t i) const {
        return std::filesystem::path(native_path(i));
    }
    // Modification time, nanoseconds since the epoch.
    std::int64_t mtime_ns(std::size_t i) const { return items_[i].mtime_ns; }
    // The time to show for the copy: the save it holds as its name records
    // it (copy_saved_at), else its modification time. Nanoseconds since the
    // epoch; read from the name when asked, so the walk pays nothing for it.
    std::int64_t saved_at_ns(std::size_t i) const;
    // The same, reading the names through `times`: for many copies.
    std::int64_t saved_at_ns(std::size_t i, StampTimes& times) const;
    std::uint64_t file_size(std::size_t i) const { return items_[i].size; }

  private:
    friend BackupListing list_backup_entries(const std::filesystem::path& autosave_root);
    struct Item {
        std::size_t offset = 0, length = 0;
        std::int64_t mtime_ns = 0;
        std::uint64_t size = 0;
    };
    std::basic_string<std::filesystem::path::value_type> text_;
    std::vector<Item> items_;
};
BackupListing list_backup_entries(const std::filesystem::path& autosave_root);

// The time of the save a copy holds, as its name records it in local time:
// the stamp of an ordinary copy ("<stem>_yyyy-MM-dd_HH-mm-ss[_n]<ext>", the
// time the dashboard showed for that save) or of a FINAL copy, and for a
// safety copy ("<stem>_before_restore_yyyyMMdd_HHmmss[_n]<ext>") the time
// it was made. Its modification time can tell another story: a copy keeps
// the time its project was written, seconds before the save settled, and a
// safety copy the time of the last save, which the newest copy shares.
// Absent for a name without a stamp (a file put into the store by hand).
std::optional<QDateTime> copy_saved_at(const std::filesystem::path& copy);

// The number of copies of list_backups and backup_total_size, from one walk.
struct StoreUsage {
    std::uint64_t copies = 0;
    std::uint64_t bytes = 0;

    bool operator==(const StoreUsage&) const = default;
};
StoreUsage backup_store_usage(const std::filesystem::path& autosave_root);

// The copy's recorded source: the "source" of read_backup_metadata when it
// is text, as UTF-8; empty otherwise. Reads the sidecar without building
// its whole object, for lists that show the source of every copy.
std::string read_backup_source(const std::filesystem::path& copy);

// Sets "pinned" in the copy's sidecar, keeping every other key in place.
// Errors of the sidecar write throw.
void set_backup_pinned(const std::filesystem::path& copy, bool pinned = true);

// A free "<stem>_restored_<yyyyMMdd_HHmmss>[_n]<ext>" beside the target.
std::filesystem::path restored_copy_path(const std::filesystem::path& target,
                                         const std::optional<QDateTime>& when = std::nullopt);

// Restores a copy over (or to) `destination`, after a verified safety copy of
// an existing destination. Every failure throws RestoreError; a failure of
// the final step puts the destination back from the safety copy.
RestoreResult restore_backup_with_details(const std::filesystem::path& copy,
                                          const std::filesystem::path& destination);
std::filesystem::path restore_backup(const std::filesystem::path& copy,
                                     const std::filesystem::path& destination);

// ---------------------------------------------------------------------------
// Retention

// A pinned FINAL copy, made even when the content is unchanged; no pruning.
// Errors creating the project backup folder or hashing the project throw.
BackupResult create_final_backup(const std::filesystem::path& project,
                                 const std::filesystem::path& autosave_root,
                                 const QString& daw_folder_name,
                                 const std::optional<QDateTime>& when, Clock& clock);

// Deletes the project's ordinary copies beyond the newest `keep` (negative
// counts as 0); protected copies and copies without a sidecar stay.
CleanupResult cleanup_completed_project(
    const std::filesystem::path& project, const std::filesystem::path& autosave_root, int keep,
    const std::optional<std::filesystem::path>& final_backup = std::nullopt);

// Deletes the oldest ordinary copies of the whole store until it fits
// `limit_bytes` (0 or less: no limit). Calls in one process run one at a
// time, so overlapping cleanups never delete more than one alone would.
// `just_made`: the copy the same save has just made, which stays whatever
// its modification time (a copy of a restored project carries the old
// version's time and would otherwise be the first to go); pass the
// destination of a create_version_backup that copied.
CleanupResult cleanup_to_total_limit(
    const std::filesystem::path& autosave_root, std::int64_t limit_bytes,
    const std::optional<std::filesystem::path>& just_made = std::nullopt);

}  // namespace nolu::backup
