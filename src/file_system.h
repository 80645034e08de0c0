#pragma once
// The program's one door to the operating system's files. The JSON writer,
// the backup store and the project locator call only this; the two
// implementations (file_system_posix.cpp, file_system_win32.cpp, one picked
// by the build) are the only places that include the system's file headers.
//
// Every operation reports a std::error_code. What the program does about an
// error depends only on classify(): a full disk, access denied ("file in use"
// counts as denied: the DAW or a scanner holds it), a name the system
// refuses, and so on. The error's text comes from error_message().
//
// No Qt here: the Windows half is compiled and checked without it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace nolu::fsys {

using Path = std::filesystem::path;
using NativeChar = Path::value_type;
using NativeView = std::basic_string_view<NativeChar>;

enum class Fault {
    none,
    disk_full,       // no space, quota, file too large for the volume
    access_denied,   // permissions, read-only volume, file in use / locked
    not_found,       // the file or one of its folders is missing
    already_exists,  // the target name is taken
    bad_name,        // a name the system refuses (reserved device, bad characters)
    name_too_long,   // a name or a path beyond the system's limits
    other,
};
Fault classify(const std::error_code& ec);
// The system's text for an error, as UTF-8.
std::string error_message(const std::error_code& ec);

// What File::open for reading reports for a folder, a pipe or a device.
// classify() gives Fault::other.
std::error_code not_a_plain_file();

// A path as UTF-8 text for error messages and logs, on every system
// (path::string() would use Windows' ANSI code page and can throw).
inline std::string utf8_text(const Path& path) noexcept {
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (...) {
        return "(a path that cannot be shown as text)";  // an unpaired surrogate
    }
}

enum class Kind { missing, regular, folder, link, other };

struct Facts {
    Kind kind = Kind::missing;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // modification time, nanoseconds since the Unix epoch
};

// What a path is. With `follow_links` false a link (or a Windows junction)
// is reported as Kind::link.
std::error_code examine(const Path& path, Facts& out, bool follow_links = true);

// An open file. Closing by the destructor ignores errors; call close() where
// a delayed write error matters.
class File {
  public:
    enum class Mode {
        // Read-only. Others may keep reading, writing, renaming and deleting
        // it meanwhile: a DAW that holds its project open keeps working.
        // Only a plain file opens: a folder, a pipe or a device in its place
        // is refused at once with not_a_plain_file(). Opening never waits
        // for the writing end of a pipe, and a read never meets one that
        // blocks for ever or never ends (/dev/zero).
        read,
        // A new file; an existing one is an error (Fault::already_exists).
        create_new,
        // Created or emptied.
        create_or_truncate,
    };

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static File open(const Path& path, Mode mode, std::error_code& ec);

    bool is_open() const;
    // Reads up to `size` bytes; 0 at the end of the file.
    std::size_t read(void* buffer, std::size_t size, std::error_code& ec);
    std::error_code write_all(const void* data, std::size_t size);
    // Pushes the file's data to the disk.
    std::error_code sync();
    std::error_code facts(Facts& out) const;
    // Closes now and reports a delayed write error.
    std::error_code close();
    // The system's handle (a descriptor on POSIX); for the backends only.
    std::intptr_t native_handle() const { return handle_; }

  private:
    friend class Folder;
    std::intptr_t handle_ = -1;
};

// A folder held open, so that files in it open without the system reading
// the folder's whole path again for each one: reading the sidecars of a
// folder of ten thousand copies one by one. POSIX keeps a descriptor;
// Windows keeps the path.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    static Folder open(const Path& path, std::error_code& ec);
    bool is_open() const;

    // Opens the file `name` of this folder for reading, with the rules of
    // File::Mode::read: only a plain file opens, nothing waits on a pipe.
    File open_file(NativeView name, std::error_code& ec) const;

  private:
    std::intptr_t handle_ = -1;
    Path path_;
};

// Renames `from` over `to` in one step; a reader sees the old or the new
// file, never a mix. The caller has flushed `from` before. On POSIX the
// folder is flushed too, best effort, so the rename itself survives a power
// cut; on Windows the move is made with write-through.
std::error_code replace_file(const Path& from, const Path& to);

// Renames without replacing: Fault::already_exists when `to` exists. Works
// for folders too.
std::error_code rename_no_replace(const Path& from, const Path& to);

// Copies `from` to the new file `to` (an existing `to` is an error), keeping
// the modification time and the attributes (POSIX: permission bits and the
// access time). The caller verifies the content.
std::error_code copy_keeping_times(const Path& from, const Path& to);

