// The locator's title rules, its folder walk and its searches, on real
// folders in a temporary directory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "environment.h"
#include "file_system.h"
#include "models.h"
#include "path_safety.h"
#include "project_locator.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::ScopedDataRoot;
using test::TempDir;
using test::write_file;

// Sets (or clears, with nullopt) an environment variable for one scope, as
// wide text on Windows so that Vietnamese folder names survive.
class ScopedEnv {
  public:
    // Reads the old value and whether the variable was set before changing anything. Keeping had_
    // apart from old_ lets the destructor tell a variable that held empty text from one that was
    // absent.
    ScopedEnv(const char* name, const std::optional<QString>& value)
        : name_(name), old_(qEnvironmentVariable(name)), had_(qEnvironmentVariableIsSet(name)) {
        if (value) {
            set_environment_variable(name, *value);
        } else {
            unset_environment_variable(name);
        }
    }
    // Puts back exactly what the constructor found: the old value if the variable existed,
    // otherwise removes it. A test that sets a variable therefore never leaves it set for the
    // tests that follow.
    ~ScopedEnv() {
        if (had_) {
            set_environment_variable(name_, old_);
        } else {
            unset_environment_variable(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; every use in this file passes
    // a string literal.
    const char* name_;
    QString old_;
    bool had_;
};

// The OneDrive variables of the machine running the tests must not leak in.
struct NoOneDrive {
    // Members are built in declaration order and destroyed in reverse, so all three variables stay
    // cleared for the owner's whole lifetime and come back together when it ends.
    ScopedEnv a{"OneDrive", std::nullopt};
    ScopedEnv b{"OneDriveConsumer", std::nullopt};
    ScopedEnv c{"OneDriveCommercial", std::nullopt};
};

// Turns seconds since the Unix epoch into a nanosecond system-clock time point, then converts it
// to file_clock, because last_write_time takes file-clock time; fractions of a second are kept.
void set_mtime(const fs::path& p, double epoch_seconds) {
    const auto sys = std::chrono::sys_time<std::chrono::nanoseconds>(
        std::chrono::nanoseconds(static_cast<int64_t>(epoch_seconds * 1e9)));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// Reference modification time in seconds since the epoch; the search tests place files a few
// seconds either side of it.
constexpr double T0 = 1741944605.0;  // 2025-03-14 09:30:05 UTC

// Writes the file and then stamps its time, returning the path so a test can keep the one it
// expects back; passing empty bytes makes the empty file that title searches skip.
fs::path project(const fs::path& p, double mtime = T0, const std::string& bytes = "data") {
    write_file(p, bytes);
    set_mtime(p, mtime);
    return p;
}

// Builds a RunningDaw that looks like the profile's process showing the given window title, with a
// fixed pid.
RunningDaw daw_with_title(const DawProfile& profile, const QString& title) {
    RunningDaw daw;
    daw.key = profile.key;
    daw.display_name = profile.display_name;
    daw.pid = 4242;
    daw.window_title = title;
    daw.extension = profile.extension;
    return daw;
}

// ---------------------------------------------------------------- titles

struct StemCase {
    // The raw window title as a DAW shows it, with decoration and blanks left in.
    const char* title;
    const char* extension;
    // Expected result; empty where no project name may be read from the title.
    const char* stem;
};

// The .flp rows show the name is taken with the product either after or before it. A leading
// asterisk and outer blanks are dropped, inner runs of blanks and tabs shrink to one space, and
// the extension matches in any case. When the title holds two " - " parts, the part ending in the
// extension is the name. A separator needs a blank on both sides, so "My Song -FL Studio 21"
// yields nothing.
TEST(TitleStem, ReadsTheProjectNameFromWindowTitles) {
    // In the .als rows the whole text before the product stays, so "A - B" keeps its dash. A
    // trailing asterisk goes, and the product may be written in any case. Default set names give
    // empty text under this profile but not under the .flp one. A product word with letters glued
    // on ("Lively") does not count. A title from the other DAW, or an empty title, yields nothing.
    const StemCase cases[] = {
        {"My Song.flp - FL Studio 21", ".flp", "My Song"},
        {"FL Studio 21 - My Song.flp", ".flp", "My Song"},
        {"*My Song.flp", ".flp", "My Song"},
        {"  *  My \t  Song.FLP - FL Studio 21  ", ".flp", "My Song"},
        {"My Song.flp", ".FLP", "My Song"},
        {"Beat - Take Two.flp - FL Studio 21", ".flp", "Take Two"},
        {"Bài Hát Ồ.flp - FL Studio 2024", ".flp", "Bài Hát Ồ"},
        {"My Song - FL Studio 21", ".flp", "My Song"},
        {"Untitled - FL Studio 21", ".flp", "Untitled"},  // FL has no reserved names
        {"FL Studio 21", ".flp", ""},
        {"My Song -FL Studio 21", ".flp", ""},
        {"My Set* - Ableton Live 12 Suite", ".als", "My Set"},
        {"Live Set.als - Ableton Live 12", ".als", "Live Set"},
        {"A - B - Ableton Live 12 Suite", ".als", "A - B"},
        {"My Set   -   ABLETON LIVE", ".als", "My Set"},
        {"Untitled - Ableton Live 12 Suite", ".als", ""},
        {"Untitled* - Ableton Live 12 Suite", ".als", ""},
        {"New Live Set - Ableton Live 11", ".als", ""},
        {"new set - Ableton Live 11", ".als", ""},
        {"My Set - Ableton Lively", ".als", ""},
        {"Ableton Live 12 Suite", ".als", ""},
        {"My Song - FL Studio 21", ".als", ""},
        {"My Set - Ableton Live 12", ".flp", ""},
        {"", ".flp", ""},
    };
    // Each failure prints the title and extension, so the failing row can be found in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(title_stem(QString::fromUtf8(c.title), QString::fromUtf8(c.extension)),
                  QString::fromUtf8(c.stem))
            << c.title << " / " << c.extension;
    }
}

// Worker threads read titles too, several at once, and then end: each
// thread gets the same answers, and ending a thread that matched patterns
// is harmless (on the Windows build a per-thread destructor used to crash
// it there).
TEST(TitleStem, ThreadsThatReadTitlesAgreeAndEndCleanly) {
    const QString fl = QStringLiteral("My Song.flp - FL Studio 21");
    const QString al = QStringLiteral("Live Set [Live Set] - Ableton Live 12 Suite");
    // Answers computed once on the main thread are the reference that every worker must reproduce.
    const QString fl_stem = title_stem(fl, QStringLiteral(".flp"));
    const QString al_stem = title_stem(al, QStringLiteral(".als"));
    // Only the .flp answer is pinned to a value; the .als title with its bracketed part is checked
    // only for agreeing across threads.
    ASSERT_EQ(fl_stem, QStringLiteral("My Song"));
    std::vector<std::thread> threads;
    // Atomic because four threads may increment it at once.
    std::atomic<int> agreed{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            bool same = true;
            // The && chain stops calling title_stem after the first mismatch, so same ends false
            // once any round disagrees.
            for (int i = 0; i < 200; ++i)
                same = same && title_stem(fl, QStringLiteral(".flp")) == fl_stem &&
                       title_stem(al, QStringLiteral(".als")) == al_stem;
            if (same) ++agreed;
        });
    // Joining both waits for every count and ends each thread, so the per-thread teardown happens
    // before the check.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(agreed.load(), 4);
}

// Trimming strips blanks, asterisks and dashes from the two ends only. Inner whitespace shrinks to
// one space, a hyphen inside a word or a " - " between words stays, and a name made only of
// decoration cleans to empty text.
TEST(TitleStem, CleaningTrimsDecorationAndCollapsesBlanks) {
    EXPECT_EQ(_clean_project_name(QStringLiteral("  *-- My \t  Song --* ")),
              QStringLiteral("My Song"));
    EXPECT_EQ(_clean_project_name(QStringLiteral(" - * - ")), QString());
    EXPECT_EQ(_clean_project_name(QStringLiteral("Hi-Fi - Mix")), QStringLiteral("Hi-Fi - Mix"));
}

struct UntitledCase {
    // Points at one of the profile constants, so each row picks its own product and untitled
    // rules.
    const DawProfile* profile;
    const char* title;
    bool untitled;
};

// For FL_STUDIO, a title that is only the product (edition words, a version, a trailing asterisk)
// means never saved. In the rows, 21, 2024 and 20.8.3 pass as versions while 9 and 12345 do not.
// Localized and English untitled words count for both profiles. A name ending in the extension,
// such as Untitled.flp, is a saved file, and empty or decoration-only titles are not untitled.
TEST(LooksUntitled, ProductOnlyAndUntitledWordsMeanNeverSaved) {
    const UntitledCase cases[] = {
        {&FL_STUDIO, "FL Studio 21", true},
        {&FL_STUDIO, "FL Studio Producer Edition 20.8.3", true},
        {&FL_STUDIO, "FL Studio 2024", true},
        {&FL_STUDIO, "FL Studio 21 Signature Bundle (trial)", true},
        {&FL_STUDIO, "FL Studio 21 All Plugins Edition *", true},
        {&FL_STUDIO, "FL Studio 21 - Ồ", true},
        {&FL_STUDIO, "Chưa đặt tên - FL Studio 21", true},
        {&FL_STUDIO, "New Project - FL Studio 21", true},
        {&FL_STUDIO, "FL Studio 9", false},
        {&FL_STUDIO, "FL Studio 12345", false},
        {&FL_STUDIO, "FL Studio 21 - My Song", false},
        {&FL_STUDIO, "Untitled.flp - FL Studio 21", false},
        {&FL_STUDIO, "", false},
        {&FL_STUDIO, "  *  ", false},
        {&ABLETON_LIVE, "Untitled* - Ableton Live 12 Suite", true},
        {&ABLETON_LIVE, "Không có tiêu đề - Ableton Live 12", true},
        {&ABLETON_LIVE, "Ableton Live 12 Suite", false},
        {&ABLETON_LIVE, "My Set - Ableton Live 12 Suite", false},
        {&ABLETON_LIVE, "Untitled.als - Ableton Live 12", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_untitled(daw_with_title(*c.profile, QString::fromUtf8(c.title))),
                  c.untitled)
            << c.title;
    }
}

// Passing the path of a project already known to be open outweighs the title: even a product-only
// title is then not untitled.
TEST(LooksUntitled, AKnownOpenProjectIsNeverUntitled) {
    EXPECT_FALSE(looks_untitled(daw_with_title(FL_STUDIO, QStringLiteral("FL Studio 21")),
                                fs::path("/music/Song.flp")));
}

// Only the last extension is removed, so Beat.v2.flp has stem Beat.v2 and does not match Beat.
// Full case folding lets ß match SS, which letter-by-letter lowering would not. An empty name
// never matches, and a prefix is not a match.
TEST(SameStem, ComparesTheNameWithoutItsLastExtensionByFullCaseFolding) {
    EXPECT_TRUE(_same_stem("/m/Beat.flp", QStringLiteral("beat")));
    EXPECT_TRUE(_same_stem("/m/STRASSE.flp", QStringLiteral("straße")));
    EXPECT_TRUE(_same_stem("/m/Beat.v2.flp", QStringLiteral("Beat.v2")));
    EXPECT_FALSE(_same_stem("/m/Beat.v2.flp", QStringLiteral("Beat")));
    EXPECT_FALSE(_same_stem("/m/Beat.flp", QString()));
    EXPECT_FALSE(_same_stem("/m/Beats.flp", QStringLiteral("Beat")));
}

// ---------------------------------------------------------------- walk

class Walk : public ::testing::Test {
  protected:
    TempDir tmp;
    // Declared after tmp, so it is initialized from a temporary folder that already exists.
    fs::path root = tmp / "root";

