// FINAL copies, the completed-project cleanup and the total-limit cleanup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "backup/backup.h"
#include "path_safety.h"
#include "sim/fake_clock.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// One binary gigabyte, 2^30 bytes. The total-limit tests state every size and limit as whole or
// fractional multiples of it, so the expected freed and remaining byte counts are plain
// arithmetic.
constexpr std::int64_t GiB = 1073741824;

void set_mtime(const fs::path& p, std::int64_t sec) {
    test::set_file_time(p, sec);
}

// A copy of a given size that takes no room on disk.
fs::path sparse_copy(const fs::path& file, std::int64_t size, std::int64_t mtime,
                     const char* sidecar = "{}") {
    // The parents are created first because the copy may sit several store levels deep. Resizing
    // an empty file gives it the requested length without writing any content.
    fs::create_directories(file.parent_path());
    write_file(file, "");
    fs::resize_file(file, static_cast<std::uintmax_t>(size));
    set_mtime(file, mtime);
    // A null sidecar leaves the copy with no metadata file at all. The default "{}" gives it a
    // sidecar with no fields, so it has no source and no pinned flag.
    if (sidecar) write_file(backup_metadata_path(file), sidecar);
    return file;
}

// Every stamp falls on one fixed local day. Only the time of day varies, so stamped file names in
// the expectations can be written out literally.
QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2024, 5, 1), QTime(h, m, s), Qt::LocalTime);
}

class BackupFinal : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "Music";
    fs::path project = tmp / "Projects" / "Beat.flp";
    sim::FakeClock clock;

    // The default time is the one the expected FINAL file name below is built from.
    BackupResult final_copy(QDateTime when = at(13, 45, 10)) {
        return create_final_backup(project, root, QStringLiteral("FL Studio"), when, clock);
    }
    // The store layout is the store folder under the root, then the DAW name, then the project's
    // stem, then the project's identity.
    fs::path folder() const {
        return root / "Zude Voro Backup" / "FL Studio" / "Beat" /
               to_path(project_identity(project));
    }
};

// The project is copied once as an ordinary version first, so the FINAL copy is made of content
// that is already stored.
TEST_F(BackupFinal, PinnedFinalCopyEvenWhenUnchanged) {
    write_file(project, "done");
    const BackupResult ordinary =
        create_version_backup(project, root, QStringLiteral("FL Studio"), 30, at(13, 0, 0));
    ASSERT_TRUE(ordinary.copied);

    const BackupResult r = final_copy();
    const fs::path expected = folder() / "Beat_FINAL_2024-05-01_13-45-10.flp";
    // The result carries the "final" reason and points at the new stamped file, not at the
    // ordinary copy.
    EXPECT_EQ(r, (BackupResult{project, expected, true, "final", "Đã tạo bản FINAL."}));
    EXPECT_EQ(read_file(expected), "done");
    // The sidecar is compared byte for byte, including its CRLF line ends, its key order and the
    // final and pinned flags.
    EXPECT_EQ(read_file(backup_metadata_path(expected)),
              "{\r\n  \"source\": \"" + project.string() + "\",\r\n  \"backup\": \"" +
                  expected.string() +
                  "\",\r\n  \"created\": \"2024-05-01T13:45:10\",\r\n"
                  "  \"sha256\": \"" +
                  sha256(project).toStdString() + "\",\r\n  \"project_identity\": \"" +
                  project_identity(project).toStdString() +
                  "\",\r\n  \"backup_scope\": \"project_file_only\",\r\n  \"final\": true,\r\n"
                  "  \"pinned\": true\r\n}");
    // The pinned FINAL copy must count as protected, which is what keeps it out of both cleanups.
    EXPECT_TRUE(_protected_backup(expected));

    // A second one in the same second; no pruning follows.
    const BackupResult again = final_copy();
    // A name collision within the same second is resolved by appending "_2" to the stem, before
    // the extension.
    EXPECT_EQ(again.destination, folder() / "Beat_FINAL_2024-05-01_13-45-10_2.flp");
    // The earlier ordinary copy still exists, so a FINAL copy neither replaces nor prunes ordinary
    // versions.
    EXPECT_TRUE(fs::exists(ordinary.destination));
    EXPECT_GE(clock.slept(), 2 * 1.0);  // each waited for the file to settle
}

