/*
 * Checks every copy in the backup store against the SHA-256 hash recorded in its JSON sidecar and
 * reports what does not match. store_roots picks the store folders, and Walker lists them into one
 * FolderScan per folder, taking names and sizes only. check_store then pairs copies with sidecars
 * by name and turns each pair into a Job. Worker threads take Jobs from a shared counter and hash
 * them through check_copy, which reports bytes through one ProgressSink. The outcomes are then
 * folded into a ProjectCheck per folder. Cancellation is polled through options.cancel during the
 * walk, before each job and before each block read.
 */
#include "backup/store_check.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "backup/store_internal.h"
#include "file_system.h"
#include "json_io.h"
#include "path_safety.h"
#include "sha256.h"
#include "text_util.h"

namespace nolu::backup {

namespace {

namespace fs = std::filesystem;
using NativeChar = fs::path::value_type;
using NativeString = std::basic_string<NativeChar>;
using NativeView = std::basic_string_view<NativeChar>;

// Progress is handed on after this many bytes of one reader at the latest:
// often enough for a bar that moves, rarely enough to cost nothing.
constexpr std::uint64_t kProgressStep = std::uint64_t{8} << 20;

// The suffix is widened byte by byte to the native character type, so it must be plain ASCII. A
// name shorter than the suffix never matches.
bool ends_with(NativeView name, std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    const NativeView tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (tail[i] != static_cast<NativeChar>(suffix[i])) return false;
    return true;
}

// How a name is matched with its sidecar's: as the file system compares
// names. Windows folders ignore letter case.
NativeString name_key(NativeView name) {
#ifdef _WIN32
    // Case-folding gives "A.json" and "a.json" one key on Windows. Elsewhere the key is the name
    // byte for byte.
    return casefold(QString::fromWCharArray(name.data(), static_cast<int>(name.size())))
        .toStdWString();
#else
    return NativeString(name);
#endif
}

// For a link, size is that of the file it points to, taken from the link's target.
struct FoundFile {
    NativeString name;
    std::uint64_t size = 0;
};

// What one folder of the store holds, as far as the check cares.
struct FolderScan {
    fs::path folder;
    // Files whose names pass is_copy_name.
    std::vector<FoundFile> copies;
    // Files named as a copy name followed by ".json".
    std::vector<FoundFile> sidecars;
    // Only regular files that pass is_store_temporary.
    std::vector<FoundFile> temporaries;
};

// No cancel flag means the check is never cancelled. A relaxed load is enough because the flag
// only asks readers to stop.
bool cancelled(const StoreCheckOptions& options) {
    return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

// Depth first over the store, reading names and sizes only. Linked folders
// are not followed, as in every other walk of the store.
class Walker {
  public:
    // Both references are held, so the options and the output vector must outlive the Walker.
    Walker(const StoreCheckOptions& options, std::vector<FolderScan>& out)
        : options_(options), out_(out) {}

    // A store root is walked with below_root false, so a root that is itself a link is still
    // listed. Every subfolder passes true and refuses links.
    void walk(const fs::path& folder, bool below_root) {
        if (cancelled(options_)) return;
        FolderScan scan;
        scan.folder = folder;
        std::vector<NativeString> subfolders;
        fsys::list_folder(folder,
                          [&](const fsys::Entry& e) {
                              const NativeView name = e.name();
                              if (e.kind() == fsys::Kind::folder) {
                                  // Subfolders are only noted here and walked after the listing
                                  // ends, so the recursion never runs inside the callback.
                                  subfolders.emplace_back(name);
                                  return true;
                              }
                              // Only regular files and links go on. A link may stand for a copy
                              // and is judged by its target.
                              if (e.kind() != fsys::Kind::regular && e.kind() != fsys::Kind::link)
                                  return true;
                              std::vector<FoundFile>* into = nullptr;
                              // The order of tests decides the class: a copy name wins over a
                              // temporary, and a temporary wins over a sidecar.
                              if (detail::is_copy_name(name)) {
                                  into = &scan.copies;
                              } else if (detail::is_store_temporary(name)) {
                                  // A link of that name was never written by the store.
                                  if (e.kind() == fsys::Kind::regular) into = &scan.temporaries;
                              } else if (ends_with(name, ".json") &&
                                         detail::is_copy_name(name.substr(0, name.size() - 5))) {
                                  // Dropping the last five characters removes ".json", so "x.json"
                                  // counts only if "x" is a copy name.
                                  into = &scan.sidecars;
                              }
                              if (into == nullptr) return true;
                              fsys::Facts facts;
                              // A dangling link, or a target that is not a regular file, is
                              // dropped without trace.
                              if (!e.target(facts) || facts.kind != fsys::Kind::regular)
                                  return true;
                              into->push_back({NativeString(name), facts.size});
                              return true;
                          },
                          {.refuse_link = below_root});
        // Folders holding nothing of interest are not recorded, though their subfolders are still
        // walked.
        if (!scan.copies.empty() || !scan.sidecars.empty() || !scan.temporaries.empty())
            out_.push_back(std::move(scan));
        // Subfolders are visited in name order, so the listing comes out the same on every run.
        std::sort(subfolders.begin(), subfolders.end());
        for (const NativeString& name : subfolders) walk(folder / fs::path(name), true);
    }

  private:
    const StoreCheckOptions& options_;
    std::vector<FolderScan>& out_;
};

// The store's folders, read as they stand: the legacy folder is not
// migrated, and a folder reachable under both names is read once.
std::vector<fs::path> store_roots(const fs::path& autosave_root) {
    // roots keeps the spelling used to reach each folder, and seen keeps its resolved form for the
    // duplicate test.
    std::vector<fs::path> roots;
    std::vector<fs::path> seen;
    // The current name comes first, so a folder reachable under both names is recorded under the
    // current one.
    for (const QString& name : {BACKUP_FOLDER_NAME, LEGACY_BACKUP_FOLDER_NAME}) {
        const fs::path folder = autosave_root / to_path(name);
        fsys::Facts facts;
        if (fsys::examine(folder, facts) || facts.kind != fsys::Kind::folder) continue;
        std::error_code ec;
        fs::path real = fs::canonical(folder, ec);
        // If resolving fails, the plain path is compared, and a duplicate reached through a link
        // then goes unnoticed.
        if (ec) real = folder;
        if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        roots.push_back(folder);
    }
    return roots;
}

// A Job stays pending if it never started or was cancelled mid-read. gone means the copy vanished
// after the walk.
enum class Outcome {
    pending,
    intact,
    damaged,
    unreadable,
    missing_sidecar,
    unusable_sidecar,
    gone
};

// One copy to compare with its sidecar.
struct Job {
    // Indexes into folders and into that folder's sorted copies, used to file the outcome back.
    std::size_t folder = 0;
    std::size_t copy = 0;
    fs::path path;
    std::uint64_t size = 0;
    Outcome outcome = Outcome::pending;
    std::string error;
    std::string source;
    // Bytes hashed so far. They are summed into report.bytes_read even for a copy left unfinished.
    std::uint64_t bytes_read = 0;
};

// The recorded hash, lower-cased; absent when the sidecar holds none.
// `missing` tells a sidecar that is not there from one that is unusable.
std::optional<std::string> recorded_hash(const fs::path& copy, std::string& source, bool& missing) {
    // missing turns true only when opening fails with not_found. Every other failure returns no
    // hash with missing false, which the caller reports as an unusable sidecar.
    missing = false;
    const fs::path sidecar = backup_metadata_path(copy);
    std::error_code ec;
    fsys::File in = fsys::File::open(sidecar, fsys::File::Mode::read, ec);
    if (ec) {
        missing = fsys::classify(ec) == fsys::Fault::not_found;
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const std::size_t n = in.read(buffer, sizeof buffer, ec);
        if (ec) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, n);
        // Nothing the store writes comes near this; a larger file is not a sidecar.
        if (text.size() > JSON_MAX_SIDECAR_BYTES) return std::nullopt;
    }
    const std::optional<Json> meta = parse_json_object_checked(std::move(text));
    if (!meta) return std::nullopt;
    // source is read before the hash is validated, so a sidecar with a bad hash can still name the
    // project.
    if (auto it = meta->find("source"); it != meta->end() && it->is_string())
        source = it->get<std::string>();
    auto it = meta->find("sha256");
    if (it == meta->end() || !it->is_string()) return std::nullopt;
    std::string hash = it->get<std::string>();
    // A SHA-256 digest is 32 bytes, which is 64 hex characters.
    if (hash.size() != 64) return std::nullopt;
    for (char& c : hash) {
        // Upper-case hex is lowered before the character test. Any other character rejects the
        // sidecar.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return hash;
}

// Hands progress on, one call at a time, whichever reader has news.
class ProgressSink {
  public:
    // start already carries the totals, so every report shows how far along the check is.
    ProgressSink(const StoreCheckOptions& options, StoreCheckProgress start)
        : options_(options), progress_(start) {}

    // Both the count and the callback run under the mutex, so callbacks never overlap and the
    // counts only grow. Without a callback nothing is tallied.
    void add(std::uint64_t bytes, std::uint64_t files) {
        if (!options_.on_progress) return;
        std::lock_guard lock(mutex_);
        progress_.bytes_done += bytes;
        progress_.files_done += files;
        options_.on_progress(progress_);
    }

    // Sends the totals before any reading starts.
    void announce() {
        if (!options_.on_progress) return;
        std::lock_guard lock(mutex_);
        options_.on_progress(progress_);
    }

  private:
    const StoreCheckOptions& options_;
    std::mutex mutex_;
    StoreCheckProgress progress_;
};

// buffer belongs to the calling reader and is reused across its jobs, so no read allocates.
void check_copy(Job& job, const StoreCheckOptions& options, ProgressSink& sink,
                std::vector<unsigned char>& buffer) {
    bool missing = false;
    const std::optional<std::string> expected = recorded_hash(job.path, job.source, missing);
    std::uint64_t unreported = 0;
    auto finish = [&](Outcome outcome) {
        job.outcome = outcome;
        // The bar counts the copy's whole size whatever became of it, so
        // that it ends full.
        const std::uint64_t rest = job.size > job.bytes_read ? job.size - job.bytes_read : 0;
        sink.add(unreported + rest, 1);
    };
    // Without a usable hash the copy is not read. Examining it only tells a vanished copy from a
    // sidecar problem.
    if (!expected) {
        fsys::Facts facts;
        if (fsys::classify(fsys::examine(job.path, facts)) == fsys::Fault::not_found)
            return finish(Outcome::gone);  // pruned since the walk, sidecar and all
        return finish(missing ? Outcome::missing_sidecar : Outcome::unusable_sidecar);
    }
    std::error_code ec;
    fsys::File in = fsys::File::open(job.path, fsys::File::Mode::read, ec);
    if (ec) {
        if (fsys::classify(ec) == fsys::Fault::not_found) return finish(Outcome::gone);
        job.error = fsys::error_message(ec);
        return finish(Outcome::unreadable);
    }
    Sha256 hash;
    for (;;) {
        // On cancel the file is neither counted done nor padded to its full size; only the bytes
        // read so far reach the sink.
        if (cancelled(options)) {
            job.outcome = Outcome::pending;
            sink.add(unreported, 0);
            return;
        }
        const std::size_t n = in.read(buffer.data(), buffer.size(), ec);
        if (ec) {
            job.error = fsys::error_message(ec);
            return finish(Outcome::unreadable);
        }
        if (n == 0) break;
        hash.update(buffer.data(), n);
        job.bytes_read += n;
        unreported += n;
        // kProgressStep is 8 << 20 bytes, that is 8 MiB between reports from one reader.
        if (unreported >= kProgressStep) {
            sink.add(unreported, 0);
            unreported = 0;
        }
    }
    finish(hash.hex_digest() == *expected ? Outcome::intact : Outcome::damaged);
}

}  // namespace

// hardware_concurrency may return 0; the clamp makes that 1 and caps the result at 4.
unsigned default_store_check_workers() {
    const unsigned hardware = std::thread::hardware_concurrency();
    return std::clamp(hardware, 1u, 4u);
}

StoreCheckReport check_store(const fs::path& autosave_root, const StoreCheckOptions& options) {
    StoreCheckReport report;
    // No autosave root chosen yet: no store, and never the working folder's.
    if (autosave_root.empty()) return report;

    std::vector<FolderScan> folders;
    Walker walker(options, folders);
    // Every root feeds the same Walker, so all scans land in one vector.
    for (const fs::path& root : store_roots(autosave_root)) walker.walk(root, false);
    if (cancelled(options)) {
        report.cancelled = true;
        return report;
    }
    // Folders are sorted by path, so the report's projects come out in path order.
    std::sort(folders.begin(), folders.end(),
              [](const FolderScan& a, const FolderScan& b) { return a.folder < b.folder; });

    // Pair copies with sidecars, folder by folder; the copies that have one
    // are read, the rest is known from the names alone.
    std::vector<Job> jobs;
    // sidecar_used marks the sidecars that found a copy. job_of maps each copy to its Job, with
    // SIZE_MAX meaning no sidecar.
    std::vector<std::vector<char>> sidecar_used(folders.size());
    std::vector<std::vector<std::size_t>> job_of(folders.size());
    StoreCheckProgress start;
    for (std::size_t f = 0; f < folders.size(); ++f) {
        FolderScan& scan = folders[f];
        auto by_name = [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; };
        std::sort(scan.copies.begin(), scan.copies.end(), by_name);
        std::sort(scan.sidecars.begin(), scan.sidecars.end(), by_name);
        std::sort(scan.temporaries.begin(), scan.temporaries.end(), by_name);
        std::unordered_map<NativeString, std::size_t> sidecar_index;
        for (std::size_t i = 0; i < scan.sidecars.size(); ++i)
            sidecar_index.emplace(name_key(scan.sidecars[i].name), i);
        sidecar_used[f].assign(scan.sidecars.size(), 0);
        job_of[f].assign(scan.copies.size(), SIZE_MAX);
        for (std::size_t c = 0; c < scan.copies.size(); ++c) {
            NativeString sidecar = scan.copies[c].name;
            // A copy's sidecar name is the copy name plus ".json", matched through name_key.
            sidecar += fs::path(".json").native();
            auto it = sidecar_index.find(name_key(sidecar));
            if (it == sidecar_index.end()) continue;
            sidecar_used[f][it->second] = 1;
            job_of[f][c] = jobs.size();
            Job job;
            job.folder = f;
            job.copy = c;
            job.path = scan.folder / fs::path(scan.copies[c].name);
            job.size = scan.copies[c].size;
            start.bytes_total += job.size;
            jobs.push_back(std::move(job));
        }
    }
    start.files_total = jobs.size();

    // Largest first: the last reads to start are the short ones, and the
    // readers finish close together.
    std::vector<std::size_t> order(jobs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort is stable, so jobs of equal size keep their folder and name order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return jobs[a].size > jobs[b].size; });

