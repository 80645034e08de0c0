#pragma once
// Checks the backup store without touching it: every copy is read again and
// its SHA-256 compared with the one its sidecar recorded, and whatever an
// interrupted write or a hand in the folder left behind is named: a copy
// without a sidecar, a sidecar without its copy, a temporary file of the
// store's own naming. Nothing is written, renamed, repaired or deleted, and
// the legacy folder is read where it stands (no migration).
//
// Copies are read on a few worker threads at once, the largest first, so
// that one big copy started last does not leave the others idle at the end.
// The call blocks its caller until the check is done or cancelled; run it
// off the GUI thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace nolu::backup {

// One thing the check found wrong.
struct StoreCheckFinding {
    enum class Kind {
        damaged,             // the copy's content does not match its sidecar, or cannot be read
        missing_sidecar,     // a copy without a sidecar: nothing to check it against
        unusable_sidecar,    // a sidecar that is not JSON or records no SHA-256
        orphan_sidecar,      // a sidecar whose copy is gone
        leftover_temporary,  // ".partial", ".json.tmp" or ".restore_partial" nobody is writing
    };
    Kind kind = Kind::damaged;
    // The copy (damaged, missing_sidecar, unusable_sidecar), the sidecar
    // (orphan_sidecar) or the temporary file.
    std::filesystem::path path;
    std::uint64_t size = 0;
    // damaged only: true when the copy could not be read to its end; `error`
    // then holds the system's text (UTF-8).
    bool unreadable = false;
    std::string error;

    bool operator==(const StoreCheckFinding&) const = default;
};

// One project backup folder (<DAW folder>/<project stem>/<identity>), or any
// other folder of the store that holds copies or leftovers.
struct ProjectCheck {
    std::filesystem::path folder;
    // The project file the folder's sidecars name (the first one found, in
    // name order), as UTF-8; empty when no sidecar names one.
    std::string source;
    std::uint64_t copies = 0;                 // copies in the folder, checked or not
    std::uint64_t intact = 0;                 // copies whose content matches their sidecar
    std::vector<StoreCheckFinding> findings;  // in name order

    bool operator==(const ProjectCheck&) const = default;
};

struct StoreCheckReport {
    // Folders with copies or findings, ordered by path.
    std::vector<ProjectCheck> projects;
    std::uint64_t copies = 0;
    std::uint64_t intact = 0;
    std::uint64_t damaged = 0;
    std::uint64_t missing_sidecars = 0;
    std::uint64_t unusable_sidecars = 0;
    std::uint64_t orphan_sidecars = 0;
    std::uint64_t leftover_temporaries = 0;
    // Bytes of copies read to compare (all of each, unless cancelled).
    std::uint64_t bytes_read = 0;
    // The check stopped before every copy was read; the counts cover only
    // what was looked at.
    bool cancelled = false;

    // Nothing found wrong (and the check ran to its end).
    bool all_intact() const {
        return !cancelled && damaged == 0 && missing_sidecars == 0 && unusable_sidecars == 0 &&
               orphan_sidecars == 0 && leftover_temporaries == 0;
    }
};

// Where the check is. The totals are known once the store has been walked
// (files_total stays 0 while walking).
struct StoreCheckProgress {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;  // copies that have a sidecar to compare with
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

struct StoreCheckOptions {
    // Called on the checking threads, one call at a time, after the walk and
    // then every few megabytes and after every file. Keep it short.
    std::function<void(const StoreCheckProgress&)> on_progress;
    // Set from any thread to stop; looked at between folders of the walk and
    // between blocks of every read.
    const std::atomic<bool>* cancel = nullptr;
    // Readers in parallel; 0 picks min(4, hardware threads). One suits a
    // spinning disk, where reads in parallel make the head seek.
    unsigned workers = 0;
    // Bytes per read.
    std::size_t block_size = std::size_t{1} << 20;
};

// The readers used when `workers` is 0.
unsigned default_store_check_workers();

// Checks the store below `autosave_root` ("Zude Voro Backup" and, when
// present, "_NOLU_BACKUPS"). A store that does not exist gives an empty
// report. Never throws for what it finds in the store.
StoreCheckReport check_store(const std::filesystem::path& autosave_root,
                             const StoreCheckOptions& options = {});

}  // namespace nolu::backup
