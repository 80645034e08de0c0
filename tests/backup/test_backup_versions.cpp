// Version copies: hashing, the settle wait, sidecars, the store's folders,
// the root check, the free-space rule and create_version_backup.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "constants.h"
#include "file_system.h"
#include "logging_setup.h"
#include "models.h"
#include "path_safety.h"
#include "sim/fake_clock.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Builds a local time on the given day of May 2024; at(13, 45, 10) is what appears as
// "2024-05-01_13-45-10" in copy names and as "2024-05-01T13:45:10" in the "created" field of
// sidecars below.
QDateTime at(int h, int m, int s, int day = 1) {
    return QDateTime(QDate(2024, 5, day), QTime(h, m, s), Qt::LocalTime);
}

// Sets the modification time from whole seconds plus nanoseconds, so tests can order copies by age
// without waiting on the real clock.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
    test::set_file_time(p, sec, nsec);
}

std::int64_t mtime_ns(const fs::path& p) {
    return test::file_time_ns(p);
}

// Each test gets a fresh temporary directory holding the backup root "Music" and one project
// "Beat.flp" in a sibling "Projects" folder.
class BackupStore : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "Music";
    fs::path project = tmp / "Projects" / "Beat.flp";

    fs::path project_folder(const fs::path& p) const {
        // Copies of a project go to root, then the store folder, the application name, the project
        // stem and the project identity. The identity level keeps projects with equal stems apart,
        // as SameNameInTwoFoldersGetsTwoIdentities checks.
        return root / "Zude Voro Backup" / "FL Studio" / p.stem() / to_path(project_identity(p));
    }
    // Keeps 30 versions and stamps 13:45:10 by default. Tests that call it several times without a
    // new time therefore land in the same second and get collision numbers.
    BackupResult backup(int keep = 30, QDateTime when = at(13, 45, 10)) {
        return create_version_backup(project, root, QStringLiteral("FL Studio"), keep, when);
    }
};

// --- sha256, file_signature ----------------------------------------------------

TEST(BackupSha256, KnownDigestsWithAnyChunkSize) {
    TempDir tmp;
    write_file(tmp / "abc", "abc");
    // 3 MiB plus 17 bytes is larger than every chunk size tried here and is not a multiple of
    // 4096, so the last read is a partial chunk of 17 bytes.
    std::string big(3 * 1048576 + 17, 'x');
    write_file(tmp / "big", big);
    const QString abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256(tmp / "abc"), abc);
    // A chunk of one byte must give the same digest, so the result must not depend on how the file
    // is split into reads.
    EXPECT_EQ(sha256(tmp / "abc", 1), abc);
    EXPECT_EQ(sha256(tmp / "big", 4096), sha256(tmp / "big"));
    // A missing file throws rather than returning an empty digest.
    EXPECT_THROW(sha256(tmp / "missing"), std::system_error);
}

TEST(BackupFileSignature, SizeAndNanosecondTimeOrAbsent) {
    TempDir tmp;
    write_file(tmp / "a.flp", "12345");
    // 1700000000 s plus 123456789 ns is expected back as the single count 1700000000123456789 ns,
    // paired with the size of 5 bytes.
    set_mtime(tmp / "a.flp", 1700000000, 123456789);
    EXPECT_EQ(file_signature(tmp / "a.flp"), FileSignature(5, 1700000000123456789LL));
    write_file(tmp / "empty.flp", "");
    // An empty file has no signature, just like a missing one, which is why the wait below never
    // settles on an empty file.
    EXPECT_EQ(file_signature(tmp / "empty.flp"), std::nullopt);
    EXPECT_EQ(file_signature(tmp / "none.flp"), std::nullopt);
}

// --- wait_for_file_stable --------------------------------------------------------