    // Gives paths relative to root in the walk's own order, with forward slashes from
    // generic_string, so expected lists read the same on every system. The default budget is far
    // above any file count used here.
    std::vector<std::string> walked(const QString& ext = QStringLiteral(".flp"),
                                    int budget = 1000) {
        std::vector<std::string> out;
        for (const fs::path& p : _iter_project_files(root, ext, budget))
            out.push_back(fs::relative(p, root).generic_string());
        return out;
    }
};

// Files of a folder come first: a.flp and z.flp take the first two places in either order, then
// each subfolder's whole subtree follows.
TEST_F(Walk, FilesOfAFolderComeBeforeItsSubfoldersWhichAreWalkedDepthFirst) {
    write_file(root / "sub1" / "deep" / "c.flp", "x");
    write_file(root / "sub1" / "b.flp", "x");
    write_file(root / "sub2" / "d.flp", "x");
    write_file(root / "sub2" / "deep" / "e.flp", "x");
    write_file(root / "a.flp", "x");
    write_file(root / "z.flp", "x");

    const auto got = walked();
    ASSERT_EQ(got.size(), 6u);
    // Compared as a set, because the walk keeps the file system's listing order, which need not be
    // alphabetical.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.begin() + 2),
              (std::set<std::string>{"a.flp", "z.flp"}));
    // Subfolders in the order the file system lists them, each one's whole
    // subtree in one run, its own files first.
    std::vector<std::string> listed;
    // The expected order is rebuilt from a live directory listing, so the test follows whatever
    // order this file system returns instead of assuming one.
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory()) listed.push_back(e.path().filename().string());
    ASSERT_EQ(listed.size(), 2u);
    std::vector<std::string> expected;
    for (const std::string& sub : listed) {
        // Each subfolder gives its own file first, then its deep folder's file: for sub1 that is
        // sub1/b.flp, then sub1/deep/c.flp.
        const std::string own = sub == "sub1" ? "b.flp" : "d.flp";
        const std::string deep = sub == "sub1" ? "deep/c.flp" : "deep/e.flp";
        expected.push_back(sub + "/" + own);
        expected.push_back(sub + "/" + deep);
    }
    EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()), expected);
}

