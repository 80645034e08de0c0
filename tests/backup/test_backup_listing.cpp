// Listing the store, sizes, pinning, names of restored copies and restores
// on a healthy disk (the faults have their own file).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <ctime>

#include "backup/backup.h"
#include "file_system.h"
#include "path_safety.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Sets the modification time to whole seconds with a zero nanosecond part, so mtime_sec later
// reads back exactly the number given.
void set_mtime(const fs::path& p, std::int64_t sec) {
    test::set_file_time(p, sec, 0, /*follow=*/false);
}

// Integer division drops the sub-second part: 1714000000500000000 ns reads as 1714000000.
std::int64_t mtime_sec(const fs::path& p) {
    return test::file_time_ns(p) / 1000000000;
}

// A copy with a given time and, optionally, a sidecar naming its source.
fs::path put_copy(const fs::path& file, const std::string& bytes, std::int64_t mtime,
                  const std::optional<std::string>& source = std::nullopt) {
    // The bytes go in before the time is set, because writing after set_mtime would give the file
    // the current time again.
    write_file(file, bytes);
    set_mtime(file, mtime);
    // With no source the copy gets no sidecar at all, which is how tests make copies the store
    // cannot tie to a project.
    if (source) {
        Json meta = Json::object();
        meta["source"] = *source;
        // The sidecar is written by the same write_backup_metadata the store uses, so it sits at
        // backup_metadata_path(file) in the store's own format.
        write_backup_metadata(file, meta);
    }
    // Returning the path lets a test name the copy and create it in one line.
    return file;
}

// Counts only the direct children of folder, not their contents. A count of 1 shows that no
// temporary or extra copy was left beside the one expected file.
long entries(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

// What the restore dialog and the storage card read instead of list_backups
// and backup_total_size: the same copies in the same order, with the times
// and sizes the files have.
void expect_same_as_list_backups(const fs::path& root) {
    // list_backups is the reference here; the listing and the usage figures must agree with it
    // entry by entry.
    const std::vector<fs::path> listed = list_backups(root);
    const BackupListing entries = list_backup_entries(root);
    // ASSERT rather than EXPECT, so a size mismatch stops the test before entries.path(i) could be
    // read past its end.
    ASSERT_EQ(entries.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i]);
        EXPECT_EQ(entries.path(i), listed[i]);
        // Times are compared in nanoseconds, so a listing that rounded to seconds or milliseconds
        // would fail here.
        EXPECT_EQ(entries.mtime_ns(i), test::file_time_ns(listed[i]));
        EXPECT_EQ(entries.file_size(i), fs::file_size(listed[i]));
    }
    // The usage must pair the copy count with the same byte total that backup_total_size walks the
    // store to find.
    EXPECT_EQ(backup_store_usage(root), (StoreUsage{listed.size(), backup_total_size(root)}));
}

// Each test gets a fresh temporary folder. Both base and legacy sit under root, and the listings
// below read copies from both.
class BackupListing : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path root = tmp / "Music";
    fs::path base = root / "Zude Voro Backup";
    fs::path legacy = root / "_NOLU_BACKUPS";
};

// Nothing under root exists yet, so every query must return empty or zero rather than fail.
TEST_F(BackupListing, EmptyOrMissingStore) {
    EXPECT_TRUE(list_backups(root).empty());
    EXPECT_EQ(backup_total_size(root), 0u);
    EXPECT_TRUE(list_project_backups(root, tmp / "a.flp").empty());
    expect_same_as_list_backups(root);
}

TEST_F(BackupListing, NewestFirstWithEqualTimesInCollectionOrder) {
    // Collection order: base .flp, base .als, then legacy .flp, legacy .als.
    const fs::path a = put_copy(base / "Ableton Live" / "A" / "ID" / "A_1.als", "a", 100);
    // The copies sit at different depths, up to files directly under base or legacy, and every one
    // must be found.
    const fs::path b = put_copy(base / "FL Studio" / "B" / "ID" / "B_1.flp", "bb", 100);
    const fs::path c = put_copy(legacy / "FL Studio" / "C" / "ID" / "C_1.flp", "ccc", 100);
    // The upper-case .FLP still counts as a project file.
    const fs::path d = put_copy(legacy / "FL Studio" / "D" / "ID" / "D_1.FLP", "dddd", 200);
    const fs::path e = put_copy(legacy / "E.als", "eeeee", 100);
    const fs::path f = put_copy(base / "F.flp", "f", 50);
    // Newest first: d (200) leads; the four at 100 keep collection order (b, a, c, e); f (50)
    // comes last.
    EXPECT_EQ(list_backups(root), (std::vector<fs::path>{d, b, a, c, e, f}));
    // Each copy holds as many bytes as its letter count, 16 bytes in all.
    EXPECT_EQ(backup_total_size(root), 1u + 2 + 3 + 4 + 5 + 1);
    expect_same_as_list_backups(root);
}