// The settle period counts from the first reading that showed the file as
// it stands, so a file that is already quiet is accepted once the period
// has passed, not a poll later. The DAW's writes come at virtual times.
TEST(BackupWaitForFileStable, SettlesOnePeriodAfterTheFirstUnchangedReading) {
    // Each row gives the settle period, the poll interval, the virtual times of extra writes and
    // the total virtual sleep expected when the wait accepts.
    struct Case {
        const char* what;
        double stable, poll;
        std::vector<double> writes_at;  // virtual seconds after the wait began
        double accepted_at;
    } cases[] = {
        {"quiet from the start", 1.0, 0.25, {}, 1.0},
        {"the engine's quiet check before a save", 0.4, 0.1, {}, 0.4},
        {"written once more, seen at 0.5", 1.0, 0.25, {0.3}, 1.5},
        {"written twice, last seen at 1.0", 1.0, 0.25, {0.1, 0.8}, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path file = tmp / "a.flp";
        write_file(file, "data");
        set_mtime(file, 1700000000);
        sim::FakeClock clock(0.0);
        std::size_t next = 0;
        int version = 0;
        // Runs on every virtual sleep and applies each scheduled write whose time has come.
        // "data1" and "data2" have equal sizes, so the mtime is bumped by a second each time to
        // make the signature change. The 1e-9 absorbs rounding in sums of poll steps.
        clock.add_listener([&](double now) {
            for (; next < c.writes_at.size() && c.writes_at[next] <= now + 1e-9; ++next) {
                write_file(file, "data" + std::to_string(++version));
                set_mtime(file, 1700000000 + version);
            }
        });
        // The 20 s timeout is far beyond any expected acceptance, so only the settle rule decides
        // the result.
        EXPECT_TRUE(wait_for_file_stable(file, 20.0, c.stable, c.poll, clock));
        // Example: a write at 0.3 is first seen at the poll at 0.5, so the wait accepts at 0.5 +
        // 1.0 = 1.5.
        EXPECT_NEAR(clock.slept(), c.accepted_at, 1e-9);
    }
}

TEST(BackupWaitForFileStable, EmptyOrMissingFileNeverSettles) {
    TempDir tmp;
    write_file(tmp / "empty.flp", "");
    sim::FakeClock clock;
    // Each call uses up its whole 5 s timeout on the same clock, so the two calls together reach
    // at least 10 s.
    EXPECT_FALSE(wait_for_file_stable(tmp / "empty.flp", 5.0, 1.0, 0.25, clock));
    EXPECT_FALSE(wait_for_file_stable(tmp / "missing.flp", 5.0, 1.0, 0.25, clock));
    EXPECT_GE(clock.slept(), 10.0);
}

TEST(BackupWaitForFileStable, GrowingFileTimesOut) {
    TempDir tmp;
    const fs::path file = tmp / "a.flp";
    write_file(file, "x");
    sim::FakeClock clock;
    std::string content = "x";
    // Every poll grows the file by one byte, so no reading ever matches the previous one.
    clock.add_listener([&](double) {
        content += 'x';
        write_file(file, content);
    });
    EXPECT_FALSE(wait_for_file_stable(file, 20.0, 1.0, 0.25, clock));
    // The 0.26 tolerance is about one poll interval, because the timeout is only noticed at a poll
    // boundary.
    EXPECT_NEAR(clock.slept(), 20.0, 0.26);
}

TEST(BackupWaitForFileStable, FileBackWithSameSignatureStartsNewPeriodAtOnce) {
    TempDir tmp;
    const fs::path file = tmp / "a.flp";
    write_file(file, "abc");
    set_mtime(file, 1700000000);
    sim::FakeClock clock(0.0);
    int polls = 0;
    // Seen at t=0, gone at t=0.5, back with the same signature at t=0.75.
    clock.add_listener([&](double) {
        // The listener counts sleeps: the first ends at 0.25, the second at 0.5 and the third at
        // 0.75.
        ++polls;
        if (polls == 2) fs::remove(file);
        if (polls == 3) {
            write_file(file, "abc");
            set_mtime(file, 1700000000);
        }
    });
    EXPECT_TRUE(wait_for_file_stable(file, 20.0, 1.0, 0.25, clock));
    // Back at 0.75 counts as unchanged at once: stable from 0.75, accepted at 1.75.
    EXPECT_DOUBLE_EQ(clock.slept(), 1.75);
}

// --- sidecars --------------------------------------------------------------------

TEST(BackupMetadata, SidecarPathAndExactBytes) {
    TempDir tmp;
    const fs::path copy = tmp / "sub" / "Bài hát_2024.flp";
    // The sidecar's name is the copy's full file name plus ".json", with non-ASCII characters kept
    // as they are.
    EXPECT_EQ(backup_metadata_path(copy), tmp / "sub" / "Bài hát_2024.flp.json");
    Json meta = Json::object();
    meta["source"] = "C:/Nhạc/Bài hát.flp";
    meta["pinned"] = true;
    write_backup_metadata(copy, meta);  // creates the missing folder
    // The expected bytes show two-space indentation, CRLF line ends, keys in insertion order and
    // UTF-8 text written without escapes.
    EXPECT_EQ(read_file(backup_metadata_path(copy)),
              "{\r\n  \"source\": \"C:/Nhạc/Bài hát.flp\",\r\n  \"pinned\": true\r\n}");
    // After writing, no file with the ".tmp" name may remain beside the sidecar.
    EXPECT_FALSE(fs::exists(tmp / "sub" / "Bài hát_2024.flp.json.tmp"));
    EXPECT_EQ(read_backup_metadata(copy), meta);
}

TEST(BackupMetadata, DamagedSidecarsReadAsEmptyObject) {
    TempDir tmp;
    const fs::path copy = tmp / "a.flp";
    // Invalid JSON, an array, a bare string, empty text and bytes that are not valid UTF-8:
    // anything that is not a JSON object.
    const char* damaged[] = {"{not json", "[1, 2]", "\"text\"", "", "\xff\xfe{}"};
    for (const char* text : damaged) {
        write_file(backup_metadata_path(copy), text);
        EXPECT_EQ(read_backup_metadata(copy), Json::object()) << text;
    }
    fs::remove(backup_metadata_path(copy));
    EXPECT_EQ(read_backup_metadata(copy), Json::object());
    // A directory in the sidecar's place also reads as an empty object instead of failing.
    fs::create_directories(backup_metadata_path(copy));  // a folder in its place
    EXPECT_EQ(read_backup_metadata(copy), Json::object());
}

// --- protection ------------------------------------------------------------------

TEST(BackupProtection, BySidecarAndByName) {
    // The rows show that true, 1 and any non-empty string protect, while false, 0, 0.0, "", [], {}
    // and null do not, and "safety_copy" counts for nothing. A "final" or "before_restore" token
    // between underscores protects in any letter case, even over "pinned": false. "Finale" and
    // "_final" directly before the extension do not.
    struct Case {
        const char* name;
        const char* sidecar;  // nullptr: none
        bool expected;
    } cases[] = {
        {"Beat_2024-05-01_13-45-10.flp", nullptr, false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": true}", true},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": false}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"final\": 1}", true},
        {"Beat_2024-05-01_13-45-10.flp", "{\"final\": 0}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": \"\"}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": \"no\"}", true},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": []}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": {}}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": null}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"pinned\": 0.0}", false},
        {"Beat_2024-05-01_13-45-10.flp", "{\"safety_copy\": true}", false},
        {"Beat_2024-05-01_13-45-10.flp", "not json", false},
        {"Beat_FINAL_2024-05-01_13-45-10.flp", nullptr, true},
        {"beat_final_2024.flp", "{\"pinned\": false}", true},
        {"Mix_Final_v2_2024-05-01_13-45-10.flp", nullptr, true},
        {"Beat_before_restore_20240501_134510.flp", nullptr, true},
        {"Beat_BEFORE_RESTORE_20240501_134510.flp", nullptr, true},
        {"Finale_2024-05-01_13-45-10.flp", nullptr, false},
        {"Beat_final.flp", nullptr, false},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        const fs::path copy = tmp / c.name;
        write_file(copy, "x");
        // Rows reuse names, so a sidecar left by an earlier row is removed before this row's
        // sidecar, if any, is written.
        fs::remove(backup_metadata_path(copy));
        if (c.sidecar) write_file(backup_metadata_path(copy), c.sidecar);
        EXPECT_EQ(_protected_backup(copy), c.expected)
            << c.name << " " << (c.sidecar ? c.sidecar : "(none)");
    }
}