    ProgressSink sink(options, start);
    sink.announce();
    // A zero in options.workers takes the default. There is never more threads than jobs, yet
    // always at least one, even with no jobs.
    const unsigned wanted = options.workers != 0 ? options.workers : default_store_check_workers();
    const std::size_t workers =
        std::max<std::size_t>(1, std::min<std::size_t>(wanted, jobs.size()));
    // Blocks are never smaller than 4096 bytes, even when block_size is zero.
    const std::size_t block = std::max<std::size_t>(options.block_size, 4096);
    std::atomic<std::size_t> next{0};
    auto reader = [&] {
        std::vector<unsigned char> buffer(block);
        for (;;) {
            if (cancelled(options)) return;
            // fetch_add hands each job to exactly one reader. join then makes every job's results
            // visible to this thread.
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= order.size()) return;
            check_copy(jobs[order[i]], options, sink, buffer);
        }
    };
    if (workers == 1) {
        reader();
    } else {
        std::vector<std::thread> threads;
        threads.reserve(workers - 1);
        for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(reader);
        // The calling thread works as one of the readers instead of idling.
        reader();
        for (std::thread& t : threads) t.join();
    }
    // Read after every reader has stopped, so a cancel during the reads is reported.
    report.cancelled = cancelled(options);

    for (std::size_t f = 0; f < folders.size(); ++f) {
        const FolderScan& scan = folders[f];
        ProjectCheck project;
        project.folder = scan.folder;
        auto finding = [&](StoreCheckFinding::Kind kind, const FoundFile& file) {
            StoreCheckFinding found;
            found.kind = kind;
            found.path = scan.folder / fs::path(file.name);
            found.size = file.size;
            project.findings.push_back(std::move(found));
            // The pointer is valid only until the next finding is pushed; callers set its fields
            // at once.
            return &project.findings.back();
        };
        for (std::size_t c = 0; c < scan.copies.size(); ++c) {
            const FoundFile& copy = scan.copies[c];
            // A copy with no sidecar is reported without being read.
            if (job_of[f][c] == SIZE_MAX) {
                ++project.copies;
                ++report.missing_sidecars;
                finding(StoreCheckFinding::Kind::missing_sidecar, copy);
                continue;
            }
            Job& job = jobs[job_of[f][c]];
            report.bytes_read += job.bytes_read;
            // The project's source is the first non-empty source among its copies in name order.
            if (project.source.empty()) project.source = job.source;
            switch (job.outcome) {
                // pending and gone copies count neither as copies nor as findings.
                case Outcome::pending:  // not reached before the check was cancelled
                case Outcome::gone:
                    break;
                case Outcome::intact:
                    ++project.copies;
                    ++project.intact;
                    ++report.intact;
                    break;
                case Outcome::damaged:
                case Outcome::unreadable: {
                    ++project.copies;
                    ++report.damaged;
                    StoreCheckFinding* found = finding(StoreCheckFinding::Kind::damaged, copy);
                    found->unreadable = job.outcome == Outcome::unreadable;
                    found->error = job.error;
                    break;
                }
                case Outcome::missing_sidecar:
                    ++project.copies;
                    ++report.missing_sidecars;
                    finding(StoreCheckFinding::Kind::missing_sidecar, copy);
                    break;
                case Outcome::unusable_sidecar:
                    ++project.copies;
                    ++report.unusable_sidecars;
                    finding(StoreCheckFinding::Kind::unusable_sidecar, copy);
                    break;
            }
        }
        for (std::size_t s = 0; s < scan.sidecars.size(); ++s) {
            if (sidecar_used[f][s]) continue;
            const FoundFile& sidecar = scan.sidecars[s];
            // A save of this process places the sidecar just before its copy:
            // for that moment the sidecar stands alone and is no orphan.
            const fs::path path = scan.folder / fs::path(sidecar.name);
            fs::path partial = path;
            // "x.zip.json" becomes "x.zip.partial", the name its copy bears while it is written.
            partial.replace_extension(".partial");
            if (is_being_written(path) || is_being_written(partial)) continue;
            ++report.orphan_sidecars;
            finding(StoreCheckFinding::Kind::orphan_sidecar, sidecar);
        }
        for (const FoundFile& temporary : scan.temporaries) {
            if (is_being_written(scan.folder / fs::path(temporary.name))) continue;
            ++report.leftover_temporaries;
            finding(StoreCheckFinding::Kind::leftover_temporary, temporary);
        }
        // Findings are sorted by file name. The stable sort keeps copy findings ahead of sidecar
        // and temporary findings that share a name.
        std::stable_sort(project.findings.begin(), project.findings.end(),
                         [](const StoreCheckFinding& a, const StoreCheckFinding& b) {
                             return a.path.filename() < b.path.filename();
                         });
        report.copies += project.copies;
        // A folder whose copies all vanished or went unread, and that has no findings, is left out
        // of the report.
        if (project.copies != 0 || !project.findings.empty())
            report.projects.push_back(std::move(project));
    }
    return report;
}

}  // namespace nolu::backup