// Only the one real copy counts. The partial, the unfinished sidecar, the text file, the restore
// temporary, a folder named like a project and a link to nothing are all skipped.
TEST_F(BackupListing, OnlyProjectFilesCount) {
    const fs::path copy = put_copy(base / "FL Studio" / "S" / "ID" / "S_1.flp", "12345", 100, "x");
    write_file(base / "FL Studio" / "S" / "ID" / "S_2.flp.partial", "123");
    write_file(base / "FL Studio" / "S" / "ID" / "S_1.flp.json.tmp", "{}");
    write_file(base / "FL Studio" / "S" / "ID" / "notes.txt", "123");
    write_file(base / "FL Studio" / "S" / "ID" / "S.flp.restore_partial", "123");
    fs::create_directories(base / "FL Studio" / "folder.flp");
    fs::create_symlink(base / "nowhere.flp", base / "dangling.flp");
    EXPECT_EQ(list_backups(root), std::vector<fs::path>{copy});
    // 5 bytes is the copy alone; the skipped files add nothing.
    EXPECT_EQ(backup_total_size(root), 5u);
    expect_same_as_list_backups(root);
}

// Two routes reach one file here: through the linked legacy folder and through the linked file.
// Entries are kept once per resolved path, so size and count are counted once.
TEST_F(BackupListing, OneEntryPerResolvedPath) {
    const fs::path copy = put_copy(base / "FL Studio" / "S" / "ID" / "S_1.flp", "abc", 100);
    // The legacy folder is a link to the current one, and a linked file
    // points at the same copy: each is one file.
    fs::create_directory_symlink(base, legacy);
    fs::create_symlink(copy, base / "link.flp");
    const auto listed = list_backups(root);
    ASSERT_EQ(listed.size(), 1u);  // whichever the walk met first
    EXPECT_TRUE(listed[0] == copy || listed[0] == base / "link.flp") << listed[0];
    // 3 bytes: the copy counted a single time, not once per route to it.
    EXPECT_EQ(backup_total_size(root), 3u);
    expect_same_as_list_backups(root);
}

// The sidecar's source is compared with the project path after case folding, under which ß and SS
// agree, so mine2's upper-case record still belongs to project.
TEST_F(BackupListing, ProjectCopiesMatchTheRecordedSourceByCaseFolding) {
    const fs::path project = tmp / "Songs" / "Straße.flp";
    const fs::path twin = tmp / "Other" / "Straße.flp";
    write_file(project, "p");
    const std::string resolved = (tmp / "Songs" / "Straße.flp").string();
    std::string upper = resolved;
    // The same path with folder and file name in capitals, ß written as SS.
    upper.replace(upper.find("Songs/Straße"), std::string("Songs/Straße").size(), "SONGS/STRASSE");

    const fs::path folder = base / "FL Studio" / "Straße";
    const fs::path mine1 = put_copy(folder / "ID1" / "Straße_1.flp", "1", 300, resolved);
    const fs::path mine2 = put_copy(folder / "ID1" / "Straße_2.flp", "2", 400, upper);
    // Same file name in another folder: a different project, so its copy belongs to twin only.
    const fs::path theirs = put_copy(folder / "ID2" / "Straße_1.flp", "3", 500, twin.string());
    // orphan has no sidecar, damaged has cut-short JSON and wrong_type a number for its source;
    // none of them can be tied to a project.
    const fs::path orphan = put_copy(folder / "ID1" / "Straße_3.flp", "4", 600);
    const fs::path damaged = put_copy(folder / "ID1" / "Straße_4.flp", "5", 700);
    write_file(backup_metadata_path(damaged), "{\"source\": ");
    const fs::path wrong_type = put_copy(folder / "ID1" / "Straße_5.flp", "6", 800);
    write_file(backup_metadata_path(wrong_type), "{\"source\": 42}");
    // A safety copy elsewhere in the store that replaced this project counts too.
    const fs::path safety =
        put_copy(base / "Ableton Live" / "X" / "Straße_before_restore_1.flp", "7", 350, resolved);

    // Ordered newest first: mine2 (400), safety (350), mine1 (300). The later orphan, damaged and
    // wrong_type copies are left out because no source of theirs matches.
    EXPECT_EQ(list_project_backups(root, project), (std::vector<fs::path>{mine2, safety, mine1}));
    EXPECT_EQ(list_project_backups(root, twin), std::vector<fs::path>{theirs});
    // Every file with a project extension counts in the full listing whatever its sidecar holds:
    // mine1, mine2, theirs, orphan, damaged, wrong_type and safety, one byte each.
    EXPECT_EQ(list_backups(root).size(), 7u);  // orphans and damaged sidecars are still listed
    EXPECT_EQ(backup_total_size(root), 7u);
    expect_same_as_list_backups(root);
}