// --- base folder and legacy migration ------------------------------------------

TEST(BackupBaseRoot, RenamesLegacyFolderOnlyWhenCurrentIsMissing) {
    TempDir tmp;
    // backup_base_root only computes the path; nothing is created on disk.
    EXPECT_EQ(backup_base_root(tmp.path()), tmp / "Zude Voro Backup");
    EXPECT_FALSE(fs::exists(tmp / "Zude Voro Backup"));  // nothing created

    // Only the legacy folder exists at this point.
    write_file(tmp / "_NOLU_BACKUPS" / "FL Studio" / "a.flp", "x");
    // Listing the roots for reading performs the migration: the legacy folder is renamed to the
    // current name because nothing holds that name yet.
    EXPECT_EQ(backup_roots_for_reading(tmp.path()),
              std::vector<fs::path>{tmp / "Zude Voro Backup"});
    EXPECT_TRUE(fs::exists(tmp / "Zude Voro Backup" / "FL Studio" / "a.flp"));
    EXPECT_FALSE(fs::exists(tmp / "_NOLU_BACKUPS"));

    // Both present: no rename, both read.
    write_file(tmp / "_NOLU_BACKUPS" / "b.flp", "x");
    EXPECT_EQ(backup_roots_for_reading(tmp.path()),
              (std::vector<fs::path>{tmp / "Zude Voro Backup", tmp / "_NOLU_BACKUPS"}));
}

TEST(BackupBaseRoot, FailedRenameLeavesBothFoldersToRead) {
    TempDir tmp;
    const fs::path root = tmp / "root";
    // A mount point cannot be renamed (EBUSY): the migration fails for real.
    test::TmpfsMount mount(root / "_NOLU_BACKUPS", 1 << 20);
    // The mount can fail, for example without enough privileges; mount.error() gives the reason
    // shown in the skip.
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    write_file(root / "_NOLU_BACKUPS" / "FL Studio" / "Old" / "ID" / "Old_1.flp", "old");
    // An mtime of 1000 makes the old copy far older than the copy made below.
    set_mtime(root / "_NOLU_BACKUPS" / "FL Studio" / "Old" / "ID" / "Old_1.flp", 1000);

    const auto roots = backup_roots_for_reading(root);
    // The rename failed, so both the current and the legacy folder are listed for reading.
    ASSERT_EQ(roots.size(), 2u);
    write_file(tmp / "p" / "New.flp", "new content");
    const BackupResult r = create_version_backup(tmp / "p" / "New.flp", root,
                                                 QStringLiteral("FL Studio"), 30, at(1, 2, 3));
    ASSERT_EQ(r.reason, "copied");
    // New copies still go into the current store folder, never into the legacy one.
    EXPECT_TRUE(is_within(r.destination, root / "Zude Voro Backup"));
    // list_backups gathers copies from both roots and orders them by modification time, newest
    // first.
    const auto listed = list_backups(root);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], r.destination);  // newer mtime first
    EXPECT_EQ(listed[1].filename(), "Old_1.flp");
}

// --- validate_backup_root --------------------------------------------------------

