// The store check: each kind of damage a store can carry is named, per
// project folder, and the check leaves every byte, name and time as it was.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "backup/backup.h"
#include "backup/store_check.h"
#include "file_system.h"
#include "json_io.h"
#include "path_safety.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using Kind = StoreCheckFinding::Kind;
using test::read_file;
using test::TempDir;
using test::write_file;

// Every file and folder below `top`: size, modification time and content.
using Snapshot = std::map<fs::path, std::tuple<bool, std::uintmax_t, std::int64_t, std::string>>;

Snapshot snapshot(const fs::path& top) {
    Snapshot out;
    for (const auto& e : fs::recursive_directory_iterator(top)) {
        const bool folder = e.is_directory();
        out[e.path()] = {folder, folder ? 0 : e.file_size(), test::file_time_ns(e.path()),
                         folder ? std::string() : read_file(e.path())};
    }
    out[top] = {true, 0, test::file_time_ns(top), {}};
    return out;
}

// Writes `bytes` into a file without changing its size or time: what a bad
// sector or a stray tool does to a copy behind the store's back.
void overwrite_in_place(const fs::path& file, const std::string& bytes) {
    const std::int64_t mtime = test::file_time_ns(file);
    write_file(file, bytes);
    test::set_file_time(file, mtime / 1000000000, mtime % 1000000000, true);
}

std::vector<std::pair<Kind, std::string>> kinds_and_names(const ProjectCheck& project) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const StoreCheckFinding& f : project.findings)
        out.emplace_back(f.kind, f.path.filename().string());
    return out;
}

StoreCheckOptions readers(unsigned workers) {
    StoreCheckOptions options;
    options.workers = workers;
    return options;
}

class StoreCheck : public ::testing::Test {
  protected:
    // A copy made by the store itself, so the layout and sidecar are real.
    fs::path make_copy(const std::string& project_name, const std::string& bytes, int second) {
        const fs::path project = tmp / "projects" / project_name;
        write_file(project, bytes);
        const QString daw = project.extension() == ".als" ? QStringLiteral("Ableton Live")
                                                          : QStringLiteral("FL Studio");
        const BackupResult r = create_version_backup(
            project, root, daw, 30, QDateTime(QDate(2024, 5, 1), QTime(13, 45, second)));
        EXPECT_TRUE(r.copied) << r.message.toStdString();
        return r.destination;
    }

    const ProjectCheck* project_in(const StoreCheckReport& report, const fs::path& folder) {
        for (const ProjectCheck& p : report.projects)
            if (p.folder == folder) return &p;
        return nullptr;
    }

    TempDir tmp;
    fs::path root = tmp / "Music";
};