// The source a list shows for a copy is the one the full reader finds,
// whatever its sidecar holds.
TEST(BackupSource, AgreesWithTheFullReaderOnEverySidecar) {
    TempDir tmp;
    const fs::path copy = tmp / "Song_1.flp";
    write_file(copy, "x");
    // Builds levels of empty nested lists, nested(2) being "[[]]".
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        const char* name;
        std::string text;
        std::string source;  // what the full reader finds
    };
    // Counting the outer object, nested(63) gives 64 levels and nested(64) gives 65; the first
    // must still yield "a" and the second nothing. The 100 KiB pad makes the reader go through
    // more than one read.
    const Case cases[] = {
        {"plain", R"({"source": "C:\\Songs\\Song.flp", "backup": "b"})", "C:\\Songs\\Song.flp"},
        {"non-ASCII", "{\"source\": \"/nhạc/Bài hát.flp\"}", "/nhạc/Bài hát.flp"},
        {"escapes", R"({"source": "a\u0062\"c\u1EA1"})", "ab\"c\xE1\xBA\xA1"},
        {"a byte-order mark", "\xEF\xBB\xBF{\"source\": \"a\"}", "a"},
        {"given twice: the last counts", R"({"source": "a", "x": 1, "source": "b"})", "b"},
        {"given twice: the last is no text", R"({"source": "a", "source": 5})", ""},
        {"a number", R"({"source": 42})", ""},
        {"null", R"({"source": null})", ""},
        {"a map", R"({"source": {"source": "a"}})", ""},
        {"a list", R"({"source": ["a"]})", ""},
        {"only deeper down", R"({"x": {"source": "a"}, "y": ["source"]})", ""},
        {"none", R"({"pinned": true})", ""},
        {"a list at the top", R"([{"source": "a"}])", ""},
        {"text at the top", R"("source")", ""},
        {"cut short", R"({"source": "a")", ""},
        {"not JSON", "source: a", ""},
        {"more after the object", R"({"source": "a"} {})", ""},
        {"empty", "", ""},
        {"not UTF-8", "{\"source\": \"a\xFF\"}", ""},
        {"as deep as allowed", "{\"source\": \"a\", \"x\": " + nested(63) + "}", "a"},
        {"too deep", "{\"source\": \"a\", \"x\": " + nested(64) + "}", ""},
        {"a number beyond a double", R"({"source": "a", "size": 1e400})", "a"},
        {"long, in several reads",
         "{\"pad\": \"" + std::string(std::size_t{100} << 10, 'p') + "\", \"source\": \"a\"}", "a"},
        {"longer than a sidecar may be",
         "{\"source\": \"a\", \"pad\": \"" + std::string(JSON_MAX_SIDECAR_BYTES, 'p') + "\"}", ""},
    };
    // Every case overwrites the same sidecar, so no case can see what an earlier one wrote.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(backup_metadata_path(copy), c.text);
        const Json full = read_backup_metadata(copy);
        const auto it = full.find("source");
        // The full reader's answer counts only when "source" is present and a string; anything
        // else is taken as "".
        EXPECT_EQ(it != full.end() && it->is_string() ? it->get<std::string>() : "", c.source);
        // The light reader used for lists must give exactly what the full reader gives for each
        // case.
        EXPECT_EQ(read_backup_source(copy), c.source);
    }
    // No sidecar at all also reads as an empty source.
    fs::remove(backup_metadata_path(copy));
    EXPECT_EQ(read_backup_source(copy), "");
    // A folder in the sidecar's place must read as empty too, without an exception that would fail
    // the test.
    fs::create_directory(backup_metadata_path(copy));  // a folder where the sidecar belongs
    EXPECT_EQ(read_backup_source(copy), "");
}