TEST(BackupValidateBackupRoot, RefusesTheStoreFoldersThemselves) {
    TempDir tmp;
    struct Case {
        const char* name;
        bool refused;
    } cases[] = {
        {"Zude Voro Backup", true}, {"zude voro backup ", true},  {" _nolu_backups", true},
        {"_NOLU_BACKUPS", true},    {"Zude Voro Backups", false}, {"Music", false},
    };
    for (const Case& c : cases) {
        const auto [usable, message] = validate_backup_root(tmp / c.name);
        EXPECT_EQ(usable, !c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(message, QStringLiteral("Không chọn trực tiếp thư mục ‘%1’. Hãy chọn thư mục "
                                              "cha; tool sẽ tự tạo ‘Zude Voro Backup’ bên trong.")
                                   .arg(QString::fromUtf8(c.name)));
            // A refused root is not created on disk.
            EXPECT_FALSE(fs::exists(tmp / c.name));
        } else {
            // A usable root always comes with an empty message.
            EXPECT_EQ(message, "");
        }
    }
    // A trailing separator still names the folder.
    EXPECT_FALSE(validate_backup_root(fs::path((tmp / "Zude Voro Backup").string() + "/")).first);
}

TEST(BackupValidateBackupRoot, CreatesTheFolderAndRemovesTheProbe) {
    TempDir tmp;
    const fs::path folder = tmp / "a" / "b" / "Music";
    // Missing parent folders are created. Success is the pair of true and an empty QString.
    EXPECT_EQ(validate_backup_root(folder), std::make_pair(true, QString()));
    EXPECT_TRUE(fs::is_directory(folder));
    // The write probe is removed again, so the folder is left empty.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(BackupValidateBackupRoot, AFileInThePlaceIsNotWritable) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    // A parent in the path is a regular file, so the folder cannot be created. The message is the
    // fixed prefix followed by a detail.
    const auto [usable, message] = validate_backup_root(tmp / "file" / "Music");
    EXPECT_FALSE(usable);
    EXPECT_TRUE(message.startsWith("Không thể ghi vào thư mục đã chọn: ")) << message.toStdString();
    EXPECT_GT(message.size(), QString("Không thể ghi vào thư mục đã chọn: ").size());
}

// Both save workers check the same folder before their saves; neither may
// find the other's probe in its way (on Windows that costs a wait and a log
// line per collision, and five in a row would call a good folder unusable).
TEST(BackupValidateBackupRoot, ChecksOfOneFolderFromSeveralThreadsNeverCollide) {
    TempDir tmp;
    const fs::path folder = tmp / "Music";
    std::mutex lines_mutex;
    std::vector<std::string> retries;
    // The first hook makes the retry wait a no-op. The second records each retry log line under
    // the mutex, because four threads may log at once.
    fsys::set_retry_hooks({[](double) {},
                           [&](const std::string& line) {
                               std::lock_guard lock(lines_mutex);
                               retries.push_back(line);
                           }});
    std::atomic<int> usable{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i)
                if (validate_backup_root(folder).first) ++usable;
        });
    for (std::thread& t : threads) t.join();
    // Restores the default hooks so later tests do not run with these.
    fsys::set_retry_hooks({});
    // 4 threads times 100 checks each gives 400 usable results.
    EXPECT_EQ(usable.load(), 400);
    // gtest builds the streamed message only when the expectation fails, so front() is only
    // reached when retries is non-empty.
    EXPECT_TRUE(retries.empty()) << retries.size() << " retries, first: " << retries.front();
    // Once every thread has finished, no probe file is left behind.
    EXPECT_TRUE(fs::is_empty(folder));
}

// --- free space --------------------------------------------------------------------

TEST(BackupFreeSpace, MarginIsFiftyMebibytesOrFivePercent) {
    // required is the size plus the larger of 50 MiB (52428800 bytes) and 5 % of the size, rounded
    // down.
    struct Case {
        std::uint64_t size, required;
    } cases[] = {
        {0, 52428800},
        {10000000, 62428800},
        {1048576000, 1048576000 + 52428800},  // the crossover: still 50 MiB
        {1048576020, 1048576020 + 52428801},  // 5 % just above it
        {2147483648, 2254857830},             // 5 % rounded down
    };
    // Example: for 2147483648, 5 % is 107374182.4, rounded down to 107374182; added to the size
    // that gives 2254857830.
    for (const Case& c : cases) EXPECT_EQ(_required_space(c.size), c.required) << c.size;
}

TEST(BackupFreeSpace, ExactBoundaryOnARealVolume) {
    TempDir tmp;
    // 4096 bytes need 52,432,896 free: exactly 12,801 pages of an empty tmpfs.
    test::TmpfsMount mount(tmp / "vol", 52432896);
    if (!mount.mounted()) GTEST_SKIP() << mount.error();
    // The boundary check only means something if the tmpfs reports exactly this much free space.
    ASSERT_EQ(test::free_bytes(mount.path()), 52432896u);
    EXPECT_EQ(_has_enough_space(mount.path(), 4096), std::make_pair(true, QString()));
    // 4097 bytes need one byte more than is free. A shortfall of a single byte shows as "0.0" with
    // one decimal.
    EXPECT_EQ(_has_enough_space(mount.path(), 4097),
              std::make_pair(false, QStringLiteral("Ổ sao lưu không đủ dung lượng trống. Cần thêm "
                                                   "ít nhất 0.0 MB.")));
    // A shortfall of 11 * 1048576 bytes is shown as "11.0", so MB in the message counts 1048576
    // bytes.
    EXPECT_EQ(_has_enough_space(mount.path(), 4096 + 11 * 1048576),
              std::make_pair(false, QStringLiteral("Ổ sao lưu không đủ dung lượng trống. Cần thêm "
                                                   "ít nhất 11.0 MB.")));
}

