// A copy's sidecar that is a pipe or endless (a link to /dev/zero) reads as
// no sidecar at once: listing, pruning and the total-limit cleanup go on.
// A pipe used to block a save worker for ever in the pruning after a copy.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include "backup/backup.h"
#include "support/child_watchdog.h"
#include "support/temp_dir.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::write_file;

QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2024, 5, 1), QTime(h, m, s), Qt::LocalTime);
}

TEST(SidecarReads, APipeOrAnEndlessSidecarIsNoSidecarAndNothingWaits) {
    const test::TempDir tmp;
    struct Case {
        const char* name;
        bool pipe;
    };
    for (const Case& c : {Case{"pipe", true}, Case{"link to /dev/zero", false}}) {
        const fs::path root = tmp / c.name / "Music";
        const fs::path project = tmp / c.name / "Projects" / "Beat.flp";
        write_file(project, "v1");
        const BackupResult first =
            create_version_backup(project, root, QStringLiteral("FL Studio"), 30, at(13, 0, 0));
        ASSERT_TRUE(first.copied) << first.reason.toStdString();
        const fs::path sidecar = backup_metadata_path(first.destination);
        fs::remove(sidecar);
        if (c.pipe)
            ASSERT_EQ(::mkfifo(sidecar.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", sidecar);

        const test::ChildOutcome outcome = test::run_in_child([&] {
            if (!read_backup_metadata(first.destination).empty()) return false;
            if (_protected_backup(first.destination)) return false;
            // The copy's source is unknown without its sidecar.
            if (!list_project_backups(root, project).empty()) return false;
            if (list_backups(root) != std::vector<fs::path>{first.destination}) return false;
            // A new copy prunes the project's older ones, reading their sidecars.
            write_file(project, "v2");
            const BackupResult second =
                create_version_backup(project, root, QStringLiteral("FL Studio"), 1, at(13, 5, 0));
            if (!second.copied) return false;
            (void)cleanup_to_total_limit(root, 1, second.destination);
            return true;
        });
        EXPECT_TRUE(outcome) << c.name << ": " << outcome.what;
    }
}

}  // namespace
}  // namespace nolu::backup

#endif