TEST_F(StoreCheck, NamesEveryKindOfDamageAndChangesNothing) {
    const fs::path good = make_copy("Song.flp", "song one", 0);
    const fs::path flipped = make_copy("Song.flp", "song two", 1);
    const fs::path truncated = make_copy("Song.flp", "song three, the long one", 2);
    const fs::path bad_sidecar = make_copy("Song.flp", "song four", 3);
    const fs::path beat = make_copy("Beat.als", "beat one", 0);
    const fs::path bare = make_copy("Beat.als", "beat two", 1);
    const fs::path gone = make_copy("Beat.als", "beat three", 2);
    const fs::path song_folder = good.parent_path();
    const fs::path beat_folder = beat.parent_path();

    overwrite_in_place(flipped, "song twO");
    overwrite_in_place(truncated, "song three");
    write_file(backup_metadata_path(bad_sidecar), "{\"source\": ");
    fs::remove(backup_metadata_path(bare));
    fs::remove(gone);  // its sidecar stays behind
    fs::path partial = good;
    partial += ".partial";
    write_file(partial, "half a co");
    fs::path sidecar_tmp = backup_metadata_path(beat);
    sidecar_tmp += ".tmp";
    write_file(sidecar_tmp, "{");
    // A copy this process is placing right now, its sidecar already under
    // its final name, is neither a leftover nor an orphan.
    fs::path in_flight = song_folder / "Song_2024-05-01_13-45-59.flp.partial";
    write_file(in_flight, "being written");
    write_file(song_folder / "Song_2024-05-01_13-45-59.flp.json", "{}");
    WritingFile writing(in_flight);

    // A legacy folder that was never migrated is read where it stands.
    const fs::path legacy_folder = root / "_NOLU_BACKUPS" / "FL Studio" / "Old" / "0123456789";
    fs::create_directories(legacy_folder);
    fs::copy_file(good, legacy_folder / "Old_2020-01-01_00-00-00.flp");
    fs::copy_file(backup_metadata_path(good),
                  backup_metadata_path(legacy_folder / "Old_2020-01-01_00-00-00.flp"));

    const Snapshot before = snapshot(root);
    const StoreCheckReport report = check_store(root);
    EXPECT_EQ(snapshot(root), before);

    EXPECT_FALSE(report.cancelled);
    EXPECT_FALSE(report.all_intact());
    EXPECT_EQ(report.copies, 7u);
    EXPECT_EQ(report.intact, 3u);  // good, beat and the legacy copy
    EXPECT_EQ(report.damaged, 2u);
    EXPECT_EQ(report.missing_sidecars, 1u);
    EXPECT_EQ(report.unusable_sidecars, 1u);
    EXPECT_EQ(report.orphan_sidecars, 1u);
    EXPECT_EQ(report.leftover_temporaries, 2u);

    const ProjectCheck* song = project_in(report, song_folder);
    ASSERT_NE(song, nullptr);
    // The sidecars' own spelling of the project: resolved, with the system's
    // separators, in UTF-8.
    EXPECT_EQ(song->source, to_utf8(resolved_project_path(tmp / "projects" / "Song.flp")));
    EXPECT_EQ(song->copies, 4u);
    EXPECT_EQ(song->intact, 1u);
    EXPECT_EQ(kinds_and_names(*song), (std::vector<std::pair<Kind, std::string>>{
                                          {Kind::leftover_temporary, partial.filename().string()},
                                          {Kind::damaged, flipped.filename().string()},
                                          {Kind::damaged, truncated.filename().string()},
                                          {Kind::unusable_sidecar, bad_sidecar.filename().string()},
                                      }));
    for (const StoreCheckFinding& f : song->findings) EXPECT_FALSE(f.unreadable);

    const ProjectCheck* beats = project_in(report, beat_folder);
    ASSERT_NE(beats, nullptr);
    EXPECT_EQ(beats->copies, 2u);
    EXPECT_EQ(beats->intact, 1u);
    EXPECT_EQ(kinds_and_names(*beats),
              (std::vector<std::pair<Kind, std::string>>{
                  {Kind::leftover_temporary, sidecar_tmp.filename().string()},
                  {Kind::missing_sidecar, bare.filename().string()},
                  {Kind::orphan_sidecar, backup_metadata_path(gone).filename().string()},
              }));

    const ProjectCheck* old = project_in(report, legacy_folder);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->intact, 1u);
    EXPECT_TRUE(old->findings.empty());
    EXPECT_TRUE(fs::exists(root / "_NOLU_BACKUPS"));
}

TEST_F(StoreCheck, HealthyStoreAndMissingStore) {
    // No store at all: nothing to report, and nothing is made.
    StoreCheckReport empty = check_store(root);
    EXPECT_TRUE(empty.all_intact());
    EXPECT_TRUE(empty.projects.empty());
    EXPECT_FALSE(fs::exists(root));
    // No root chosen: not the store of whatever folder the program runs in.
    const fs::path cwd = fs::current_path();
    fs::current_path(tmp.path());
    make_copy("Here.flp", "x", 0);
    fs::rename(root / "Zude Voro Backup", tmp / "Zude Voro Backup");
    EXPECT_TRUE(check_store(fs::path()).projects.empty());
    fs::current_path(cwd);

    for (int i = 0; i < 6; ++i) make_copy(i % 2 ? "A.flp" : "B.als", std::string(100 + i, 'x'), i);
    const StoreCheckReport report = check_store(root, readers(3));
    EXPECT_TRUE(report.all_intact());
    EXPECT_EQ(report.copies, 6u);
    EXPECT_EQ(report.intact, 6u);
    EXPECT_EQ(report.projects.size(), 2u);
}