TEST(BackupFreeSpace, UnreadableVolume) {
    TempDir tmp;
    // The free space of a missing path cannot be read. This is reported as not enough, with a
    // message about the read failure instead of the shortfall message.
    const auto [enough, message] = _has_enough_space(tmp / "missing" / "deeper", 1);
    EXPECT_FALSE(enough);
    EXPECT_TRUE(message.startsWith("Không đọc được dung lượng ổ sao lưu: "))
        << message.toStdString();
}

// --- create_version_backup ----------------------------------------------------------

TEST_F(BackupStore, FirstCopyWithSidecarTimesAndMode) {
    write_file(project, "project v1");
    set_mtime(project, 1714500000, 987654321);
    // Mode 0640 lets the test check that the copy carries the source's permissions.
    fs::permissions(project, fs::perms(0640));

    const BackupResult r = backup();
    const fs::path folder = project_folder(project);
    const fs::path copy = folder / "Beat_2024-05-01_13-45-10.flp";
    // The fields are source, destination, copied flag, reason and user message.
    EXPECT_EQ(r, (BackupResult{project, copy, true, "copied", "Đã tạo bản sao bảo vệ."}));
    EXPECT_EQ(read_file(copy), "project v1");
    // The copy keeps the source's modification time down to the nanosecond.
    EXPECT_EQ(mtime_ns(copy), 1714500000987654321LL);
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms(0640));
    // Only the copy and its sidecar end up in the folder; no partial file remains.
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"Beat_2024-05-01_13-45-10.flp",
                                                       "Beat_2024-05-01_13-45-10.flp.json"}));
    // The write probe used on the root is removed again.
    EXPECT_FALSE(fs::exists(root / ".nolu_zude_voro_write_test"));

    // The sidecar fields appear in this order: source, backup, created (the local time passed in,
    // without a zone), sha256 of the source, project identity and backup scope.
    const std::string expected =
        "{\r\n  \"source\": \"" + project.string() + "\",\r\n  \"backup\": \"" + copy.string() +
        "\",\r\n  \"created\": \"2024-05-01T13:45:10\",\r\n  \"sha256\": \"" +
        sha256(project).toStdString() + "\",\r\n  \"project_identity\": \"" +
        project_identity(project).toStdString() +
        "\",\r\n  \"backup_scope\": \"project_file_only\"\r\n}";
    EXPECT_EQ(read_file(backup_metadata_path(copy)), expected);
}

TEST_F(BackupStore, SourceAndBackupAreResolvedPaths) {
    write_file(project, "v1");
    fs::create_directory_symlink(tmp / "Projects", tmp / "Link");
    // The path now goes through a directory symlink and a "." component.
    project = tmp / "Link" / "." / "Beat.flp";
    const BackupResult r = backup();
    ASSERT_TRUE(r.copied);
    const Json meta = read_backup_metadata(r.destination);
    // The recorded source is the real path with the link and the dot resolved, the same text
    // resolved_project_path returns.
    EXPECT_EQ(meta["source"], (tmp / "Projects" / "Beat.flp").string());
    EXPECT_EQ(meta["source"], resolved_project_path(project).toStdString());
    // The recorded backup path is canonical as well.
    EXPECT_EQ(meta["backup"], fs::canonical(r.destination).string());
}

TEST_F(BackupStore, UnchangedProjectWritesNothing) {
    write_file(project, "v1");
    const BackupResult first = backup();
    ASSERT_TRUE(first.copied);
    const auto before = names_in(project_folder(project));
    // At a later time with the same content, the result names the existing copy, reports it
    // unchanged and writes nothing.
    const BackupResult again = backup(30, at(14, 0, 0));
    EXPECT_EQ(again, (BackupResult{project, first.destination, false, "unchanged",
                                   "Project không thay đổi."}));
    EXPECT_EQ(names_in(project_folder(project)), before);
}

TEST_F(BackupStore, UnchangedAgainstANewestFinalCopy) {
    write_file(project, "v1");
    const fs::path folder = project_folder(project);
    write_file(folder / "Beat_FINAL_2024-05-01_10-00-00.flp", "v1");
    // The final copy (mtime 2000000000) is newer than the ordinary one (1000000000) and holds the
    // same content as the project.
    set_mtime(folder / "Beat_FINAL_2024-05-01_10-00-00.flp", 2000000000);
    write_file(folder / "Beat_2024-04-01_10-00-00.flp", "v0");
    set_mtime(folder / "Beat_2024-04-01_10-00-00.flp", 1000000000);
    const BackupResult r = backup();
    // The comparison uses the newest copy by mtime, whether or not it is protected, and names it
    // as the destination.
    EXPECT_EQ(r.reason, "unchanged");
    EXPECT_EQ(r.destination, folder / "Beat_FINAL_2024-05-01_10-00-00.flp");
}

