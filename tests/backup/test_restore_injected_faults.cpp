// Every file-system call that a restore makes fails in turn, once and for
// good, on every system: the destination holds its own bytes or the restored
// ones, whole, the copy is untouched and no temporary file is left.

#include <gtest/gtest.h>

#include <QDateTime>
#include <set>
#include <string>

#include "backup/backup.h"
#include "backup/injected_faults_support.h"
#include "file_system.h"
#include "path_safety.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using fsys::testing::FaultPlan;
using fsys::testing::Op;
using fsys::testing::ScopedFault;
using test::read_file;
using test::TempDir;
using test::write_file;

using fault_loops::at;
using fault_loops::err;
using fault_loops::expect_whole_copies;
using fault_loops::kOps;
using fault_loops::leftovers;

TEST(RestoreInjectedFaults, EveryFailingCallOfARestoreLeavesTheDestinationWhole) {
    const std::string current(3000, 'c');
    const std::string old_version(2000, 'o');
    int failed_calls = 0;
    for (const Op op : kOps) {
        for (const bool persistent : {false, true}) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call "
                                                  << nth << (persistent ? " persistent" : ""));
                TempDir tmp;
                const fs::path root = tmp / "Music";
                const fs::path project = tmp / "Projects" / "Beat.flp";
                write_file(project, old_version);
                const BackupResult made =
                    create_version_backup(project, root, "FL Studio", 30, at(13, 0, 0));
                ASSERT_TRUE(made.copied);
                write_file(project, current);

                bool failed = false;
                bool fired = false;
                {
                    ScopedFault injected(
                        FaultPlan{op, nth, err(std::errc::no_space_on_device), persistent});
                    try {
                        restore_backup(made.destination, project);
                    } catch (const RestoreError& e) {
                        failed = true;
                        EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
                    }
                    fired = fsys::testing::fired();
                }
                const std::string now = read_file(project);
                EXPECT_TRUE(now == current || now == old_version);
                if (!failed) {
                    EXPECT_EQ(now, old_version);
                }
                EXPECT_EQ(read_file(made.destination), old_version);
                EXPECT_EQ(leftovers(tmp.path()), std::vector<fs::path>{});
                expect_whole_copies(root, {old_version, current});
                if (failed) ++failed_calls;
                if (!fired) break;
            }
        }
    }
    EXPECT_GT(failed_calls, 0);
}

// A safety copy takes its name only with its sidecar flushed beside it, as
// every copy of the store does: each flush and each rename of a restore
// over a project fails in turn, and a safety copy that stands afterwards
// always has the sidecar that names its project and keeps it pinned.
TEST(RestoreInjectedFaults, ASafetyCopyNeverStandsWithoutItsSidecar) {
    int safety_copies_seen = 0;
    for (const Op op : {Op::sync, Op::rename, Op::write, Op::close}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << nth);
            TempDir tmp;
            const fs::path root = tmp / "Music";
            const fs::path project = tmp / "Projects" / "Beat.flp";
            write_file(project, "old version");
            const BackupResult made =
                create_version_backup(project, root, "FL Studio", 30, at(13, 0, 0));
            ASSERT_TRUE(made.copied);
            write_file(project, "current work");

            bool fired = false;
            {
                ScopedFault injected(FaultPlan{op, nth, err(std::errc::io_error), false});
                try {
                    restore_backup(made.destination, project);
                } catch (const RestoreError&) {
                }
                fired = fsys::testing::fired();
            }
            for (const fs::path& copy : list_backups(root)) {
                if (copy == made.destination) continue;
                ++safety_copies_seen;
                const Json meta = read_backup_metadata(copy);
                EXPECT_EQ(meta.value("source", std::string()),
                          to_utf8(resolved_project_path(project)))
                    << to_utf8(to_qstring(copy));
                EXPECT_EQ(meta.value("safety_copy", false), true);
                EXPECT_EQ(meta.value("pinned", false), true);
                EXPECT_EQ(read_file(copy), "current work");
            }
            if (!fired) break;
        }
    }
    EXPECT_GT(safety_copies_seen, 0);
}

}  // namespace
}  // namespace nolu::backup