TEST_F(StoreCheck, LegacyOnlyStoreIsNotMigrated) {
    // Listing would rename a lone legacy folder; a check must not.
    make_copy("Song.flp", "song", 0);
    fs::rename(root / "Zude Voro Backup", root / "_NOLU_BACKUPS");
    const StoreCheckReport report = check_store(root);
    EXPECT_TRUE(report.all_intact());
    EXPECT_EQ(report.intact, 1u);
    EXPECT_TRUE(fs::is_directory(root / "_NOLU_BACKUPS"));
    EXPECT_FALSE(fs::exists(root / "Zude Voro Backup"));
}

TEST_F(StoreCheck, ProgressCountsEveryComparedCopyOnce) {
    std::uint64_t expected_bytes = 0;
    for (int i = 0; i < 5; ++i) {
        const fs::path copy = make_copy("P.flp", std::string(300000 * (i + 1), char('a' + i)), i);
        expected_bytes += fs::file_size(copy);
    }
    fs::remove(backup_metadata_path(make_copy("P.flp", "no sidecar", 9)));

    std::mutex mutex;
    std::vector<StoreCheckProgress> seen;
    StoreCheckOptions options;
    options.workers = 2;
    options.block_size = 65536;
    options.on_progress = [&](const StoreCheckProgress& p) {
        std::lock_guard lock(mutex);
        seen.push_back(p);
    };
    const StoreCheckReport report = check_store(root, options);

    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].bytes_done, seen[i - 1].bytes_done);
        EXPECT_GE(seen[i].files_done, seen[i - 1].files_done);
    }
    EXPECT_EQ(seen.front().bytes_done, 0u);
    EXPECT_EQ(seen.back().files_done, 5u);
    EXPECT_EQ(seen.back().files_total, 5u);
    EXPECT_EQ(seen.back().bytes_done, expected_bytes);
    EXPECT_EQ(seen.back().bytes_total, expected_bytes);
    EXPECT_EQ(report.bytes_read, expected_bytes);
    EXPECT_EQ(report.missing_sidecars, 1u);
}

TEST_F(StoreCheck, CancelStopsBetweenBlocks) {
    // A copy far too large to read in a test: only cancelling ends it soon.
    const fs::path copy = make_copy("Huge.flp", "small at first", 0);
    {
        std::error_code ec;
        fs::resize_file(copy, std::uintmax_t{256} << 30, ec);
        if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    }
    make_copy("Small.flp", "small", 0);

    std::atomic<bool> cancel{false};
    StoreCheckOptions options;
    options.cancel = &cancel;
    options.workers = 2;
    options.on_progress = [&](const StoreCheckProgress& p) {
        if (p.bytes_done >= (std::uint64_t{16} << 20)) cancel = true;
    };
    const StoreCheckReport report = check_store(root, options);

    EXPECT_TRUE(report.cancelled);
    EXPECT_FALSE(report.all_intact());
    EXPECT_LT(report.bytes_read, std::uint64_t{1} << 30);
    // The huge copy was never finished: not counted as intact or damaged.
    EXPECT_EQ(report.damaged, 0u);
    EXPECT_LE(report.intact, 1u);

    // Cancelled before it starts: not even the walk runs.
    StoreCheckOptions cancelled_first;
    cancelled_first.cancel = &cancel;
    const StoreCheckReport early = check_store(root, cancelled_first);
    EXPECT_TRUE(early.cancelled);
    EXPECT_TRUE(early.projects.empty());
}

TEST_F(StoreCheck, ReadErrorMakesTheCopyDamagedWithTheSystemText) {
    const fs::path copy = make_copy("Song.flp", "song", 0);
    // One reader: the sidecar takes two reads (its text, then the end),
    // the copy's first read is the third.
    fsys::testing::ScopedFault fault(
        {fsys::testing::Op::read, 3, std::make_error_code(std::errc::io_error)});
    const StoreCheckReport report = check_store(root, readers(1));
    ASSERT_TRUE(fsys::testing::fired());
    ASSERT_EQ(report.projects.size(), 1u);
    ASSERT_EQ(report.projects[0].findings.size(), 1u);
    const StoreCheckFinding& f = report.projects[0].findings[0];
    EXPECT_EQ(f.kind, Kind::damaged);
    EXPECT_EQ(f.path, copy);
    EXPECT_TRUE(f.unreadable);
    EXPECT_FALSE(f.error.empty());
    EXPECT_EQ(report.damaged, 1u);
}

}  // namespace
}  // namespace nolu::backup