TEST_F(BackupStore, SameSizeDifferentContentIsCopied) {
    write_file(project, "aaaa");
    ASSERT_TRUE(backup().copied);
    write_file(project, "bbbb");
    // Equal size with different bytes still makes a copy, so the comparison covers the content and
    // not just the size.
    EXPECT_EQ(backup().reason, "copied");
}

TEST_F(BackupStore, CollisionNumbersWithinOneSecond) {
    const fs::path folder = project_folder(project);
    for (int i = 1; i <= 3; ++i) {
        write_file(project, "version " + std::to_string(i));
        // Three saves in the same second get "_2" and "_3" after the first name. IsSupersetOf is
        // used because the sidecars are in the folder too.
        ASSERT_TRUE(backup().copied);
    }
    EXPECT_THAT(names_in(folder), ::testing::IsSupersetOf({"Beat_2024-05-01_13-45-10.flp",
                                                           "Beat_2024-05-01_13-45-10_2.flp",
                                                           "Beat_2024-05-01_13-45-10_3.flp"}));
    // A ".partial" that another save is writing holds its name too.
    write_file(folder / "Beat_2024-05-01_13-45-10_4.flp.partial", "x");
    // While this WritingFile is alive, the ".partial" name for "_4" counts as taken, so the next
    // copy skips to "_5".
    const WritingFile writing(folder / "Beat_2024-05-01_13-45-10_4.flp.partial");
    write_file(project, "version 4");
    EXPECT_EQ(backup().destination, folder / "Beat_2024-05-01_13-45-10_5.flp");
}

TEST_F(BackupStore, KeepsStemAndExtensionAsTheyStand) {
    // Only the last extension is split off, so the stem stays "My Song.v2", and ".FLP" keeps its
    // upper case.
    project = tmp / "Projects" / "My Song.v2.FLP";
    write_file(project, "x");
    const BackupResult r = backup();
    EXPECT_EQ(r.destination, root / "Zude Voro Backup" / "FL Studio" / "My Song.v2" /
                                 to_path(project_identity(project)) /
                                 "My Song.v2_2024-05-01_13-45-10.FLP");
}

TEST_F(BackupStore, SameNameInTwoFoldersGetsTwoIdentities) {
    const fs::path other = tmp / "Elsewhere" / "Beat.flp";
    write_file(project, "a");
    write_file(other, "b");
    const BackupResult a = backup();
    const BackupResult b = create_version_backup(other, root, "FL Studio", 30, at(13, 45, 10));
    // The identity folders differ, while the stem folder above them is shared.
    EXPECT_NE(a.destination.parent_path(), b.destination.parent_path());
    EXPECT_EQ(a.destination.parent_path().parent_path(), b.destination.parent_path().parent_path());
}

// Prune examples: existing ordinary and protected copies, then one new copy.
TEST_F(BackupStore, PruningByKeepVersions) {
    struct Case {
        int keep;
        int ordinary_before;
        int finals;
        int ordinary_after;
    } cases[] = {
        {3, 5, 2, 3}, {0, 4, 0, 1}, {-5, 4, 1, 1}, {1, 0, 0, 1}, {30, 5, 0, 6}, {6, 5, 0, 6},
    };
    int round = 0;
    for (const Case& c : cases) {
        project = tmp / ("Projects" + std::to_string(++round)) / "Beat.flp";
        const fs::path folder = project_folder(project);
        std::vector<fs::path> ordinary, finals;
        for (int i = 0; i < c.ordinary_before; ++i) {
            ordinary.push_back(folder /
                               ("Beat_2024-04-0" + std::to_string(i + 1) + "_10-00-00.flp"));
            write_file(ordinary.back(), "old " + std::to_string(i));
            // A higher index means a newer mtime, 10 s apart, so pruning order follows i.
            set_mtime(ordinary.back(), 1700000000 + i * 10);
            // A sidecar of "{}" pins nothing, so the copy stays ordinary, and the test can check
            // the sidecar is deleted along with it.
            write_file(backup_metadata_path(ordinary.back()), "{}");
        }
        for (int i = 0; i < c.finals; ++i) {
            finals.push_back(folder /
                             ("Beat_FINAL_2024-03-0" + std::to_string(i + 1) + "_10-00-00.flp"));
            write_file(finals.back(), "final " + std::to_string(i));
            // The finals are older than every ordinary copy, so they survive because they are
            // protected, not because of their age.
            set_mtime(finals.back(), 1600000000 + i);
        }
        write_file(project, "new");
        const BackupResult r = backup(c.keep);
        ASSERT_TRUE(r.copied);

        int ordinary_left = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            // Sidecars end in ".json", so only copies are counted, and copies with FINAL in the
            // name are excluded.
            if (name.ends_with(".flp") && name.find("FINAL") == std::string::npos) ++ordinary_left;
        }
        EXPECT_EQ(ordinary_left, c.ordinary_after) << "keep " << c.keep;
        for (const auto& f : finals) EXPECT_TRUE(fs::exists(f));
        EXPECT_TRUE(fs::exists(r.destination));
        // The survivors are the newest ones; the pruned lost their sidecars too.
        const int old_kept = c.ordinary_after - 1;
        for (int i = 0; i < c.ordinary_before; ++i) {
            // The surviving old copies are the last old_kept indices; for {3, 5, ...}, old_kept is
            // 2, so copies 3 and 4 stay.
            const bool kept = i >= c.ordinary_before - old_kept;
            EXPECT_EQ(fs::exists(ordinary[i]), kept) << "keep " << c.keep << " copy " << i;
            EXPECT_EQ(fs::exists(backup_metadata_path(ordinary[i])), kept);
        }
    }
}