// Sidecars are written with CRLF line ends and two-space indents. An existing key keeps its place,
// a new key goes last, and a sidecar that cannot be parsed is replaced by the pin alone.
TEST(BackupPinning, KeepsKeysInPlaceOrAddsThemLast) {
    TempDir tmp;
    const fs::path copy = tmp / "a.flp";
    write_file(copy, "x");

    // Without a sidecar, pinning writes one holding only the pin.
    set_backup_pinned(copy);  // no sidecar yet
    EXPECT_EQ(read_file(backup_metadata_path(copy)), "{\r\n  \"pinned\": true\r\n}");

    write_file(backup_metadata_path(copy),
               "{\"source\": \"s\", \"pinned\": true, \"final\": true}");
    set_backup_pinned(copy, false);
    EXPECT_EQ(read_file(backup_metadata_path(copy)),
              "{\r\n  \"source\": \"s\",\r\n  \"pinned\": false,\r\n  \"final\": true\r\n}");
    // Unpinning does not unprotect it: "final" stays true and protects the copy on its own.
    EXPECT_TRUE(_protected_backup(copy));  // still final

    write_file(backup_metadata_path(copy), "{\"source\": \"s\", \"backup\": \"b\"}");
    set_backup_pinned(copy);
    EXPECT_EQ(read_file(backup_metadata_path(copy)),
              "{\r\n  \"source\": \"s\",\r\n  \"backup\": \"b\",\r\n  \"pinned\": true\r\n}");
    EXPECT_TRUE(_protected_backup(copy));

    // Broken text is dropped, not kept beside the pin.
    write_file(backup_metadata_path(copy), "[broken");
    set_backup_pinned(copy);
    EXPECT_EQ(read_file(backup_metadata_path(copy)), "{\r\n  \"pinned\": true\r\n}");
}

TEST(BackupPinning, APinThatCannotReachTheDiskIsNotMade) {
    // A pin renamed into place before its text reached the disk could be
    // empty after a power cut, and the next pruning would delete the copy
    // the user chose to keep. Such a pin fails and the sidecar stays as it was.
    TempDir tmp;
    const fs::path copy = tmp / "a.flp";
    write_file(copy, "x");
    write_file(backup_metadata_path(copy), "{\"source\": \"s\"}");
    {
        // Every flush fails from the first call on, so writing the new sidecar can never reach the
        // disk.
        fsys::testing::ScopedFault fault(
            {fsys::testing::Op::sync, 1, std::make_error_code(std::errc::io_error), true});
        EXPECT_THROW(set_backup_pinned(copy), std::system_error);
    }
    // The old sidecar is untouched and its temporary is removed, not left behind.
    EXPECT_EQ(read_file(backup_metadata_path(copy)), "{\"source\": \"s\"}");
    EXPECT_FALSE(fs::exists(tmp / "a.flp.json.tmp"));
    // The fault ended with its scope, so the same pin now goes through.
    set_backup_pinned(copy);
    EXPECT_TRUE(_protected_backup(copy));
}