// Matching is on how the name ends, with case ignored on both sides. d.flp.bak ends in .bak and a
// bare file named flp has no dot, so neither qualifies. The result is sorted because only
// membership is checked here.
TEST_F(Walk, OnlyNamesEndingWithTheExtensionQualifyInAnyLetterCase) {
    for (const char* name : {"a.flp", "B.FLP", "c.Flp", "d.flp.bak", "flp", "e.als", "f.txt"})
        write_file(root / name, "x");
    auto got = walked();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"B.FLP", "a.flp", "c.Flp"}));
    EXPECT_EQ(walked(QStringLiteral(".ALS")), std::vector<std::string>{"e.als"});
}

// A folder named like a backup store, in any letter case, is cut off with its whole subtree, even
// two levels down. A name with extra letters, such as the plural, is walked as usual.
TEST_F(Walk, BackupFoldersArePrunedAtAnyDepth) {
    write_file(root / "Zude Voro Backup" / "a.flp", "x");
    write_file(root / "_nolu_backups" / "b.flp", "x");
    write_file(root / "songs" / "ZUDE VORO BACKUP" / "deeper" / "c.flp", "x");
    write_file(root / "songs" / "Zude Voro Backups" / "d.flp", "x");
    write_file(root / "songs" / "e.flp", "x");
    auto got = walked();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"songs/Zude Voro Backups/d.flp", "songs/e.flp"}));
}