// Each refusal returns copied false, and its destination field holds the root that was passed in,
// not a file path.
TEST_F(BackupFinal, Refusals) {
    write_file(tmp / "empty.flp", "");
    // This source already lies inside the store, so it is itself a backup.
    const fs::path in_store = root / "Zude Voro Backup" / "x.flp";
    write_file(in_store, "x");
    struct Case {
        fs::path source, root;
        const char* reason;
        QString message;
    } cases[] = {
        {tmp / "missing.flp", root, "source_missing_or_empty", "Không tìm thấy file project gốc."},
        {tmp / "empty.flp", root, "source_missing_or_empty", "Không tìm thấy file project gốc."},
        {in_store, root, "source_is_backup", "Không thể đánh dấu một file backup là project gốc."},
        {in_store, root / "_NOLU_BACKUPS", "backup_root_unavailable",
         "Không chọn trực tiếp thư mục ‘_NOLU_BACKUPS’. Hãy chọn thư mục cha; tool sẽ tự tạo "
         "‘Zude Voro Backup’ bên trong."},
    };
    // The loop covers four refusals: a missing source, an empty source, a source inside the store,
    // and a root chosen directly as the backups folder itself.
    for (const Case& c : cases) {
        const BackupResult r =
            create_final_backup(c.source, c.root, "FL Studio", at(1, 1, 1), clock);
        EXPECT_EQ(r, (BackupResult{c.source, c.root, false, c.reason, c.message})) << c.source;
    }
}

TEST_F(BackupFinal, ProjectStillBeingWrittenIsBusy) {
    write_file(project, "x");
    std::string content = "x";
    // Each time the code under test sleeps on the clock, the listener appends a byte to the
    // project. Its size then changes between every check, so it never settles.
    clock.add_listener([&](double) { write_file(project, content += "x"); });
    const BackupResult r = final_copy();
    EXPECT_EQ(r, (BackupResult{project, root, false, "source_busy",
                               "Project vẫn đang được DAW ghi xuống ổ đĩa."}));
    // The wait ends after about 20 seconds of clock time spent on the growing file. The tolerance
    // allows for the size of the last polling step.
    EXPECT_NEAR(clock.slept(), 20.0, 0.26);
    // A busy source is rejected before anything is written, so not even the store folder is
    // created.
    EXPECT_FALSE(fs::exists(root / "Zude Voro Backup"));
}

TEST(BackupCompletedCleanup, KeepsNewestOrdinaryAndEveryProtectedCopy) {
    TempDir tmp;
    const fs::path root = tmp / "Music";
    const fs::path project = tmp / "P" / "Song.flp";
    write_file(project, "p");
    // Copies are matched to this project through the "source" field of their sidecars.
    const std::string source = "{\"source\": \"" + project.string() + "\"}";
    const fs::path folder = root / "Zude Voro Backup" / "FL Studio" / "Song" / "ID";

    // Copy i has size i+1 and mtime 1000+i, so time order and size order agree.
    std::vector<fs::path> ordinary;  // oldest first, sizes 1..8
    for (int i = 0; i < 8; ++i)
        ordinary.push_back(sparse_copy(folder / ("Song_" + std::to_string(i) + ".flp"), i + 1,
                                       1000 + i, source.c_str()));
    // This copy is older than every ordinary one and has the largest size. It survives through its
    // FINAL name, as the second call with no path passed confirms.
    const fs::path fin = sparse_copy(folder / "Song_FINAL_x.flp", 100, 999, source.c_str());
    const fs::path orphan = sparse_copy(folder / "Song_orphan.flp", 50, 1, nullptr);
    const fs::path other = sparse_copy(root / "Zude Voro Backup" / "other.flp", 7, 2,
                                       "{\"source\": \"/elsewhere/Song.flp\"}");

    // Keeping 3 ordinary copies leaves sizes 6, 7 and 8. The five copies of sizes 1 to 5 are
    // deleted, freeing 15 bytes.
    const CleanupResult r = cleanup_completed_project(project, root, 3, fin);
    // Four copies remain: three ordinary ones plus the FINAL one. The orphan and the other
    // project's copy are not counted.
    EXPECT_EQ(r, (CleanupResult{5, 1 + 2 + 3 + 4 + 5, 4, fin, 0, true}));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(fs::exists(ordinary[i]), i >= 5) << i;
        // Each deleted copy loses its sidecar too.
        EXPECT_EQ(fs::exists(backup_metadata_path(ordinary[i])), i >= 5) << i;
    }
    EXPECT_TRUE(fs::exists(fin));
    EXPECT_TRUE(fs::exists(orphan));  // no sidecar: never a copy of this project
    // Its sidecar names a different source, so it belongs to another project.
    EXPECT_TRUE(fs::exists(other));

    // Negative keeps nothing ordinary.
    const CleanupResult all = cleanup_completed_project(project, root, -1);
    // Only 6, 7 and 8 were left, so 21 bytes are freed, and the FINAL copy is the one file
    // remaining.
    EXPECT_EQ(all, (CleanupResult{3, 6 + 7 + 8, 1, std::nullopt, 0, true}));
    EXPECT_TRUE(fs::exists(fin));
    EXPECT_TRUE(fs::exists(orphan));
}