TEST_F(BackupStore, TheNewCopySurvivesPruningEvenWithAnOldModificationTime) {
    // A project carrying an old modification time (restored from an old
    // version) sorts behind the existing copies; a result that says "copied"
    // must still name a copy that exists.
    const fs::path folder = project_folder(project);
    std::vector<fs::path> existing;
    for (int i = 0; i < 3; ++i) {
        existing.push_back(folder / ("Beat_2024-04-0" + std::to_string(i + 1) + "_10-00-00.flp"));
        write_file(existing.back(), "newer " + std::to_string(i));
        set_mtime(existing.back(), 1700000000 + i * 10);
    }
    write_file(project, "restored old content");
    // An mtime of 1500000000 is older than every existing copy (1700000000 to 1700000020).
    set_mtime(project, 1500000000);
    const BackupResult r = backup(2);
    ASSERT_TRUE(r.copied);
    EXPECT_TRUE(fs::exists(r.destination));
    EXPECT_TRUE(fs::exists(backup_metadata_path(r.destination)));
    // keep 2: the new copy and the newest earlier one.
    EXPECT_TRUE(fs::exists(existing[2]));
    EXPECT_FALSE(fs::exists(existing[1]));
    EXPECT_FALSE(fs::exists(existing[0]));
}

TEST_F(BackupStore, ProjectNamedFinalIsNeverPruned) {
    // The stem holds a "_Final_" token, so every copy's name is protected by name.
    project = tmp / "Projects" / "Mix_Final_v2.flp";
    for (int i = 0; i < 4; ++i) {
        write_file(project, "v" + std::to_string(i));
        // Distinct seconds give distinct names. Keep is 1, yet all four copies must stay.
        ASSERT_TRUE(backup(1, at(10, 0, i)).copied);
    }
    // The sidecars are not counted: 4 is the number of copies alone.
    EXPECT_EQ(list_backups(root).size(), 4u);
}

TEST_F(BackupStore, RefusalsBeforeAnythingIsWritten) {
    // A copy placed in the store's own layout, so backing it up again must be refused.
    const fs::path in_store = root / "Zude Voro Backup" / "FL Studio" / "X" / "ID" / "X_1.flp";
    const fs::path in_legacy = root / "_NOLU_BACKUPS" / "Y.flp";
    write_file(in_store, "x");
    fs::create_directories(root / "_NOLU_BACKUPS");
    write_file(in_legacy, "x");
    write_file(tmp / "empty.flp", "");
    // A directory with a project-like name counts the same as an empty source.
    fs::create_directories(tmp / "folder.flp");
    struct Case {
        fs::path source;
        fs::path root;
        const char* reason;
        QString message;
    } cases[] = {
        {tmp / "missing.flp", root, "source_missing_or_empty", "Không tìm thấy file project gốc."},
        {tmp / "empty.flp", root, "source_missing_or_empty",
         "File project gốc đang trống hoặc không tồn tại."},
        {tmp / "folder.flp", root, "source_missing_or_empty",
         "File project gốc đang trống hoặc không tồn tại."},
        {in_store, root, "source_is_backup",
         "File đang nằm trong Zude Voro Backup nên tool không sao lưu lặp lại."},
        {in_legacy, root, "source_is_backup",
         "File đang nằm trong Zude Voro Backup nên tool không sao lưu lặp lại."},
        {in_store, tmp / "Zude Voro Backup", "backup_root_unavailable",
         "Không chọn trực tiếp thư mục ‘Zude Voro Backup’. Hãy chọn thư mục cha; tool sẽ tự tạo "
         "‘Zude Voro Backup’ bên trong."},
    };
    for (const Case& c : cases) {
        const BackupResult r =
            create_version_backup(c.source, c.root, "FL Studio", 30, at(1, 1, 1));
        // On every refusal the destination is the root that was passed in, and nothing is copied.
        EXPECT_EQ(r, (BackupResult{c.source, c.root, false, c.reason, c.message})) << c.source;
    }
    // The file in the store and the one in the legacy folder are the only copies listed; the
    // refusals wrote nothing.
    EXPECT_EQ(list_backups(root).size(), 2u);  // only the two files placed there
}

