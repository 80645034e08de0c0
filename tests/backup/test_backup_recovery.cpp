// What the store does with the remains of an interrupted run: temporaries a
// crash left behind, copies whose sidecar never got written, sidecars whose
// copy was pruned away, and sidecars too deep to read.

#include <gtest/gtest.h>

#include <QDateTime>
#include <atomic>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "backup/backup.h"
#include "file_system.h"
#include "path_safety.h"
#include "sim/fake_clock.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2024, 5, 1), QTime(h, m, s), Qt::LocalTime);
}

class StoreRecovery : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "Music";
    fs::path project = tmp / "Projects" / "Beat.flp";

    fs::path folder_of(const fs::path& p) const {
        return root / "Zude Voro Backup" / "FL Studio" / p.stem() / to_path(project_identity(p));
    }
    BackupResult backup(const std::string& content, QDateTime when, int keep = 30) {
        write_file(project, content);
        return create_version_backup(project, root, QStringLiteral("FL Studio"), keep, when);
    }
};

TEST_F(StoreRecovery, ANewCopyClearsStaleTemporariesButNeverOneBeingWritten) {
    ASSERT_TRUE(backup("v1", at(10, 0, 0)).copied);
    const fs::path folder = folder_of(project);
    const std::string big(1 << 20, 'p');
    // What kills at different moments leave behind.
    write_file(folder / "Beat_2024-05-01_09-00-00.flp.partial", big);
    write_file(folder / "Beat_2024-05-01_09-00-00.flp.json.tmp", "{\"sou");
    write_file(folder / "Beat_2024-05-01_09-30-00.FLP.partial", big);
    fs::path restore_partial = project;
    restore_partial += ".restore_partial";
    write_file(restore_partial, big);
    // A copy another save is writing right now, and files that are not ours.
    const fs::path running = folder / "Beat_2024-05-01_11-00-00.flp.partial";
    write_file(running, "half");
    const WritingFile writing(running);
    write_file(folder / "notes.txt.partial", "user file");
    write_file(folder / "mix.wav.tmp", "user file");

    const BackupResult r = backup("v2", at(11, 0, 1));
    ASSERT_TRUE(r.copied) << r.message.toStdString();
    EXPECT_EQ(names_in(folder),
              (std::set<std::string>{
                  "Beat_2024-05-01_10-00-00.flp", "Beat_2024-05-01_10-00-00.flp.json",
                  "Beat_2024-05-01_11-00-01.flp", "Beat_2024-05-01_11-00-01.flp.json",
                  "Beat_2024-05-01_11-00-00.flp.partial", "notes.txt.partial", "mix.wav.tmp"}));
    EXPECT_FALSE(fs::exists(restore_partial));
}

TEST_F(StoreRecovery, TotalLimitClearsStaleTemporariesAndCountsThoseItMustKeep) {
    ASSERT_TRUE(backup(std::string(1000, 'a'), at(10, 0, 0)).copied);
    ASSERT_TRUE(backup(std::string(1000, 'b'), at(10, 0, 1)).copied);
    const fs::path folder = folder_of(project);
    // Another project's folder holds a stale partial copy.
    const fs::path other = root / "Zude Voro Backup" / "Ableton Live" / "Song" / "0123456789";
    write_file(other / "Song_2024-05-01_09-00-00.als.partial", std::string(5000, 's'));
    write_file(other / "Song_2024-05-01_09-00-00.als.json.tmp", "{");

    // Nothing needs deleting: 2000 bytes of copies under a 2500-byte limit
    // once the stale 5000 bytes are gone.
    CleanupResult r = cleanup_to_total_limit(root, 2500);
    EXPECT_EQ(r.deleted_files, 0);
    EXPECT_EQ(r.remaining_bytes, 2000);
    EXPECT_TRUE(fs::is_empty(other));

    // A copy being written cannot go, so its bytes push the oldest copy out.
    const fs::path running = folder / "Beat_2024-05-01_10-00-02.flp.partial";
    write_file(running, std::string(1000, 'c'));
    const WritingFile writing(running);
    r = cleanup_to_total_limit(root, 2500);
    EXPECT_EQ(r.deleted_files, 1);
    EXPECT_EQ(r.remaining_bytes, 2000);
    EXPECT_TRUE(r.limit_satisfied);
    EXPECT_TRUE(fs::exists(running));
    EXPECT_FALSE(fs::exists(folder / "Beat_2024-05-01_10-00-00.flp"));
}