// None of three links is entered or reported: one to an outside folder, one looping back to root,
// and one to a folder whose name ends in .flp.
TEST_F(Walk, LinksToFoldersAreNotFollowed) {
    write_file(tmp / "elsewhere" / "outside.flp", "x");
    write_file(root / "inside.flp", "x");
    fs::create_directory_symlink(tmp / "elsewhere", root / "link");
    fs::create_directory_symlink(root, root / "loop");
    fs::create_directory_symlink(tmp / "elsewhere", root / "linked.flp");
    EXPECT_EQ(walked(), std::vector<std::string>{"inside.flp"});
    // A root that is itself a link is still walked.
    fs::create_directory_symlink(root, tmp / "root link");
    // The no-follow rule covers entries met during the walk; a starting path that is a link is
    // still listed, and results keep the link's spelling.
    EXPECT_EQ(_iter_project_files(tmp / "root link", QStringLiteral(".flp"), 10),
              std::vector<fs::path>{tmp / "root link" / "inside.flp"});
}

// Fifty text files use none of the budget; only .flp files are counted, and a budget of zero or
// below yields nothing at all.
TEST_F(Walk, TheBudgetCountsOnlyQualifyingFiles) {
    for (int i = 0; i < 50; ++i) write_file(root / ("note" + std::to_string(i) + ".txt"), "x");
    for (int i = 0; i < 5; ++i) write_file(root / "s" / ("p" + std::to_string(i) + ".flp"), "x");

    EXPECT_EQ(walked(QStringLiteral(".flp"), 5).size(), 5u);
    EXPECT_EQ(walked(QStringLiteral(".flp"), 3).size(), 3u);
    EXPECT_TRUE(walked(QStringLiteral(".flp"), 0).empty());
    EXPECT_TRUE(walked(QStringLiteral(".flp"), -1).empty());

    // The visitor overload returns the number produced. The visitor answers false on its second
    // call (seen becomes 2), and the walk stops with that file counted, so the result is 2.
    int seen = 0;
    const std::size_t produced =
        _iter_project_files(root, QStringLiteral(".flp"), 100, [&](const fs::path&) {
            return ++seen < 2;  // the visitor may stop the walk
        });
    EXPECT_EQ(produced, 2u);
}

