// Every file-system call that a version copy and a restore make fails in
// turn, once and for good, on every system: the project is never changed
// (or, for a restore, holds its own bytes or the restored ones, whole), no
// temporary file is left, and the result names the fault the way the user
// is told about it.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <QDateTime>
#include <set>
#include <string>

#include "backup/backup.h"
#include "backup/injected_faults_support.h"
#include "file_system.h"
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

TEST(BackupInjectedFaults, EveryFailingCallOfAVersionCopyLosesNothing) {
    const std::string v1(3000, '1');
    const std::string v2(3005, '2');
    struct Fault {
        std::error_code error;
        bool persistent;
        std::set<QString> reasons;
    };
    const std::vector<Fault> faults{
        {err(std::errc::no_space_on_device),
         false,
         {"insufficient_space", "backup_root_unavailable"}},
        {err(std::errc::permission_denied),
         false,
         {"permission_denied", "backup_root_unavailable", "insufficient_space"}},
        {err(std::errc::io_error),
         true,
         {"copy_failed", "backup_root_unavailable", "insufficient_space"}},
    };
    int failed_calls = 0;
    for (const Op op : kOps) {
        for (const Fault& fault : faults) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(::testing::Message()
                             << "op " << static_cast<int>(op) << " call " << nth << " "
                             << fault.error.message() << (fault.persistent ? " persistent" : ""));
                TempDir tmp;
                const fs::path root = tmp / "Music";
                const fs::path project = tmp / "Projects" / "Beat.flp";
                write_file(project, v1);
                ASSERT_TRUE(
                    create_version_backup(project, root, "FL Studio", 1, at(13, 0, 0)).copied);
                write_file(project, v2);

                BackupResult r;
                bool fired = false;
                {
                    ScopedFault injected(FaultPlan{op, nth, fault.error, fault.persistent});
                    r = create_version_backup(project, root, "FL Studio", 1, at(13, 45, 10));
                    fired = fsys::testing::fired();
                }
                EXPECT_EQ(read_file(project), v2);
                for (const fs::path& left : leftovers(tmp.path()))
                    ADD_FAILURE() << "left: " << to_utf8(to_qstring(left));
                expect_whole_copies(root, {v1, v2});
                if (r.copied) {
                    EXPECT_EQ(r.reason, "copied");
                    EXPECT_EQ(read_file(r.destination), v2);
                } else {
                    ++failed_calls;
                    // Whatever keeps the project's backup folder from being
                    // made is told as missing rights.
                    const bool folder_refused =
                        r.reason == "permission_denied" &&
                        r.message.startsWith(QStringLiteral("Không tạo được thư mục sao lưu: "));
                    EXPECT_TRUE(fault.reasons.count(r.reason) || folder_refused)
                        << to_utf8(r.reason) << ": " << to_utf8(r.message);
                    EXPECT_FALSE(r.message.isEmpty());
                }
                if (!fired) break;
            }
        }
    }
    EXPECT_GT(failed_calls, 0);
}

// "File in use" (another program holds the project or the copy) is told to
// the user as missing rights, never as a broken copy.
TEST(BackupInjectedFaults, FileInUseIsPermissionDenied) {
#ifdef _WIN32
    const std::error_code in_use(ERROR_SHARING_VIOLATION, std::system_category());
#else
    const std::error_code in_use(EBUSY, std::system_category());
#endif
    TempDir tmp;
    const fs::path project = tmp / "Projects" / "Beat.flp";
    write_file(project, "beat");
    ScopedFault injected(FaultPlan{Op::copy, 1, in_use, true});
    const BackupResult r = create_version_backup(project, tmp / "Music", "FL Studio", 30);
    EXPECT_EQ(r.reason, "permission_denied");
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("Không có quyền ghi bản sao: ")))
        << to_utf8(r.message);
    EXPECT_EQ(leftovers(tmp.path()), std::vector<fs::path>{});
}

}  // namespace
}  // namespace nolu::backup