class BackupTotalLimit : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "Music";
    fs::path base = root / "Zude Voro Backup";
};

TEST_F(BackupTotalLimit, OldestOrdinaryCopiesGoAcrossProjectsAndDaws) {
    // The copies alternate between the two DAWs with i % 2 and spread over projects P0 to P4 with
    // i % 5. Age order therefore cuts across every folder.
    std::vector<fs::path> copies;  // 25 GiB, oldest first, spread over five projects
    for (int i = 0; i < 25; ++i) {
        const char* daw = i % 2 ? "Ableton Live" : "FL Studio";
        const char* ext = i % 2 ? ".als" : ".flp";
        copies.push_back(sparse_copy(
            base / daw / ("P" + std::to_string(i % 5)) / "ID" / ("c" + std::to_string(i) + ext),
            GiB, 10000 + i, i == 3 ? nullptr : "{}"));
    }
    // 25 GiB against a 20 GiB limit means the five oldest copies, 0 to 4, go.
    const CleanupResult r = cleanup_to_total_limit(root, 20 * GiB);
    EXPECT_EQ(r, (CleanupResult{5, 5 * GiB, 20, std::nullopt, 20 * GiB, true}));
    for (int i = 0; i < 25; ++i) EXPECT_EQ(fs::exists(copies[i]), i >= 5) << i;
    EXPECT_FALSE(fs::exists(backup_metadata_path(copies[0])));
    // The store's measured total agrees with the remaining byte count in the result.
    EXPECT_EQ(backup_total_size(root), static_cast<std::uint64_t>(20 * GiB));
}

TEST_F(BackupTotalLimit, ProtectedCopiesAloneAboveTheLimit) {
    // Twenty-one pinned copies alone already make 21 GiB, above the 20 GiB limit.
    for (int i = 0; i < 21; ++i)
        sparse_copy(base / "FL Studio" / "P" / "ID" / ("p" + std::to_string(i) + ".flp"), GiB, 500,
                    "{\"pinned\": true}");
    // Neither copy has a sidecar, so only its FINAL or before_restore name can protect it.
    sparse_copy(base / "FL Studio" / "Q" / "ID" / "Q_FINAL_1.flp", GiB / 2, 400, nullptr);
    sparse_copy(base / "FL Studio" / "Q" / "ID" / "Q_before_restore_1.flp", GiB / 2, 400, nullptr);
    std::vector<fs::path> ordinary;
    for (int i = 0; i < 3; ++i)
        ordinary.push_back(
            sparse_copy(base / "Ableton Live" / "R" / "ID" / ("r" + std::to_string(i) + ".als"),
                        GiB / 4, 1000 + i));  // the newest one goes too
    // The total is 22 GiB protected plus 0.75 GiB ordinary. Deleting all three ordinary copies
    // still leaves 22 GiB, so the limit stays unmet.
    const CleanupResult r = cleanup_to_total_limit(root, 20 * GiB);
    EXPECT_EQ(r, (CleanupResult{3, 3 * (GiB / 4), 23, std::nullopt, 22 * GiB, false}));
    for (const fs::path& p : ordinary) EXPECT_FALSE(fs::exists(p));
}

TEST_F(BackupTotalLimit, NothingToDo) {
    sparse_copy(base / "a.flp", 3 * GiB, 1);
    sparse_copy(base / "b.flp", 2 * GiB, 2);
    struct Case {
        std::int64_t limit;
    } cases[] = {{0}, {-5}, {5 * GiB}, {6 * GiB}};
    for (const Case& c : cases)
        EXPECT_EQ(cleanup_to_total_limit(root, c.limit),
                  (CleanupResult{0, 0, 2, std::nullopt, 5 * GiB, true}))
            << c.limit;
    // A root with no store reports zero files and zero bytes, and counts as satisfied.
    EXPECT_EQ(cleanup_to_total_limit(tmp / "no store", GiB),
              (CleanupResult{0, 0, 0, std::nullopt, 0, true}));
}

TEST_F(BackupTotalLimit, EqualTimesGoInListingOrder) {
    // Same time: the .flp is collected before the .als, so it goes first.
    const fs::path als = sparse_copy(base / "A" / "x.als", GiB, 100);
    const fs::path flp = sparse_copy(base / "B" / "y.flp", GiB, 100);
    // With 2 GiB stored and a 1 GiB limit, exactly one of the two equal-time copies must go.
    const CleanupResult r = cleanup_to_total_limit(root, GiB);
    EXPECT_EQ(r.deleted_files, 1);
    EXPECT_FALSE(fs::exists(flp));
    EXPECT_TRUE(fs::exists(als));
}