// A folder with no permissions cannot be listed, and the walk moves past it instead of stopping.
// The superuser ignores permissions, so the test is skipped when run as root.
TEST_F(Walk, AFolderThatCannotBeListedIsSkipped) {
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are not modes on Windows";
#else
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from listing a folder";
#endif
    write_file(root / "locked" / "hidden.flp", "x");
    write_file(root / "open" / "seen.flp", "x");
    fs::permissions(root / "locked", fs::perms::none);
    const auto got = walked();
    // Permissions come back right after the walk, before any check, so the temporary folder can be
    // removed afterwards.
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_EQ(got, std::vector<std::string>{"open/seen.flp"});
}

TEST_F(Walk, AFolderThatVanishesBeforeItIsListedIsSkipped) {
    write_file(root / "a.flp", "x");
    write_file(root / "sub1" / "x.flp", "x");
    write_file(root / "sub2" / "y.flp", "x");
    std::vector<std::string> got;
    // The visitor deletes sub2 mid-walk; the walk later reaches a folder that no longer exists and
    // carries on with sub1 alone.
    _iter_project_files(root, QStringLiteral(".flp"), 100, [&](const fs::path& p) {
        got.push_back(fs::relative(p, root).generic_string());
        // The root's files come first, so both subfolders are still ahead.
        if (got.size() == 1) fs::remove_all(root / "sub2");
        return true;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"a.flp", "sub1/x.flp"}));
}

TEST_F(Walk, AMissingRootProducesNothing) {
    // A root that does not exist yields an empty result, not an exception.
    EXPECT_TRUE(_iter_project_files(tmp / "nope", QStringLiteral(".flp"), 10).empty());
}

// ---------------------------------------------------------------- roots

class Roots : public ::testing::Test {
  protected:
    TempDir tmp;
    ScopedDataRoot data{tmp.path()};
    // Clears the three OneDrive variables for every test, so only values a test sets itself are
    // seen.
    NoOneDrive no_onedrive;
    fs::path home = tmp / "home";

    // Creates the folder and any missing parents and returns it, so a root can be declared and
    // made in one line.
    fs::path dir(const fs::path& p) {
        fs::create_directories(p);
        return p;
    }
};

// Expected order: autosave, then the watched entries as given with blanks skipped, then the home
// folders. After those come the OneDrive folders, where Ableton comes before the FL folder, then
// only Music from the commercial folder, the one folder made there.
TEST_F(Roots, AreCollectedInOrderFromSettingsHomeAndOneDrive) {
    const fs::path autosave = dir(tmp / "autosave");
    const fs::path watched1 = dir(tmp / "w1");
    const fs::path watched2 = dir(tmp / "w2");
    const fs::path fl = dir(home / "Documents" / "Image-Line" / "FL Studio" / "Projects");
    const fs::path ableton = dir(home / "Documents" / "Ableton");
    const fs::path music = dir(home / "Music");
    const fs::path desktop = dir(home / "Desktop");
    const fs::path od = tmp / "od";
    const fs::path od_ableton = dir(od / "Documents" / "Ableton");
    const fs::path od_fl = dir(od / "Documents" / "Image-Line" / "FL Studio" / "Projects");
    const fs::path od_music = dir(od / "Music");
    const fs::path od_desktop = dir(od / "Desktop");
    const fs::path biz_music = dir(tmp / "biz" / "Music");
    ScopedEnv a("OneDrive", to_qstring(od));
    // A value of blanks only counts as unset, so no consumer roots are added.
    ScopedEnv b("OneDriveConsumer", QStringLiteral("   "));
    ScopedEnv c("OneDriveCommercial", to_qstring(tmp / "biz"));

    const auto roots = _candidate_roots(
        autosave, {to_qstring(watched1), QStringLiteral("  "), QString(), to_qstring(watched2)});
    EXPECT_EQ(roots,
              (std::vector<fs::path>{autosave, watched1, watched2, fl, ableton, music, desktop,
                                     od_ableton, od_fl, od_music, od_desktop, biz_music}));
}

