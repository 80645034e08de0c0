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