// A restored project keeps the old version's modification time, and so does
// the next copy of it: by time it is the oldest copy in the store. The
// cleanup that follows that save must not take the copy it just made.
TEST_F(BackupTotalLimit, TheCopyJustMadeSurvivesEvenWithAnOldTime) {
    const fs::path project = tmp / "Projects" / "Beat.flp";
    std::vector<fs::path> copies;
    for (int i = 0; i < 4; ++i) {
        // Each version has 100 distinct bytes and an mtime one hour after the last, and the copies
        // carry those times.
        write_file(project, std::string(100, static_cast<char>('a' + i)));
        set_mtime(project, 1700000000 + 3600 * i);
        const BackupResult r =
            create_version_backup(project, root, QStringLiteral("FL Studio"), 30, at(10, i, 0));
        ASSERT_TRUE(r.copied) << i;
        copies.push_back(r.destination);
    }
    // Each copy holds a different letter, so the restored 'a' content differs from the newest
    // copy. The following backup is therefore made rather than skipped as unchanged.
    restore_backup(copies[0], project);  // its safety copy is protected
    ASSERT_EQ(fs::last_write_time(project), fs::last_write_time(copies[0]));
    const BackupResult after =
        create_version_backup(project, root, QStringLiteral("FL Studio"), 30, at(11, 0, 0));
    ASSERT_TRUE(after.copied);
    ASSERT_EQ(fs::last_write_time(after.destination), fs::last_write_time(copies[0]));

    // 500 bytes of ordinary copies and 100 protected: 200 must go.
    const CleanupResult r = cleanup_to_total_limit(root, 400, after.destination);
    EXPECT_EQ(r, (CleanupResult{2, 200, 4, std::nullopt, 400, true}));
    EXPECT_TRUE(fs::exists(after.destination));
    EXPECT_EQ(read_file(after.destination), std::string(100, 'a'));
    EXPECT_FALSE(fs::exists(copies[0]));
    EXPECT_FALSE(fs::exists(copies[1]));
    EXPECT_TRUE(fs::exists(copies[2]));
    EXPECT_TRUE(fs::exists(copies[3]));

    // Named through a link to the store, the copy is still the one spared.
    fs::create_directory_symlink(root, tmp / "alias");
    // This names the same file through the link. It is spared only if paths are compared after
    // resolving links.
    const fs::path via_alias = tmp / "alias" / fs::relative(after.destination, root);
    // With a 100 byte limit, copies[2] and copies[3] go. The new copy and the safety copy remain,
    // 200 bytes, still above the limit.
    const CleanupResult again = cleanup_to_total_limit(root, 100, via_alias);
    EXPECT_EQ(again.deleted_files, 2);
    EXPECT_TRUE(fs::exists(after.destination));
    EXPECT_FALSE(again.limit_satisfied) << "the safety copy and the new copy stay";
}

TEST_F(BackupTotalLimit, OverlappingCleanupsDeleteNoMoreThanOneAlone) {
    for (int round = 0; round < 20; ++round) {
        // Each round starts from an empty store, so every round again holds 30 GiB against a 20
        // GiB limit.
        fs::remove_all(base);
        for (int i = 0; i < 30; ++i)
            sparse_copy(base / (i % 2 ? "FL Studio" : "Ableton Live") / "P" / "ID" /
                            ("c" + std::to_string(i) + ".flp"),
                        GiB, 1000 + i);
        // Both threads start together. (A mutex and a condition variable:
        // std::latch waits on an atomic, which hangs now and then with the
        // mingw runtime under Wine.)
        std::mutex gate;
        std::condition_variable opened;
        int waiting = 0;
        // This is a two-party gate. The second thread to arrive wakes the first, and the predicate
        // lets a thread that arrives after the notify pass straight through.
        const auto start_together = [&] {
            std::unique_lock lock(gate);
            if (++waiting == 2) opened.notify_all();
            opened.wait(lock, [&] { return waiting == 2; });
        };
        // Each result is written only by its own thread and read only after both joins.
        CleanupResult a, b;
        std::thread ta([&] {
            start_together();
            a = cleanup_to_total_limit(root, 20 * GiB);
        });
        std::thread tb([&] {
            start_together();
            b = cleanup_to_total_limit(root, 20 * GiB);
        });
        ta.join();
        tb.join();
        // However the deletions are split between the threads, exactly ten must happen in total. A
        // double delete or an over-delete would break the count.
        ASSERT_EQ(a.deleted_files + b.deleted_files, 10) << "round " << round;
        EXPECT_EQ(a.freed_bytes + b.freed_bytes, 10 * GiB);
        EXPECT_EQ(list_backups(root).size(), 20u);
        EXPECT_TRUE(a.limit_satisfied && b.limit_satisfied);
        EXPECT_EQ(a.remaining_bytes, 20 * GiB);
        EXPECT_EQ(b.remaining_bytes, 20 * GiB);
    }
}

}  // namespace
}  // namespace nolu::backup