// Dropped: a missing path, a plain file, and backup-store names in any case even with blanks
// around them. Also dropped are paths that reach autosave again through .. or a link; autosave
// keeps its first place, and Music is the only home folder made.
TEST_F(Roots, DropMissingFilesReservedAndRepeatedFolders) {
    const fs::path autosave = dir(tmp / "autosave");
    const fs::path music = dir(home / "Music");
    write_file(tmp / "afile", "x");
    dir(tmp / "x" / " zude voro backup ");
    dir(tmp / "x" / "_NOLU_BACKUPS");
    fs::create_directory_symlink(autosave, tmp / "alias");

    const auto roots = _candidate_roots(
        autosave,
        {to_qstring(tmp / "missing"), to_qstring(tmp / "afile"),
         to_qstring(tmp / "x" / " zude voro backup "), to_qstring(tmp / "x" / "_NOLU_BACKUPS"),
         to_qstring(tmp / "x" / ".." / "autosave"), to_qstring(tmp / "alias")});
    EXPECT_EQ(roots, (std::vector<fs::path>{autosave, music}));
}

TEST_F(Roots, TheEnvironmentIsReadAtEachCall) {
    // A business OneDrive folder is named after the company, often in
    // Vietnamese; the name must reach the search whole.
    const fs::path od = tmp.path() / to_path(QStringLiteral("OneDrive - Công ty Âm nhạc Đà Nẵng"));
    const fs::path od_music = dir(od / "Music");
    // With no autosave, no watched folders and no OneDrive variable, nothing under home exists
    // here, so the list is empty.
    EXPECT_TRUE(_candidate_roots(std::nullopt, {}).empty());
    ScopedEnv a("OneDrive", to_qstring(od));
    // The same call now sees the variable, so the roots are not cached between calls.
    EXPECT_EQ(_candidate_roots(std::nullopt, {}), std::vector<fs::path>{od_music});
}

// ---------------------------------------------------------------- searches

class Search : public Roots {
  protected:
    // root1 is passed as the autosave folder and root2 as the only watched folder, so root1 is
    // searched first.
    fs::path root1 = dir(tmp / "root1");
    fs::path root2 = dir(tmp / "root2");
    QStringList watched{to_qstring(root2)};
};

TEST_F(Search, ByTitleAnswersTheNewestNonEmptyFileOfThatName) {
    project(root1 / "old" / "My Song.flp", T0 - 100);
    const fs::path newest = project(root2 / "b" / "MY SONG.flp", T0 - 10);
    project(root1 / "empty" / "My Song.flp", T0, "");              // empty
    project(root1 / "Zude Voro Backup" / "My Song.flp", T0 + 50);  // backup copy
    project(root1 / "other" / "Other Song.flp", T0 + 50);          // other name
    project(root1 / "als" / "My Song.als", T0 + 50);               // other DAW

    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"),
                                    QStringLiteral("My Song.flp - FL Studio 21"), root1, watched),
              newest);
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), QStringLiteral("FL Studio 21"), root1,
                                    watched),
              std::nullopt);
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"),
                                    QStringLiteral("Nothing.flp - FL Studio 21"), root1, watched),
              std::nullopt);
}

// Ties keep the first file found, and root1 is walked before root2, so root1's copy wins; a title
// with no product part still names the file.
TEST_F(Search, ByTitleTakesTheFirstFoundOnEqualTimes) {
    const fs::path first = project(root1 / "Beat.flp", T0);
    project(root2 / "Beat.flp", T0);
    EXPECT_EQ(
        find_project_by_title(QStringLiteral(".flp"), QStringLiteral("Beat.flp"), root1, watched),
        first);
}