// The name is stem, "_restored_", the time as yyyyMMdd_HHmmss, then the extension. While a name is
// taken, _2, _3 and so on are tried in turn.
TEST(BackupRestoredCopyPath, StampAndFirstFreeNumber) {
    TempDir tmp;
    const QDateTime when(QDate(2024, 5, 1), QTime(13, 45, 10), Qt::LocalTime);
    const fs::path target = tmp / "Song.flp";
    EXPECT_EQ(restored_copy_path(target, when), tmp / "Song_restored_20240501_134510.flp");
    write_file(tmp / "Song_restored_20240501_134510.flp", "x");
    EXPECT_EQ(restored_copy_path(target, when), tmp / "Song_restored_20240501_134510_2.flp");
    write_file(tmp / "Song_restored_20240501_134510_2.flp", "x");
    EXPECT_EQ(restored_copy_path(target, when), tmp / "Song_restored_20240501_134510_3.flp");
    // Only a name is chosen; no file is made for it.
    EXPECT_FALSE(fs::exists(tmp / "Song_restored_20240501_134510_3.flp"));
}

// Each test starts with one version copy, dated 1714000000 and without a sidecar, and a
// destination that does not exist yet.
class BackupRestore : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path store = tmp / "Music" / "Zude Voro Backup" / "FL Studio" / "Song" / "ID";
    fs::path version = put_copy(store / "Song_2024-05-01_13-45-10.flp", "old version", 1714000000);
    fs::path destination = tmp / "Projects" / "Song.flp";

    // Runs f and returns the kind of the RestoreError it throws, storing its text when asked.
    // what() must match text() in UTF-8. Any other exception passes through to the test. If
    // nothing is thrown a failure is recorded, and system is returned only so the function has a
    // value.
    static RestoreError::Kind kind_of(const std::function<void()>& f, QString* text = nullptr) {
        try {
            f();
        } catch (const RestoreError& e) {
            if (text) *text = e.text();
            EXPECT_EQ(std::string(e.what()), e.text().toStdString());
            return e.kind();
        }
        ADD_FAILURE() << "no RestoreError";
        return RestoreError::Kind::system;
    }
};

// Folders above the target are made as needed. With nothing to replace, no safety copy is made,
// and the restored file keeps the version's modification time.
TEST_F(BackupRestore, ToAMissingDestinationCreatesItWithoutSafetyCopy) {
    const fs::path target = tmp / "new" / "deeper" / "Song.flp";
    const RestoreResult r = restore_backup_with_details(version, target);
    EXPECT_EQ(r, (RestoreResult{target, std::nullopt}));
    EXPECT_EQ(read_file(target), "old version");
    EXPECT_EQ(mtime_sec(target), 1714000000);
    EXPECT_FALSE(fs::exists(tmp / "new" / "deeper" / "Song.flp.restore_partial"));
    // restore_backup gives only the destination path of the same restore.
    EXPECT_EQ(restore_backup(version, tmp / "other.flp"), tmp / "other.flp");
}

TEST_F(BackupRestore, OverAnExistingProjectKeepsASafetyCopy) {
    write_file(destination, "current work");
    set_mtime(destination, 1715000000);
    // An unusual permission set, so the test can see that the safety copy keeps the project's
    // permissions.
    fs::permissions(destination, fs::perms(0600));
    const RestoreResult r = restore_backup_with_details(version, destination);

    EXPECT_EQ(r.destination, destination);
    ASSERT_TRUE(r.before_restore.has_value());
    const fs::path safety = *r.before_restore;
    // The safety copy goes beside the version being restored, in its store folder, not beside the
    // project.
    EXPECT_EQ(safety.parent_path(), store);
    EXPECT_TRUE(QRegularExpression("^Song_before_restore_\\d{8}_\\d{6}\\.flp$")
                    .match(to_qstring(safety.filename()))
                    .hasMatch())
        << safety;
    EXPECT_EQ(read_file(destination), "old version");
    EXPECT_EQ(mtime_sec(destination), 1714000000);
    EXPECT_EQ(read_file(safety), "current work");
    EXPECT_EQ(mtime_sec(safety), 1715000000);
    EXPECT_EQ(fs::status(safety).permissions(), fs::perms(0600));

    const Json meta = read_backup_metadata(safety);
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    // The safety copy's sidecar keys must appear in exactly this order. It is pinned and marked
    // safety_copy, and that is what protects it from pruning.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"source", "backup", "created", "sha256", "project_identity",
                                        "backup_scope", "safety_copy", "pinned"}));
    EXPECT_EQ(meta["source"], destination.string());
    EXPECT_EQ(meta["backup"], safety.string());
    EXPECT_EQ(meta["sha256"], sha256(safety).toStdString());
    EXPECT_EQ(meta["project_identity"], project_identity(destination).toStdString());
    EXPECT_EQ(meta["safety_copy"], true);
    EXPECT_EQ(meta["pinned"], true);
    EXPECT_TRUE(_protected_backup(safety));

    // It is a copy of the destination project for the store.
    EXPECT_THAT(list_project_backups(tmp / "Music", destination), ::testing::Contains(safety));
    EXPECT_THAT(list_backups(tmp / "Music"), ::testing::Contains(safety));
    // Only Song.flp remains in the project folder: no restore temporary is left.
    EXPECT_EQ(entries(destination.parent_path()), 1);
}

