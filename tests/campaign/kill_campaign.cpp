// The kill campaign: a child process backs up, prunes and restores a changing
// project without pause; the parent kills it with SIGKILL at a random moment,
// then checks what a crash at that moment left behind:
//   - every finished copy holds a whole version and matches its sidecar;
//   - the project and the restore destination each hold a whole version;
//   - the next backup succeeds and its copy is in the project's restore list;
//   - once that run (backup, size-limit cleanup, restore) is over, no
//     temporary of ours is left anywhere.
//
//   kill_campaign [--kills N] [--size-mib M] [--seed S] [--max-delay-ms D] [--dir DIR]
//
// Exit status 0 when every check held. scripts/kill-campaign.sh builds and
// runs it; CI runs a short campaign.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "backup/backup.h"
#include "campaign/campaign_support.h"

namespace nolu::campaign {
namespace {

struct Options {
    int kills = 200;
    std::size_t size = 16u << 20;
    std::uint64_t seed = 1;
    int max_delay_ms = 400;
    fs::path dir;
};

struct Layout {
    fs::path root, project, destination;
    explicit Layout(const fs::path& dir)
        : root(dir / "Music"),
          project(dir / "Projects" / "Song.flp"),
          destination(dir / "Restored" / "Song.flp") {}
};

constexpr int kKeep = 3;
const QString kDaw = QStringLiteral("FL Studio");

// Tight enough that the size-limit cleanups delete copies (and get killed
// doing so).
std::int64_t limit_for(std::size_t size) {
    return static_cast<std::int64_t>(size) * 5;
}

// The child: one endless round of what the program does to a project.
[[noreturn]] void run_child(const Layout& at, std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (;;) {
        const auto roll = rng() % 100;
        try {
            if (roll < 35) {
                write_project(at.project, rng() >> 1, size);
            } else if (roll < 70) {
                // As the engine does: each new copy is followed by the
                // size-limit cleanup, which spares that copy.
                const auto r = backup::create_version_backup(at.project, at.root, kDaw, kKeep);
                if (r.copied)
                    backup::cleanup_to_total_limit(at.root, limit_for(size), r.destination);
            } else if (roll < 80) {
                backup::cleanup_to_total_limit(at.root, limit_for(size));
            } else {
                const auto copies = backup::list_project_backups(at.root, at.project);
                if (!copies.empty()) {
                    const fs::path& copy = copies[rng() % copies.size()];
                    backup::restore_backup_with_details(copy,
                                                        roll < 88 ? at.project : at.destination);
                }
            }
        } catch (const std::exception&) {
            // A refused restore is an outcome like any other here.
        }
    }
}

// The campaign's own housekeeping, standing in for a user: safety copies are
// pinned and never pruned, so all but the newest few are dropped.
void drop_old_safety_copies(const Layout& at) {
    std::vector<fs::path> safety;
    for (const fs::path& copy : backup::list_backups(at.root))
        if (copy.filename().string().find("_before_restore_") != std::string::npos)
            safety.push_back(copy);
    for (std::size_t i = 2; i < safety.size(); ++i) {
        std::error_code ec;
        fs::remove(safety[i], ec);
        fs::remove(backup::backup_metadata_path(safety[i]), ec);
    }
}

struct Tally {
    int kills = 0;
    int faults = 0;
    std::uint64_t copies_checked = 0;
    std::uint64_t temporaries_left = 0, temporary_bytes_left = 0;
};

void fault(Tally& tally, int kill, const std::string& what) {
    ++tally.faults;
    std::fprintf(stderr, "kill %d: %s\n", kill, what.c_str());
}

// After one kill: what the crash left, then the next run and what it leaves.
void check_after_kill(const Layout& at, std::size_t size, int kill, Tally& tally) {
    for (const fs::path& temp : temporaries_below(at.root.parent_path())) {
        std::error_code ec;
        ++tally.temporaries_left;
        tally.temporary_bytes_left += fs::file_size(temp, ec);
    }
    // The stand-in DAW's own unfinished save is not ours to judge.
    fs::path daw_tmp = at.project;
    daw_tmp += ".daw-save";
    std::error_code ignored;
    fs::remove(daw_tmp, ignored);

    for (const std::string& f : check_store(at.root, size)) fault(tally, kill, f);
    tally.copies_checked += backup::list_backups(at.root).size();
    if (!version_of(at.project, size)) fault(tally, kill, "project is torn");
    if (fs::exists(at.destination) && !version_of(at.destination, size))
        fault(tally, kill, "restore destination is torn");

    // The next run.
    drop_old_safety_copies(at);
    const backup::BackupResult r = backup::create_version_backup(at.project, at.root, kDaw, kKeep);
    if (r.reason != "copied" && r.reason != "unchanged") {
        fault(tally, kill, "next backup failed: " + to_utf8(r.reason) + " " + to_utf8(r.message));
        return;
    }
    // "Unchanged" may name the safety copy made when the destination was
    // restored over: it is listed for the destination, whose content it holds.
    auto listed = backup::list_project_backups(at.root, at.project);
    for (const fs::path& copy : backup::list_project_backups(at.root, at.destination))
        listed.push_back(copy);
    if (std::find(listed.begin(), listed.end(), r.destination) == listed.end())
        fault(tally, kill, "newest copy missing from the restore list: " + r.destination.string());
    backup::cleanup_to_total_limit(at.root, limit_for(size), r.destination);
    try {
        backup::restore_backup_with_details(r.destination, at.destination);
    } catch (const std::exception& e) {
        fault(tally, kill, std::string("restore after the kill failed: ") + e.what());
    }
    if (version_of(at.destination, size) != version_of(at.project, size))
        fault(tally, kill, "restored destination differs from the project");
    for (const fs::path& temp : temporaries_below(at.root.parent_path()))
        fault(tally, kill, "temporary left after the next run: " + temp.string());
    for (const std::string& f : check_store(at.root, size)) fault(tally, kill, f);
    drop_old_safety_copies(at);
}

int run(const Options& opt) {
    const Layout at(opt.dir);
    fs::create_directories(at.project.parent_path());
    fs::create_directories(at.destination.parent_path());
    if (!write_project(at.project, 1, opt.size)) {
        std::fprintf(stderr, "cannot write the project in %s\n", opt.dir.c_str());
        return 2;
    }
    std::mt19937_64 rng(opt.seed);
    Tally tally;
    const auto started = std::chrono::steady_clock::now();
    for (int kill = 1; kill <= opt.kills; ++kill) {
        const std::uint64_t child_seed = rng();
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("fork");
            return 2;
        }
        if (pid == 0) run_child(at, opt.size, child_seed);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % opt.max_delay_ms));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ++tally.kills;
        check_after_kill(at, opt.size, kill, tally);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "kill campaign: %d kills of a %.1f MiB project in %.0f s; %llu copies checked; "
        "%llu temporaries (%.1f MiB) found after kills, all cleared by the next run; "
        "%d faults\n",
        tally.kills, static_cast<double>(opt.size) / 1048576.0, seconds,
        static_cast<unsigned long long>(tally.copies_checked),
        static_cast<unsigned long long>(tally.temporaries_left),
        static_cast<double>(tally.temporary_bytes_left) / 1048576.0, tally.faults);
    return tally.faults == 0 ? 0 : 1;
}

}  // namespace
}  // namespace nolu::campaign

int main(int argc, char** argv) {
    nolu::campaign::Options opt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--kills")
            opt.kills = std::atoi(value);
        else if (flag == "--size-mib")
            opt.size = static_cast<std::size_t>(std::atof(value) * 1048576.0);
        else if (flag == "--seed")
            opt.seed = std::strtoull(value, nullptr, 10);
        else if (flag == "--max-delay-ms")
            opt.max_delay_ms = std::max(1, std::atoi(value));
        else if (flag == "--dir")
            opt.dir = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
    }
    bool own_dir = false;
    if (opt.dir.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nolu-kill-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return 2;
        opt.dir = pattern;
        own_dir = true;
    }
    const int status = nolu::campaign::run(opt);
    if (own_dir && status == 0) std::filesystem::remove_all(opt.dir);
    return status;
}
