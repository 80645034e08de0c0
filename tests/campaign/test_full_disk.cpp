// The full-disk campaign: on a small tmpfs that another process fills and
// empties at random moments, backups, restores and the settings and state
// saves run one after another. After every operation, whatever it returned:
// no finished file is truncated, a file whose save failed is still its
// previous whole self, and no temporary of ours is left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "campaign/campaign_support.h"
#include "config.h"
#include "constants.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"

namespace nolu::campaign {
namespace {

// Room for the store's 50 MiB free-space margin plus a few copies, so that
// the disk runs full in the middle of operations, not only before them.
constexpr std::uint64_t kDiskBytes = 72ull << 20;
constexpr std::size_t kProjectBytes = 1u << 20;

// The other process: fills the disk to the last byte, holds it full for a
// moment, frees it, waits a moment, again, until it is killed.
pid_t start_filler(const fs::path& disk, std::uint64_t seed) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::mt19937_64 rng(seed);
    for (;;) {
        try {
            const fs::path filler = test::fill_volume(disk, 0, "filler.bin");
            ::usleep(static_cast<useconds_t>(rng() % 4000));
            ::unlink(filler.c_str());
        } catch (...) {
        }
        ::usleep(static_cast<useconds_t>(rng() % 4000));
    }
}

TEST(FullDiskCampaign, NothingTruncatedPreviousFilesIntactNoTemporariesLeft) {
    test::TempDir tmp;
    test::TmpfsMount disk(tmp / "disk", kDiskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    const fs::path root = disk.path() / "Music";
    const fs::path project = disk.path() / "Projects" / "Song.flp";
    const fs::path destination = disk.path() / "Restored" / "Song.flp";
    fs::create_directories(project.parent_path());
    fs::create_directories(destination.parent_path());
    test::ScopedDataRoot data_root(disk.path() / "data");
    ASSERT_TRUE(write_project(project, 1, kProjectBytes));
    ASSERT_TRUE(backup::create_version_backup(project, root, "FL Studio", 3).copied);

    // What each file must hold: the last content whose save succeeded.
    std::string config_bytes, state_bytes;
    std::map<std::string, int> outcomes;
    std::mt19937_64 rng(20261217);
    const pid_t filler = start_filler(disk.path(), rng());
    ASSERT_GT(filler, 0);

    // A few seconds of operations, but never fewer than kMinOps: under a
    // sanitizer one operation can take a quarter of a second, and ten of them
    // say little about a disk that fills and empties at random.
    constexpr int kMinOps = 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int ops = 0;
    while ((ops < kMinOps || std::chrono::steady_clock::now() < deadline) && ops < 400) {
        ++ops;
        const auto roll = rng() % 100;
        if (roll < 20) {
            outcomes[write_project(project, rng() >> 1, kProjectBytes) ? "project saved"
                                                                       : "project save refused"]++;
        } else if (roll < 50) {
            const auto r = backup::create_version_backup(project, root, "FL Studio", 3);
            outcomes["backup " + to_utf8(r.reason)]++;
        } else if (roll < 65) {
            const auto copies = backup::list_project_backups(root, project);
            try {
                backup::restore_backup_with_details(copies.at(rng() % copies.size()),
                                                    rng() % 2 ? project : destination);
                outcomes["restore done"]++;
            } catch (const std::exception&) {
                outcomes["restore refused"]++;
            }
        } else if (roll < 80) {
            AppConfig c;
            c.keep_versions = static_cast<std::int64_t>(rng() % 100);
            c.autosave_root = QStringLiteral("D:\\Nhạc\\") + QString::number(rng() % 1000);
            try {
                voro_config(c);
                config_bytes = test::read_file(config_path());
                outcomes["settings saved"]++;
            } catch (const std::exception&) {
                outcomes["settings save refused"]++;
            }
        } else {
            RuntimeState s;
            for (int i = 0; i < 50; ++i)
                s.project_last_seen.set(QStringLiteral("D:\\Nhạc\\") + QString::number(i),
                                        static_cast<double>(rng() % 100000) / 7.0);
            try {
                voro_state(s);
                state_bytes = test::read_file(state_path());
                outcomes["state saved"]++;
            } catch (const std::exception&) {
                outcomes["state save refused"]++;
            }
        }

        SCOPED_TRACE("operation " + std::to_string(ops));
        if (!config_bytes.empty()) {
            ASSERT_EQ(test::read_file(config_path()), config_bytes);
        }
        if (!state_bytes.empty()) {
            ASSERT_EQ(test::read_file(state_path()), state_bytes);
        }
        ASSERT_TRUE(version_of(project, kProjectBytes)) << "project truncated";
        if (fs::exists(destination)) {
            ASSERT_TRUE(version_of(destination, kProjectBytes)) << "destination truncated";
        }
        ASSERT_EQ(check_store(root, kProjectBytes), std::vector<std::string>{});
        ASSERT_EQ(temporaries_below(disk.path()), std::vector<fs::path>{});
    }
    ::kill(filler, SIGKILL);
    ::waitpid(filler, nullptr, 0);
    std::error_code ignored;
    fs::remove(disk.path() / "filler.bin", ignored);

    // With room again, the next backup goes through and is listed.
    const auto r = backup::create_version_backup(project, root, "FL Studio", 3);
    EXPECT_TRUE(r.reason == "copied" || r.reason == "unchanged") << r.message.toStdString();
    const auto listed = backup::list_project_backups(root, project);
    EXPECT_NE(std::find(listed.begin(), listed.end(), r.destination), listed.end());

    std::string summary;
    for (const auto& [what, n] : outcomes) summary += what + ": " + std::to_string(n) + "; ";
    std::printf("full-disk campaign, %d operations: %s\n", ops, summary.c_str());
    // The campaign only means something if the disk really ran full under it.
    EXPECT_GT(outcomes["backup insufficient_space"] + outcomes["project save refused"] +
                  outcomes["settings save refused"] +
                  outcomes["state save refused"] + outcomes["restore refused"],
              0);
}

}  // namespace
}  // namespace nolu::campaign