// Two restores right after each other must not share a safety copy, and the second must hold the
// work it replaced.
TEST_F(BackupRestore, TwoRestoresInOneSecondGetNumberedSafetyCopies) {
    write_file(destination, "current work");
    const RestoreResult first = restore_backup_with_details(version, destination);
    write_file(destination, "more work");
    const RestoreResult second = restore_backup_with_details(version, destination);
    ASSERT_TRUE(first.before_restore && second.before_restore);
    EXPECT_NE(*first.before_restore, *second.before_restore);
    EXPECT_EQ(read_file(*second.before_restore), "more work");
    // Within one second the second takes "_2" before the extension; across
    // a second boundary it has a later stamp of its own.
    const std::string a = first.before_restore->stem().string();
    const std::string b = second.before_restore->stem().string();
    // The same stem with "_2" added means the same second. Otherwise, because the stamp is
    // fixed-width digits, a later time compares greater as text.
    if (b.starts_with(a))
        EXPECT_EQ(b, a + "_2");
    else
        EXPECT_GT(b, a);
    EXPECT_EQ(second.before_restore->extension(), ".flp");
}

// Each case is refused before anything is touched. A missing, empty or folder source gives
// not_found with its path as text. The version reached through "." is still the same file. A
// destination with another extension, or none, is a mismatch.
TEST_F(BackupRestore, RefusalsLeaveEverythingUntouched) {
    write_file(destination, "current work");
    write_file(tmp / "empty.flp", "");
    fs::create_directories(tmp / "dir.flp");
    struct Case {
        fs::path copy, target;
        RestoreError::Kind kind;
        QString text;
    } cases[] = {
        {tmp / "missing.flp", destination, RestoreError::Kind::not_found,
         to_qstring(tmp / "missing.flp")},
        {tmp / "empty.flp", destination, RestoreError::Kind::not_found,
         to_qstring(tmp / "empty.flp")},
        {tmp / "dir.flp", destination, RestoreError::Kind::not_found, to_qstring(tmp / "dir.flp")},
        {version, store / "." / "Song_2024-05-01_13-45-10.flp", RestoreError::Kind::same_file,
         "Không thể khôi phục đè lên chính file backup."},
        {version, tmp / "Projects" / "Song.als", RestoreError::Kind::extension_mismatch,
         "Định dạng file khôi phục không khớp project đích."},
        {version, tmp / "Projects" / "Song", RestoreError::Kind::extension_mismatch,
         "Định dạng file khôi phục không khớp project đích."},
    };
    for (const Case& c : cases) {
        QString text;
        EXPECT_EQ(kind_of([&] { restore_backup_with_details(c.copy, c.target); }, &text), c.kind)
            << c.copy << " -> " << c.target;
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(read_file(destination), "current work");
    EXPECT_EQ(read_file(version), "old version");
    // The store still holds only the version: a refused restore makes no safety copy.
    EXPECT_EQ(entries(store), 1);
    EXPECT_FALSE(fs::exists(tmp / "Projects" / "Song.als"));
}

// The extensions are compared without case, so .FLP matches the version's .flp.
TEST_F(BackupRestore, ExtensionsCompareWithoutCase) {
    const fs::path upper = tmp / "Projects" / "SONG.FLP";
    EXPECT_EQ(restore_backup(version, upper), upper);
    EXPECT_EQ(read_file(upper), "old version");
}

// The version's sidecar is not needed to restore it, and the safety copy is still made.
TEST_F(BackupRestore, DamagedSidecarOfTheVersionDoesNotMatter) {
    write_file(backup_metadata_path(version), "not json at all");
    write_file(destination, "current work");
    const RestoreResult r = restore_backup_with_details(version, destination);
    EXPECT_EQ(read_file(destination), "old version");
    EXPECT_TRUE(r.before_restore.has_value());
}

// --- the time each copy shows ----------------------------------------------------

std::int64_t local_ns(int y, int mo, int d, int h, int mi, int s) {
    // Milliseconds are scaled to nanoseconds, the unit the listing reports.
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toMSecsSinceEpoch() * 1000000;
}

// Every copy shows the time of the save it holds, as its name records it
// and the dashboard told it, not the time its file was written: a copy
// keeps its project's modification time, seconds older than the settled
// save, and a safety copy the time of the last save, which the newest copy
// shares. A file without a stamp in its name shows its modification time.
TEST(BackupListingTimes, EachCopyShowsTheTimeOfTheSaveItHolds) {
    // Stamps are found at the end of the name, before the extension; a name with two stamps shows
    // the last one.
    struct Case {
        const char* name;
        std::int64_t shown_ns;  // 0: the file's modification time
    } cases[] = {
        {"Beat_2024-05-01_06-12-59.flp", local_ns(2024, 5, 1, 6, 12, 59)},
        {"Beat_2024-05-01_06-12-59_2.flp", local_ns(2024, 5, 1, 6, 12, 59)},
        {"Beat_FINAL_2024-05-02_23-00-01.flp", local_ns(2024, 5, 2, 23, 0, 1)},
        {"Beat_before_restore_20240503_071500.flp", local_ns(2024, 5, 3, 7, 15, 0)},
        {"Beat_before_restore_20240503_071500_3.als", local_ns(2024, 5, 3, 7, 15, 0)},
        {"Mix_2023-01-01_00-00-00_v2_2024-05-04_10-20-30.als", local_ns(2024, 5, 4, 10, 20, 30)},
        {"Beat_2024-13-45_06-12-59.flp", 0},  // no such day
        {"Beat copied by hand.flp", 0},
        {"Beat_2024-05-01_06-12-59.flp.bak.flp", 0},
    };
    TempDir tmp;
    const fs::path folder = tmp / "Music" / "Zude Voro Backup" / "FL Studio" / "Beat" / "ID";
    // Every file gets its own increasing time, so a fallback to the file's time can be told apart
    // for each name.
    std::int64_t mtime = 1714500000;
    // Each copy holds its own name as contents.
    for (const Case& c : cases) put_copy(folder / c.name, c.name, mtime++);
    const auto listing = list_backup_entries(tmp / "Music");
    ASSERT_EQ(listing.size(), std::size(cases));
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const std::string name = to_utf8(to_qstring(listing.path(i).filename()));
        SCOPED_TRACE(name);
        // The listing sorts by time, not by the order of cases, so each entry is looked up by its
        // file name.
        const Case* c = nullptr;
        for (const Case& candidate : cases)
            if (name == candidate.name) c = &candidate;
        ASSERT_NE(c, nullptr);
        // A case with shown_ns 0 expects the entry's own modification time.
        EXPECT_EQ(listing.saved_at_ns(i), c->shown_ns ? c->shown_ns : listing.mtime_ns(i));
    }
}