TEST_F(Search, TheBudgetIsSharedByAllRootsAndLaterRootsAreSkippedWhenItIsUsedUp) {
    for (int i = 0; i < 4; ++i) project(root1 / ("filler" + std::to_string(i) + ".flp"));
    const fs::path target = project(root2 / "Beat.flp");
    const QString title = QStringLiteral("Beat.flp - FL Studio 21");
    // Four fillers in root1 use a budget of 4 in full, so root2 is never reached; with 5, the
    // fifth count reaches Beat.flp. find_recent_project shares the rule.
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), title, root1, watched, 4),
              std::nullopt);
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), title, root1, watched, 5), target);
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), title, root1, watched, T0, 4),
              std::nullopt);
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), title, root1, watched, T0, 5), target);
}

TEST_F(Search, AFolderReachedTwiceIsWalkedOnce) {
    for (int i = 0; i < 3; ++i) project(root1 / ("filler" + std::to_string(i) + ".flp"));
    const fs::path target = project(root2 / "Beat.flp");
    // root1 is reached three ways: as autosave, as a watched path, and with a trailing separator.
    // Walked once, its three fillers leave the fourth count of budget 4 for Beat.flp.
    const QStringList twice{to_qstring(root1), to_qstring(tmp / "root1" / ""), to_qstring(root2)};
    EXPECT_EQ(
        find_project_by_title(QStringLiteral(".flp"), QStringLiteral("Beat.flp"), root1, twice, 4),
        target);
}

TEST_F(Search, DeepFoldersAndRootsWrittenWithATrailingSeparatorAreSearched) {
    // More than the 260 characters Windows once allowed in a path, in
    // Vietnamese folder names; written through the file-system layer, which
    // reaches such paths whatever the test program's manifest says.
    fs::path deep = root2;
    while (deep.native().size() < 300) deep /= to_path(QStringLiteral("Thư mục dự án của tôi"));
    // Both calls give a result that is false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(fsys::create_folders(deep));
    const fs::path song = deep / to_path(QStringLiteral("Bài hát sâu.flp"));
    ASSERT_FALSE(fsys::write_file_replacing(song, deep / "song.tmp", "data", false));

    // A watched root as a user may type it: with a separator at its end.
    const QString typed = to_qstring(root2) + QDir::separator();
    const auto roots = _candidate_roots(std::nullopt, {typed});
    ASSERT_EQ(roots.size(), 1u);
    // Compared after normalizing, so the stored root passes whether or not it keeps the trailing
    // separator.
    EXPECT_EQ(normalized_path(roots[0]), normalized_path(root2));

    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"),
                                    QStringLiteral("Bài hát sâu.flp - FL Studio 21"), std::nullopt,
                                    {typed}),
              song);
    EXPECT_TRUE(is_valid_project_path(song, QStringLiteral(".flp")));
    EXPECT_FALSE(is_valid_project_path(deep / "Missing.flp", QStringLiteral(".flp")));
}

// 6000 empty .flp files in twelve folders of 500 fill root1; empty files never match but still
// count, so the default budget runs out before root2. With one removed, Beat.flp becomes the
// 6000th count and is found.
TEST_F(Search, TheDefaultTitleBudgetStopsAfterSixThousandProjectFiles) {
    for (int i = 0; i < 6000; ++i)
        write_file(root1 / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i) + ".flp"),
                   "");
    const fs::path target = project(root2 / "Beat.flp");
    const QString title = QStringLiteral("Beat.flp - FL Studio 21");
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), title, root1, watched), std::nullopt);
    fs::remove(root1 / "d0" / "f0.flp");
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), title, root1, watched), target);
}

// 5000 files in ten folders use up the recent search's default budget exactly, while the title
// search's larger default still reaches root2.
TEST_F(Search, TheDefaultRecentBudgetStopsAfterFiveThousandProjectFiles) {
    for (int i = 0; i < 5000; ++i)
        write_file(root1 / ("d" + std::to_string(i / 500)) / ("f" + std::to_string(i) + ".flp"),
                   "");
    const fs::path target = project(root2 / "Beat.flp");
    const QString title = QStringLiteral("Beat.flp - FL Studio 21");
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), title, root1, watched, T0), std::nullopt);
    // The title search has more to spend and still reaches the later root.
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), title, root1, watched), target);
    fs::remove(root1 / "d0" / "f0.flp");
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), title, root1, watched, T0), target);
}