// A store folder with something else under its name (a file, a link that
// leads nowhere) stops every copy as an unwritable root does: the root check
// refuses the root, so the engine asks for a folder again, and the copy
// reports the root as unavailable.
TEST_F(BackupStore, StoreFolderThatIsNotAFolderMakesTheRootUnavailable) {
    struct Case {
        const char* level;
        bool link;
        // Each row gives the path that is not a folder, whether it is a symlink instead of a file,
        // and whether the root check refuses the root.
        bool root_refused;
    } cases[] = {
        {"Zude Voro Backup", false, true},
        {"Zude Voro Backup", true, true},
        {"Zude Voro Backup/FL Studio", false, true},
        {"Zude Voro Backup/Ableton Live", false, true},
        // Below the fixed folders only the copy itself can tell.
        {"Zude Voro Backup/FL Studio/Beat", false, false},
    };
    write_file(project, "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.level) + (c.link ? " (link)" : ""));
#ifdef _WIN32
        // Links need a privilege (or developer mode) on Windows and are not
        // made under Wine at all.
        if (c.link) continue;
#endif
        // Each row starts from an empty root.
        fs::remove_all(root);
        const fs::path level = root / c.level;
        fs::create_directories(level.parent_path());
        if (c.link)
            fs::create_symlink(tmp / "gone", level);
        else
            write_file(level, "not a folder");
        // The message names the blocking path relative to the root, with the platform's
        // separators.
        const QString message =
            QStringLiteral(
                "Không thể ghi vào thư mục đã chọn: ‘%1’ đã tồn tại nhưng không phải là "
                "thư mục.")
                .arg(to_qstring(fs::path(c.level).make_preferred()));

        const auto [usable, why] = validate_backup_root(root);
        EXPECT_EQ(usable, !c.root_refused);
        EXPECT_EQ(why, c.root_refused ? message : QString());

        const BackupResult r = backup();
        // When the root is refused, the destination is the root; otherwise it is the project
        // folder the copy tried to use.
        EXPECT_EQ(r, (BackupResult{project, c.root_refused ? root : project_folder(project), false,
                                   "backup_root_unavailable", message}));
        // No copy was made in any row.
        EXPECT_TRUE(list_backups(root).empty());
    }
}

// Every copy that is not made leaves one warning with its reason in the log,
// whoever asked for it; a copy made or found unchanged leaves none.
TEST_F(BackupStore, EveryFailedCopyLeavesOneWarningInTheLog) {
    // Redirects the data root, so the log file lies inside this test's temporary folder.
    test::ScopedDataRoot data_root(tmp / "data");
    app_logger().remove_handlers();
    // Handlers are removed and set up again so that log lines go to the log under the redirected
    // data root.
    setup_logging();
    write_file(project, "v1");
    // A copy made and one found unchanged come first; the count checked below shows they add no
    // warning.
    ASSERT_EQ(backup(30, at(10, 0, 0)).reason, "copied");
    ASSERT_EQ(backup(30, at(10, 0, 1)).reason, "unchanged");

    std::vector<BackupResult> failed;
    // A missing source, stamped with the default time.
    failed.push_back(create_version_backup(tmp / "missing.flp", root, "FL Studio", 30));
    // A file named like another application's folder blocks the root check, as in the test above.
    write_file(root / "Zude Voro Backup" / "Ableton Live", "not a folder");
    write_file(project, "v2");
    failed.push_back(backup(30, at(10, 0, 2)));
    // Removed again so that the next failure comes only from the injected fault.
    fs::remove(root / "Zude Voro Backup" / "Ableton Live");
    {
        // Makes a sync operation fail with an I/O error while this scope lasts, so the copy ends
        // as "copy_failed".
        fsys::testing::ScopedFault fault(
            {fsys::testing::Op::sync, 1, std::make_error_code(std::errc::io_error), true});
        failed.push_back(backup(30, at(10, 0, 3)));
    }
    // Detaches the handlers before the log is read, so no more lines are written meanwhile.
    app_logger().remove_handlers();

    std::vector<std::string> lines;
    const std::string log = read_file(log_path());
    for (std::size_t pos = 0; pos < log.size();) {
        // Lines end in CRLF. When find returns npos, std::min clamps the end to the log size, so
        // the last line needs no terminator.
        const std::size_t end = std::min(log.find("\r\n", pos), log.size());
        lines.push_back(log.substr(pos, end - pos));
        pos = end + 2;
    }
    std::vector<std::string> about_copies;
    for (const std::string& line : lines)
        if (line.find("Version copy") != std::string::npos) about_copies.push_back(line);
    // There must be exactly one "Version copy" line for each failed copy, in the same order.
    ASSERT_EQ(about_copies.size(), failed.size()) << log;
    for (std::size_t i = 0; i < failed.size(); ++i) {
        SCOPED_TRACE(about_copies[i]);
        EXPECT_FALSE(failed[i].copied);
        EXPECT_NE(about_copies[i].find(" | WARNING | "), std::string::npos);
        // Each warning carries "(reason): message" taken from the matching result.
        EXPECT_NE(about_copies[i].find("(" + to_utf8(failed[i].reason) +
                                       "): " + to_utf8(failed[i].message)),
                  std::string::npos);
    }
    EXPECT_EQ(failed[0].reason, "source_missing_or_empty");
    EXPECT_EQ(failed[1].reason, "backup_root_unavailable");
    EXPECT_EQ(failed[2].reason, "copy_failed");
}

}  // namespace
}  // namespace nolu::backup