// End to end: the copy of a save that settled five seconds after the DAW
// wrote it shows the save's time, and a restore's safety copy shows when it
// was made, never the newest copy's time.
TEST(BackupListingTimes, ACopyAndASafetyCopyShowTheirOwnTimes) {
    TempDir tmp;
    const fs::path root = tmp / "Music";
    const fs::path project = tmp / "Projects" / "Beat.flp";
    write_file(project, "first");
    const QDateTime saved(QDate(2024, 5, 1), QTime(6, 12, 59), Qt::LocalTime);
    // The project's file time is five seconds before the save, as when the DAW wrote it before the
    // save settled.
    set_mtime(project, saved.toSecsSinceEpoch() - 5);
    const BackupResult made = create_version_backup(project, root, "FL Studio", 30, saved);
    ASSERT_TRUE(made.copied);
    write_file(project, "second");
    set_mtime(project, saved.toSecsSinceEpoch() - 5);

    // A window one second wide on either side of the restore, since the safety copy's name stamp
    // has whole-second resolution.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const RestoreResult r = restore_backup_with_details(made.destination, project);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    ASSERT_TRUE(r.before_restore.has_value());

    const auto listing = list_backup_entries(root);
    ASSERT_EQ(listing.size(), 2u);
    for (std::size_t i = 0; i < listing.size(); ++i) {
        // Nanoseconds are scaled down to milliseconds for QDateTime.
        const QDateTime shown = QDateTime::fromMSecsSinceEpoch(listing.saved_at_ns(i) / 1000000);
        if (listing.path(i) == made.destination) {
            EXPECT_EQ(shown, saved);
        } else {
            EXPECT_EQ(listing.path(i), *r.before_restore);
            // The lower bound is cut to the whole second, as a stamp taken in that second would
            // be.
            EXPECT_GE(shown, before.addMSecs(-before.time().msec()));
            EXPECT_LE(shown, after);
        }
    }
}