TEST_F(StoreRecovery, AnUnchangedProjectRepairsTheSidecarOfItsNewestCopy) {
    struct Case {
        const char* name;
        const char* copy;                  // the newest copy's name
        std::optional<std::string> found;  // its sidecar as found; nullopt: none
        std::vector<const char*> extra;    // keys expected after the common six
    };
    const Case cases[] = {
        {"missing", "Beat_2024-05-01_10-00-00.flp", std::nullopt, {}},
        {"not JSON", "Beat_2024-05-01_10-00-00.flp", "{\"source\": \"D:\\", {}},
        {"too deep",
         "Beat_2024-05-01_10-00-00.flp",
         std::string(100, '[') + std::string(100, ']'),
         {}},
        {"pin only", "Beat_2024-05-01_10-00-00.flp", "{\"pinned\": true}", {"pinned"}},
        {"FINAL", "Beat_FINAL_2024-05-01_10-00-00.flp", std::nullopt, {"final", "pinned"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_tmp;
        root = case_tmp / "Music";
        project = case_tmp / "Projects" / "Beat.flp";
        write_file(project, "same content");
        const fs::path copy = folder_of(project) / c.copy;
        write_file(copy, "same content");
        if (c.found) write_file(backup_metadata_path(copy), *c.found);
        ASSERT_TRUE(list_project_backups(root, project).empty());

        const BackupResult r =
            create_version_backup(project, root, QStringLiteral("FL Studio"), 30, at(12, 0, 0));
        EXPECT_EQ(r.reason, "unchanged");
        EXPECT_EQ(r.destination, copy);
        EXPECT_EQ(list_project_backups(root, project), std::vector<fs::path>{copy})
            << "the newest state is back in the restore list";
        const Json meta = read_backup_metadata(copy);
        std::vector<std::string> keys;
        for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
        std::vector<std::string> expected{"source", "backup",           "created",
                                          "sha256", "project_identity", "backup_scope"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(keys, expected);
        EXPECT_EQ(meta.value("sha256", ""), to_utf8(sha256(project)));
    }
}

TEST_F(StoreRecovery, ASidecarThatNamesItsSourceIsNeverRewritten) {
    write_file(project, "same content");
    const fs::path copy = folder_of(project) / "Beat_2024-05-01_10-00-00.flp";
    write_file(copy, "same content");
    const std::string own = "{\"source\": \"elsewhere\", \"note\": 1}";
    write_file(backup_metadata_path(copy), own);
    EXPECT_EQ(create_version_backup(project, root, "FL Studio", 30, at(12, 0, 0)).reason,
              "unchanged");
    EXPECT_EQ(read_file(backup_metadata_path(copy)), own);
}

TEST_F(StoreRecovery, ASidecarWithoutItsCopyIsRemovedAndItsNameNotReused) {
    ASSERT_TRUE(backup("v1", at(10, 0, 0)).copied);
    const fs::path folder = folder_of(project);
    // Pruning was killed between deleting a copy and its sidecar; one of them
    // even carries the stamp the next copy will get.
    write_file(folder / "Beat_2024-05-01_09-00-00.flp.json", "{\"source\": \"x\"}");
    write_file(folder / "Beat_2024-05-01_11-00-00.flp.json", "{\"source\": \"x\"}");
    write_file(folder / "cover.json", "{}");  // not a sidecar of ours

    const BackupResult r = backup("v2", at(11, 0, 0));
    ASSERT_TRUE(r.copied);
    EXPECT_EQ(
        names_in(folder),
        (std::set<std::string>{"Beat_2024-05-01_10-00-00.flp", "Beat_2024-05-01_10-00-00.flp.json",
                               "Beat_2024-05-01_11-00-00.flp", "Beat_2024-05-01_11-00-00.flp.json",
                               "cover.json"}));
    EXPECT_EQ(list_project_backups(root, project).size(), 2u);
}

TEST_F(StoreRecovery, PruningPastADeeplyNestedSidecarDoesNotCrash) {
    ASSERT_TRUE(backup("v1", at(10, 0, 0)).copied);
    ASSERT_TRUE(backup("v2", at(10, 0, 1)).copied);
    const fs::path folder = folder_of(project);
    const fs::path oldest = folder / "Beat_2024-05-01_10-00-00.flp";
    // About 53,000 levels used to overflow the stack as soon as pruning read it.
    write_file(backup_metadata_path(oldest),
               "{\"pinned\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
    const BackupResult r = backup("v3", at(10, 0, 2), /*keep=*/2);
    ASSERT_TRUE(r.copied);
    EXPECT_FALSE(fs::exists(oldest)) << "a damaged sidecar protects nothing";
}

TEST_F(StoreRecovery, ACopyThatCannotBeFlushedNeverTakesItsName) {
    // A copy renamed into place before it reached the disk could be empty
    // after a power cut while its sidecar vouches for it. The flush comes
    // first, so when it fails there is no copy at all.
    write_file(project, "content");
    for (const bool final_copy : {false, true}) {
        SCOPED_TRACE(final_copy ? "FINAL copy" : "version copy");
        fsys::testing::ScopedFault fault(
            {fsys::testing::Op::sync, 1, std::make_error_code(std::errc::io_error), true});
        sim::FakeClock clock;
        const BackupResult r =
            final_copy ? create_final_backup(project, root, "FL Studio", at(10, 0, 0), clock)
                       : create_version_backup(project, root, "FL Studio", 30, at(10, 0, 0));
        EXPECT_TRUE(fsys::testing::fired());
        EXPECT_FALSE(r.copied);
        EXPECT_EQ(r.reason, "copy_failed");
        EXPECT_TRUE(list_backups(root).empty());
        EXPECT_TRUE(fs::is_empty(folder_of(project)));
    }
}

TEST_F(StoreRecovery, ACopyTakesItsNameOnlyWithItsSidecarOnTheDisk) {
    // The sidecar is flushed and in place before the copy is renamed, so a
    // power cut never leaves a copy whose sidecar is empty: the copy's
    // source and the user's pin would be lost. Every flush and every rename
    // of a copy fails in turn: the copy then takes no name, no sidecar of
    // ours is left without its copy, and the next copy goes through whole.
    ASSERT_TRUE(backup("v1", at(10, 0, 0)).copied);
    const fs::path folder = folder_of(project);
    const std::set<std::string> before = names_in(folder);
    int second = 0;
    std::map<fsys::testing::Op, int> failing_calls;
    for (const fsys::testing::Op op : {fsys::testing::Op::sync, fsys::testing::Op::rename}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << nth);
            BackupResult r;
            bool fired = false;
            {
                fsys::testing::ScopedFault fault(
                    {op, nth, std::make_error_code(std::errc::io_error), false});
                r = backup("v2", at(10, 0, 1));
                fired = fsys::testing::fired();
            }
            if (!fired) {  // past the last flush or rename of a copy
                EXPECT_TRUE(r.copied);
                fs::remove(backup_metadata_path(r.destination));
                fs::remove(r.destination);
                break;
            }
            ++failing_calls[op];
            EXPECT_FALSE(r.copied);
            EXPECT_EQ(r.reason, "copy_failed");
            EXPECT_EQ(names_in(folder), before);
            const BackupResult next = backup("v3", at(10, 0, 2 + second++));
            ASSERT_TRUE(next.copied) << next.message.toStdString();
            EXPECT_EQ(read_backup_metadata(next.destination)["source"],
                      to_utf8(resolved_project_path(project)));
            fs::remove(backup_metadata_path(next.destination));
            fs::remove(next.destination);
        }
    }
    // The copy's data and its sidecar's are each flushed; the sidecar and
    // then the copy are renamed.
    EXPECT_EQ(failing_calls[fsys::testing::Op::sync], 2);
    EXPECT_EQ(failing_calls[fsys::testing::Op::rename], 2);
}

TEST_F(StoreRecovery, EveryNewStoreFolderIsRecordedInItsParent) {
    // A copy flushed into a folder that a power cut then loses is lost with
    // it. A copy into a new store flushes each folder it made (the root, the
    // store, the DAW's, the project's two) in its parent; a copy into
    // folders that exist flushes none.
    const auto flushes_of_a_copy = [&](const std::string& content, QDateTime when) {
        fsys::testing::ScopedFault count_only({fsys::testing::Op::sync, 1000000, {}, false});
        EXPECT_TRUE(backup(content, when).copied);
        return fsys::testing::calls(fsys::testing::Op::sync);
    };
    const int first = flushes_of_a_copy("v1", at(10, 0, 0));
    const int later = flushes_of_a_copy("v2", at(10, 0, 1));
    EXPECT_EQ(first - later, 5);
}

TEST_F(StoreRecovery, SweepsRunningBesideACopyNeverTakeItsTemporaries) {
    // One worker copies while another's size-limit cleanups sweep the whole
    // store over and over: every copy must still go through.
    write_file(project, "v0");
    std::atomic<bool> done{false};
    std::thread sweeper([&] {
        while (!done) cleanup_to_total_limit(root, std::numeric_limits<std::int64_t>::max());
    });
    int copied = 0;
    for (int i = 1; i <= 20; ++i) {
        const BackupResult r =
            backup(std::string(256 * 1024, static_cast<char>('a' + i)), at(10, 0, i), /*keep=*/100);
        EXPECT_TRUE(r.copied) << i << ": " << r.message.toStdString();
        copied += r.copied ? 1 : 0;
    }
    done = true;
    sweeper.join();
    EXPECT_EQ(copied, 20);
    EXPECT_EQ(list_project_backups(root, project).size(), 20u);
}

}  // namespace
}  // namespace nolu::backup