// Flushes a file's data, or a folder's entries (POSIX), to the disk.
std::error_code sync_file(const Path& path);

// Writes `bytes` to `temp` (replacing an earlier temporary file), flushes it
// when `sync`, and replaces `target` with it. On failure `temp` is removed
// and `target` is as it was; `failed_at` names the path the error is about.
std::error_code write_file_replacing(const Path& target, const Path& temp, std::string_view bytes,
                                     bool sync, Path* failed_at = nullptr);

// Free bytes for this user on the volume holding `folder`.
std::error_code free_space(const Path& folder, std::uint64_t& out);

// Removes a file (Fault::not_found when it is gone already). A read-only
// file is removed too, as on POSIX.
std::error_code remove_file(const Path& path);

// Creates a folder and its missing parents; an existing folder is fine.
std::error_code create_folders(const Path& path);

// One name of a folder listing; valid only during the visit.
class Entry {
  public:
    NativeView name() const { return name_; }
    // The entry itself: a link or junction is Kind::link, never followed.
    Kind kind() const { return kind_; }
    // The facts of what the name leads to, links followed; false when that
    // cannot be examined (vanished, a dangling link).
    bool target(Facts& out) const { return resolve_(*this, out); }

    NativeView name_;
    Kind kind_ = Kind::other;
    const void* context_ = nullptr;
    bool (*resolve_)(const Entry&, Facts&) = nullptr;
};

struct ListOptions {
    // Refuse to list `folder` when it is itself a link or junction
    // (a folder swapped for a link after its parent was listed).
    bool refuse_link = false;
    // Set to whether the folder could be opened, which tells an error
    // midway through the listing from one that kept it from starting.
    bool* opened = nullptr;
};

// Calls `visit` for every name in `folder` ("." and ".." left out) until it
// returns false. An error opening the folder is returned; an error midway
// ends the listing and is returned too.
std::error_code list_folder(const Path& folder, const std::function<bool(const Entry&)>& visit,
                            ListOptions options = {});

// The system's own folders of the current user.
enum class UserFolder {
    profile,  // the user's profile (home) folder
};
// Asks the system (on Windows the known folders, never an environment
// variable); empty when the system cannot say.
Path user_folder(UserFolder which);

// The file of the running program as the system knows it (links resolved on
// POSIX); empty when the system cannot say.
Path running_program();

// How the Windows backend waits before retrying an operation that failed
// because another program (a virus scanner, an indexer, the DAW) held the
// file for a moment. The delay comes from the program's clock; the log line
// says which call waited. POSIX never retries.
struct RetryHooks {
    std::function<void(double seconds)> sleep;
    std::function<void(const std::string& line)> log;
};
void set_retry_hooks(RetryHooks hooks);

namespace testing {

// The operations a test can make fail.
enum class Op {
    open,
    read,
    write,
    sync,
    close,
    rename,
    copy,  // the bulk copy step of copy_keeping_times (the system's own copy)
    set_times,
    remove,
    create_folder,
    free_space,
    list,
};

// Fails the `nth` call (1-based, counted from installation) of `op` with
// `error`; with `persistent` also every later one.
struct FaultPlan {
    Op op;
    int nth = 1;
    std::error_code error;
    bool persistent = false;
};

// Installs the plan process-wide and resets the counters; clear() removes it.
void inject(const FaultPlan& plan);
void clear();
// Calls of `op` since the plan (or clear) was installed.
int calls(Op op);
// True once the plan has failed at least one call.
bool fired();

class ScopedFault {
  public:
    explicit ScopedFault(const FaultPlan& plan) { inject(plan); }
    ~ScopedFault() { clear(); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

}  // namespace testing

namespace detail {
// Counts a call of `op` and answers the injected error for it, if any. Only
// the backends call this.
std::error_code injected(testing::Op op);
}  // namespace detail

// --- several names, one folder flush ------------------------------------------

// Flushes a folder's own entries (the names made, renamed or removed in it)
// to the disk: a folder just made in it, or a file renamed into it, then
// survives a power cut. A file system that cannot flush a folder answers no
// error; on Windows the metadata log is flushed by any write-through rename.
std::error_code sync_folder(const Path& folder);

// replace_file without its folder flush, for a caller that renames more than
// one file into the same folder and lets the last rename (rename_no_replace,
// replace_file) or sync_folder record them all at once. The caller has
// flushed `from` before.
std::error_code replace_file_unflushed(const Path& from, const Path& to);

}  // namespace nolu::fsys