// A whole listing reads its names' stamps by hand, each local hour
// converted once; it must answer as copy_saved_at does for every name, in
// a zone with summer time, across the hours its clocks skip and repeat.
TEST(BackupListingTimes, ReadingManyNamesAgreesWithReadingOne) {
    // The zone in force is saved so the test can put it back; Europe/Berlin has summer time. tzset
    // makes the C library read TZ again.
    const QByteArray zone_before = qgetenv("TZ");
    const bool had_zone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    const char* names[] = {
        "Beat_2024-05-01_06-12-59.flp",
        "Beat_2024-05-01_06-59-59_12.flp",
        "Beat_2024-03-31_01-59-59.flp",
        "Beat_2024-03-31_02-30-00.flp",  // skipped by the clocks
        "Beat_2024-03-31_03-00-00.flp",
        "Beat_2024-10-27_02-30-00.flp",  // shown twice by the clocks
        "Beat_2024-10-27_03-00-00.als",
        "Beat_FINAL_2024-12-31_23-59-59.flp",
        "Beat_before_restore_20240331_023000.flp",
        "Beat_BEFORE_RESTORE_20240503_071500_3.als",
        "Beat_before_restore_20241327_071500.flp",  // no such month, no other stamp
        "Beat_before_restore_2024-05-01_06-12-59.flp",
        "Mix_2023-01-01_00-00-00_v2_2024-05-04_10-20-30.als",
        "Beat_2024-02-30_06-12-59.flp",
        "Beat_2024-05-01_24-00-00.flp",
        "Beat_0000-05-01_06-12-59.flp",
        "Beat_2024-05-01_06-12-59_.flp",
        "Beat_2024-05-01_06-12-59_2x.flp",
        "Beat2024-05-01_06-12-59.flp",
        "Beat_2024-05-01_06-12-59.flp.bak",
        "Beat_2024-05-01_06-12-59",
        "Nhạc_2024-05-01_06-12-59.flp",
        "Beat_２０２４-05-01_06-12-59.flp",
        "Beat_before_reſtore_20240503_071500.flp",
        "_2024-05-01_06-12-59.flp",
        "Beat copied by hand.flp",
    };
    backup::StampTimes times;
    // The first round fills times with hour conversions; the second must answer the same from what
    // it kept.
    for (int round = 0; round < 2; ++round) {  // the second from the hours kept
        for (const char* name : names) {
            SCOPED_TRACE(name);
            // The name goes through QString and to_path, so non-ASCII names reach the path intact
            // on every system.
            const fs::path copy = fs::path("/store/Beat/ID") / to_path(QString::fromUtf8(name));
            const std::optional<QDateTime> one = copy_saved_at(copy);
            const std::optional<std::int64_t> many = times.msecs(copy.native());
            // Both readers must agree on whether a name carries a stamp at all, and then on its
            // exact millisecond.
            ASSERT_EQ(many.has_value(), one.has_value());
            if (one) {
                EXPECT_EQ(*many, one->toMSecsSinceEpoch());
            }
        }
    }
    // The zone is restored, or removed if it was never set, and tzset is run again so later tests
    // run in the zone they started with.
    if (had_zone)
        qputenv("TZ", zone_before);
    else
        qunsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace nolu::backup
