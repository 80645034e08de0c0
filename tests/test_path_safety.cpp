// Path comparison, project identity and the backup folder names.
#include <gtest/gtest.h>

#include "path_safety.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;

TEST(WindowsFlavour, NormalisesLikeTheSystem) {
    struct Case {
        const char* in;
        const char* cwd;
        const char* out;
    };
    const Case cases[] = {
        {"C:/Music/Beat.flp", "C:\\", "c:\\music\\beat.flp"},
        {"c:\\music\\sub\\..\\BEAT.FLP", "C:\\", "c:\\music\\beat.flp"},
        {"C:\\Music\\\\.\\Beat.flp", "C:\\", "c:\\music\\beat.flp"},
        {"C:\\Music\\", "C:\\", "c:\\music"},
        {"C:\\..\\..\\x", "C:\\", "c:\\x"},
        {"Songs\\a.als", "D:\\Work", "d:\\work\\songs\\a.als"},
        {"..\\a.als", "D:\\Work\\Sub", "d:\\work\\a.als"},
        {"\\Songs\\a.als", "D:\\Work", "d:\\songs\\a.als"},
        {"C:", "C:\\Work", "c:\\work"},
        {"\\\\Server\\Share\\Nhạc\\Bài.FLP", "C:\\", "\\\\server\\share\\nhạc\\bài.flp"},
        {"\\\\?\\C:\\Music\\A.flp", "C:\\", "c:\\music\\a.flp"},
        {"\\\\?\\UNC\\srv\\sh\\A.flp", "C:\\", "\\\\srv\\sh\\a.flp"},
        {"C:\\ĐÀN\\Ước.flp", "C:\\", "c:\\đàn\\ước.flp"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_windows_path_text(QString::fromUtf8(c.in), QString::fromUtf8(c.cwd)),
                  QString::fromUtf8(c.out))
            << c.in;
}

TEST(WindowsFlavour, WithinComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* parent;
        bool within;
    };
    const Case cases[] = {
        {"c:\\music\\songs", "c:\\music\\songs", true},
        {"c:\\music\\songs\\a.flp", "c:\\music\\songs", true},
        {"c:\\music\\songs2\\a.flp", "c:\\music\\songs", false},
        {"c:\\music", "c:\\music\\songs", false},
        {"d:\\music\\songs", "c:\\music", false},
        {"c:\\anything", "c:\\", true},
        {"\\\\srv\\share\\x", "\\\\srv\\share", true},
        {"\\\\srv\\share2\\x", "\\\\srv\\share", false},
        {"", "c:\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_within_normalized(c.path, c.parent, PathFlavour::Windows), c.within)
            << c.path << " in " << c.parent;
}

TEST(WindowsFlavour, SameFileSameIdentity) {
    const QString a = normalize_windows_path_text("C:/Music/Beat.flp", "C:\\");
    const QString b = normalize_windows_path_text("c:/music/sub/../BEAT.FLP", "C:\\");
    const QString other = normalize_windows_path_text("C:/Other/Beat.flp", "C:\\");
    EXPECT_EQ(a, b);
    EXPECT_EQ(identity_of_normalized(a), identity_of_normalized(b));
    EXPECT_NE(identity_of_normalized(a), identity_of_normalized(other));
}

TEST(Identity, IsAStoredFormat) {
    // These values are written into every backup sidecar and name folders of
    // the store; they must never change.
    EXPECT_EQ(identity_of_normalized("c:\\music\\beat.flp"), "DAFDFA7E81");
    EXPECT_EQ(identity_of_normalized("/home/u/Music/Beat.flp"), "117E4739A8");
    EXPECT_EQ(identity_of_normalized(QString::fromUtf8("c:\\music\\bài hát.flp")), "53896826D1");
    // An unpaired surrogate cannot be encoded and is dropped.
    QString broken = "c:\\music\\beat.flp";
    broken.insert(3, QChar(0xD800));
    EXPECT_EQ(identity_of_normalized(broken), "DAFDFA7E81");
}

TEST(NativePaths, NormalisedFormResolvesLinksAndDots) {
    test::TempDir tmp;
    fs::create_directories(tmp / "real/Songs");
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    const fs::path via_link = tmp / "link/Songs/../Songs/Beat.flp";  // file need not exist
    EXPECT_EQ(normalized_path(via_link),
              to_qstring(fs::canonical(tmp.path()) / "real/Songs/Beat.flp"));
    EXPECT_TRUE(same_path(via_link, tmp / "real/Songs/Beat.flp"));
    EXPECT_EQ(project_identity(via_link), project_identity(tmp / "real/Songs/Beat.flp"));
    EXPECT_NE(project_identity(tmp / "real/Songs/Beat.flp"),
              project_identity(tmp / "real/Beat.flp"));
    // Case stays significant off Windows.
    EXPECT_FALSE(same_path(tmp / "real/songs", tmp / "real/Songs"));
    EXPECT_EQ(normalized_path(tmp / "real/Songs/"), normalized_path(tmp / "real/Songs"));
}

TEST(NativePaths, LinkLoopFallsBackToTheLexicalForm) {
    test::TempDir tmp;
    fs::create_symlink(tmp / "b", tmp / "a");
    fs::create_symlink(tmp / "a", tmp / "b");
    const QString n = normalized_path(tmp / "a/x/../y");
    EXPECT_TRUE(n.endsWith("/a/y")) << n.toStdString();
}

// The resolved form is the key of the runtime state and the "source" of a
// sidecar; the normalised form compares paths. Both read a path the same
// way, with real links: ".." after a link as the system reads it, a trailing
// separator goes, a missing tail stays, a loop keeps the lexical form.
TEST(NativePaths, ResolvedAndNormalisedFormsAgreeOnRealLinks) {
    test::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "deep/real/Songs");
    test::write_file(base / "deep/real/Songs/Beat.flp", "x");
    fs::create_directory_symlink(base / "deep/real", base / "link");
    fs::create_symlink(base / "deep/real/Songs/Beat.flp", base / "beat-link.flp");
    fs::create_symlink(base / "loop2", base / "loop1");
    fs::create_symlink(base / "loop1", base / "loop2");
    struct Case {
        const char* what;
        fs::path given;
        fs::path resolved;
    };
    const Case cases[] = {
        {"plain file", base / "deep/real/Songs/Beat.flp", base / "deep/real/Songs/Beat.flp"},
        {"through a link folder", base / "link/Songs/Beat.flp", base / "deep/real/Songs/Beat.flp"},
        {"a linked file", base / "beat-link.flp", base / "deep/real/Songs/Beat.flp"},
        // As the kernel reads it: the link target's parent, the folder that
        // is really opened (Windows folds it lexically; so does its system).
        {"link folder then ..", base / "link/..", base / "deep"},
        {"link folder then .. then a name", base / "link/../real/Songs/Beat.flp",
         base / "deep/real/Songs/Beat.flp"},
        {"dots and doubled separators", base / "deep/./real//Songs/Beat.flp",
         base / "deep/real/Songs/Beat.flp"},
        {"folder with a trailing separator", base / "deep/real/Songs/", base / "deep/real/Songs"},
        {"link folder with a trailing separator", base / "link/", base / "deep/real"},
        {"missing tail behind a link", base / "link/New/Untitled.flp",
         base / "deep/real/New/Untitled.flp"},
        {"missing folder with a trailing separator", base / "link/New/", base / "deep/real/New"},
        {"missing tail with ..", base / "link/New/../Untitled.flp",
         base / "deep/real/Untitled.flp"},
        {"loop of links", base / "loop1/x/../Beat.flp", base / "loop1/Beat.flp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString resolved = resolved_project_path(c.given);
        EXPECT_EQ(resolved, to_qstring(c.resolved));
        EXPECT_EQ(normalized_path(c.given), normalized_path(c.resolved));
        // A stored key means the same project when read back.
        EXPECT_EQ(resolved_project_path(to_path(resolved)), resolved);
        EXPECT_EQ(normalized_path(to_path(resolved)), normalized_path(c.given));
        EXPECT_EQ(project_identity(to_path(resolved)), project_identity(c.given));
    }
}

TEST(NativePaths, RelativePathsResolveAgainstTheCurrentFolder) {
    test::TempDir tmp;
    const fs::path base = fs::canonical(tmp.path());
    fs::create_directories(base / "real");
    fs::create_directory_symlink(base / "real", base / "link");
    const fs::path before = fs::current_path();
    fs::current_path(base / "link");
    const QString resolved = resolved_project_path("Beat.flp");
    const QString up = resolved_project_path("../link/Beat.flp");
    fs::current_path(before);
    // The current folder is already the link's target as the system reports it.
    EXPECT_EQ(resolved, to_qstring(base / "real/Beat.flp"));
    EXPECT_EQ(up, to_qstring(base / "real/Beat.flp"));
}

TEST(NativePaths, SamePathWithAbsentSides) {
    EXPECT_TRUE(same_path(std::nullopt, std::nullopt));
    EXPECT_FALSE(same_path(fs::path("/x"), std::nullopt));
    EXPECT_FALSE(same_path(std::nullopt, fs::path("/x")));
}

TEST(NativePaths, WithinUsesComponentsAndLinks) {
    test::TempDir tmp;
    fs::create_directories(tmp / "Songs/a");
    fs::create_directories(tmp / "Songs2");
    fs::create_directory_symlink(tmp / "Songs", tmp / "alias");
    EXPECT_TRUE(is_within(tmp / "Songs", tmp / "Songs"));
    EXPECT_TRUE(is_within(tmp / "Songs/a/b.flp", tmp / "Songs"));
    EXPECT_TRUE(is_within(tmp / "alias/a/b.flp", tmp / "Songs"));
    EXPECT_FALSE(is_within(tmp / "Songs2/b.flp", tmp / "Songs"));
    EXPECT_FALSE(is_within(tmp / "Songs", tmp / "Songs/a"));
}

TEST(BackupFolders, ReservedNames) {
    struct Case {
        const char* path;
        bool reserved;
    };
    const Case cases[] = {
        {"/x/Zude Voro Backup", true},
        {"/x/  zUDE voro BACKUP  ", true},
        {"/x/_nolu_backups", true},
        {"/x/Zude Voro Backup/", true},
        {"/x/Zude Voro Backups", false},
        {"/x/Songs", false},
        {"/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_reserved_backup_folder(c.path), c.reserved) << c.path;
    // Full case folding: "ß" folds to "ss" on both sides.
    EXPECT_EQ(casefold(QString::fromUtf8("STRAßE")), casefold("strasse"));
}

TEST(BackupFolders, ManagedPathsIncludeTheLegacyFolder) {
    test::TempDir tmp;
    const fs::path root = tmp / "Autosave";
    EXPECT_TRUE(is_managed_backup_path(root / "Zude Voro Backup/FL Studio/x.flp", root));
    EXPECT_TRUE(is_managed_backup_path(root / "_NOLU_BACKUPS/deep/er/x.flp", root));
    EXPECT_FALSE(is_managed_backup_path(root / "FL Studio/x.flp", root));
    EXPECT_FALSE(is_managed_backup_path(root / "Zude Voro Backups/x.flp", root));
}

}  // namespace
}  // namespace nolu

namespace nolu {
namespace {

// The folder-name constants are shared by every thread. Reading one must
// leave it untouched: asking a literal for NUL-terminated UTF-16 makes Qt
// reallocate it in place, which two save workers would then do at once.
TEST(SharedNames, ReadingAConstantNameLeavesItsTextInPlace) {
    const QChar* before = BACKUP_FOLDER_NAME.constData();
    EXPECT_EQ(casefold(BACKUP_FOLDER_NAME), QStringLiteral("zude voro backup"));
    EXPECT_TRUE(is_reserved_backup_name(BACKUP_FOLDER_NAME));
    EXPECT_FALSE(to_path(LEGACY_BACKUP_FOLDER_NAME).empty());
    EXPECT_EQ(to_qstring(to_path(BACKUP_FOLDER_NAME)), BACKUP_FOLDER_NAME);
    EXPECT_EQ(BACKUP_FOLDER_NAME.constData(), before);
}

}  // namespace
}  // namespace nolu
