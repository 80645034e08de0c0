// Vietnamese letters, emoji and a store deeper than Windows' old 260
// characters, through a version copy, its sidecar, the listing and a
// restore. Runs on both builds: on Windows every one of these paths is wide
// text and the deep ones need the long-path form.

#include <gtest/gtest.h>

#include <QDateTime>

#include "backup/backup.h"
#include "path_safety.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(BackupUnicodeNames, VietnameseEmojiAndLongPathsThroughCopyListingAndRestore) {
    TempDir tmp;
    fs::path root = tmp.path() / to_path(QStringLiteral("Nhạc của tôi 🎶"));
    while (to_qstring(root).size() < 220)
        root /= to_path(QStringLiteral("thư mục lưu trữ đặc biệt"));
    const QString name = QStringLiteral("Bài hát mới 🎹 — bản hoà âm");
    const fs::path project =
        tmp.path() / to_path(QStringLiteral("Dự án")) / to_path(name + QStringLiteral(".flp"));
    write_file(project, "giai điệu 1");

    const QDateTime when(QDate(2024, 5, 1), QTime(13, 45, 10), Qt::LocalTime);
    const BackupResult r =
        create_version_backup(project, root, QStringLiteral("FL Studio"), 30, when);
    ASSERT_TRUE(r.copied) << to_utf8(r.reason) << ": " << to_utf8(r.message);
    EXPECT_EQ(to_qstring(r.destination.filename()),
              name + QStringLiteral("_2024-05-01_13-45-10.flp"));
    EXPECT_GT(to_qstring(r.destination).size(), 300);
    EXPECT_EQ(sha256(r.destination), sha256(project));

    const Json meta = read_backup_metadata(r.destination);
    ASSERT_TRUE(meta.contains("source"));
    const QString source = from_utf8(meta["source"].get<std::string>());
    EXPECT_TRUE(same_path(to_path(source), project)) << to_utf8(source);
    EXPECT_TRUE(source.endsWith(name + QStringLiteral(".flp")));
    EXPECT_EQ(list_project_backups(root, project), std::vector<fs::path>{r.destination});

    // Unchanged content is recognised by its hash through the long path.
    EXPECT_EQ(create_version_backup(project, root, QStringLiteral("FL Studio"), 30, when).reason,
              "unchanged");

    write_file(project, "giai điệu 2");
    const RestoreResult restored = restore_backup_with_details(r.destination, project);
    EXPECT_EQ(read_file(project), "giai điệu 1");
    ASSERT_TRUE(restored.before_restore.has_value());
    EXPECT_TRUE(to_qstring(restored.before_restore->filename())
                    .startsWith(name + QStringLiteral("_before_restore_")));
    write_file(tmp / "reference", "giai điệu 2");
    EXPECT_EQ(sha256(*restored.before_restore), sha256(tmp / "reference"));
}

// A name the system refuses (too long everywhere; a device name or a
// character Windows does not allow there) ends in a clear failure: nothing
// is written under another name, nothing is left behind, and no search for
// a free name goes on for ever.
TEST(BackupUnicodeNames, NamesTheSystemRefusesEndInAClearFailure) {
    TempDir tmp;
    const fs::path root = tmp / "Music";
    // The project's own name fits; its copy's name, with the time stamp, does not.
    const fs::path project = tmp / "Projects" / (std::string(232, 'x') + ".flp");
    write_file(project, "beat");
    const BackupResult r = create_version_backup(project, root, QStringLiteral("FL Studio"), 30);
    EXPECT_FALSE(r.copied);
    EXPECT_EQ(r.reason, "copy_failed") << to_utf8(r.message);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("Không thể tạo bản sao: ")))
        << to_utf8(r.message);
    EXPECT_EQ(read_file(project), "beat");

    const fs::path ok = tmp / "Projects" / "Beat.flp";
    write_file(ok, "beat");
    const BackupResult made = create_version_backup(ok, root, QStringLiteral("FL Studio"), 30);
    ASSERT_TRUE(made.copied);
    std::vector<std::string> refused{std::string(300, 'y') + ".flp"};
#ifdef _WIN32
    for (const char* name : {"CON.flp", "nul.flp", "Com1.flp", "mix:v2.flp"})
        refused.push_back(name);
#endif
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        const fs::path destination = tmp / "Restored" / name;
        EXPECT_THROW(restore_backup(made.destination, destination), RestoreError);
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(tmp / "Restored", ec) || ec);
    }
    EXPECT_EQ(read_file(made.destination), "beat");
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tmp.path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string leftover = to_utf8(to_qstring(it->path().filename()));
        EXPECT_FALSE(leftover.ends_with(".partial") || leftover.ends_with(".tmp") ||
                     leftover.ends_with(".restore_partial"))
            << leftover;
    }
}

}  // namespace
}  // namespace nolu::backup