// The root lies inside a backup-store folder, so both searches refuse it as a root, even though
// nothing below it would be pruned.
TEST_F(Search, ARootInsideTheBackupStoreIsNeverSearched) {
    const fs::path inside = dir(tmp / "store" / "Zude Voro Backup" / "FL Studio");
    project(inside / "Beat.flp");
    EXPECT_EQ(find_project_by_title(QStringLiteral(".flp"), QStringLiteral("Beat.flp"),
                                    std::nullopt, {to_qstring(inside)}),
              std::nullopt);
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), QStringLiteral("Beat.flp"), std::nullopt,
                                  {to_qstring(inside)}, T0),
              std::nullopt);
}

// A file counts as recent down to three seconds before the earliest time: T0-2 qualifies, T0-4
// does not. With a product-only title any name qualifies. Named Four.flp, the only match is too
// old. With earliest T0+10, Two.flp misses by 12 seconds.
TEST_F(Search, RecentAllowsThreeSecondsOfSlackBeforeTheEarliestTime) {
    const fs::path two_before = project(root1 / "a" / "Two.flp", T0 - 2);
    project(root1 / "b" / "Four.flp", T0 - 4);
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), QStringLiteral("FL Studio 21"), root1,
                                  watched, T0),
              two_before);
    EXPECT_EQ(
        find_recent_project(QStringLiteral(".flp"), QStringLiteral("Four.flp"), root1, watched, T0),
        std::nullopt);
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), QStringLiteral("FL Studio 21"), root1,
                                  watched, T0 + 10),
              std::nullopt);
}

// With a name in the title, only that name is taken and the newest copy wins (root2 at T0+5 over
// root1 at T0+1), even though Other.flp is newer. A name with no match gives nullopt rather than
// any other recent file.
TEST_F(Search, RecentWithATitleOnlyAnswersThatNameAndNeverFallsBack) {
    project(root1 / "Other.flp", T0 + 30);
    project(root1 / "x" / "Beat.flp", T0 + 1);
    const fs::path newer = project(root2 / "Beat.flp", T0 + 5);
    EXPECT_EQ(
        find_recent_project(QStringLiteral(".flp"), QStringLiteral("Beat.flp"), root1, watched, T0),
        newer);
    EXPECT_EQ(
        find_recent_project(QStringLiteral(".flp"), QStringLiteral("Gone.flp"), root1, watched, T0),
        std::nullopt);
    // Untitled: the newest recent file of any name, even an empty one.
    project(root2 / "Fresh.flp", T0 + 60, "");
    EXPECT_EQ(find_recent_project(QStringLiteral(".flp"), QStringLiteral("FL Studio 21"), root1,
                                  watched, T0),
              root2 / "Fresh.flp");
}

// ---------------------------------------------------------------- validity

TEST(IsValidProjectPath, AcceptsOnlyExistingNonEmptyProjectFilesOutsideTheStore) {
    TempDir tmp;
    write_file(tmp / "Song.flp", "x");
    write_file(tmp / "Loud.FLP", "x");
    write_file(tmp / "Empty.flp", "");
    write_file(tmp / "Song.als", "x");
    write_file(tmp / "zude voro backup" / "Song.flp", "x");
    write_file(tmp / "a" / "_NOLU_BACKUPS" / "b" / "Song.flp", "x");
    // A folder whose name ends in .flp must still be rejected.
    fs::create_directories(tmp / "Folder.flp");

    struct Case {
        std::optional<fs::path> path;
        bool valid;
    };
    // Valid only for an existing, non-empty regular file whose extension matches in any case, with
    // no backup-store folder anywhere in its path; an absent path is invalid.
    const Case cases[] = {
        {tmp / "Song.flp", true},
        {tmp / "Loud.FLP", true},
        {std::nullopt, false},
        {tmp / "Empty.flp", false},
        {tmp / "Song.als", false},
        {tmp / "Missing.flp", false},
        {tmp / "Folder.flp", false},
        {tmp / "zude voro backup" / "Song.flp", false},
        {tmp / "a" / "_NOLU_BACKUPS" / "b" / "Song.flp", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_valid_project_path(c.path, QStringLiteral(".flp")), c.valid)
            << (c.path ? c.path->string() : "(absent)");
}

}  // namespace
}  // namespace nolu
