// Real faults: a full disk (a tiny tmpfs), a project that changes while it
// is copied, a restore whose last step fails, access denied (a child process
// without root rights) and damaged sidecars. After each, nothing is lost:
// the project is untouched, no temporary file is left, and a restored
// destination is back to its own bytes.

#ifdef _WIN32

// These faults are made with POSIX means (a tmpfs, another user, a read-only
// remount). On Windows the injected faults of test_backup_injected_faults.cpp
// drive the same failure paths.
#include <gtest/gtest.h>

// Reports the suite as skipped on Windows rather than leaving it absent, so a run there still
// shows one case and its reason.
TEST(BackupRealFaults, NeedPosixMeans) {
    GTEST_SKIP() << "tmpfs, other users and remounts are POSIX";
}

#else

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "backup/backup.h"
#include "backup/test_hooks.h"
#include "path_safety.h"
#include "sim/fake_clock.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "text_util.h"

namespace nolu::backup {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::TmpfsMount;
using test::write_file;
using testing::CopyStep;
using testing::ScopedCopyHook;

// 2^20 bytes; tmpfs volume sizes, file sizes and fill amounts below are all written as multiples
// or fractions of it.
constexpr std::uint64_t MiB = 1048576;

// A local-time timestamp on one fixed day; tests pass different hours so each copy they make gets
// its own name, e.g. at(1, 2, 3) gives the "_01-02-03" that the sidecar test expects in the copy's
// name.
QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2024, 5, 1), QTime(h, m, s), Qt::LocalTime);
}

// Sets both access and modification time to `sec` whole seconds; ASSERT_EQ in a void helper
// returns only from the helper, so a failure marks the test failed while the caller goes on.
void set_mtime(const fs::path& p, std::int64_t sec) {
    struct timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Only the seconds part is compared, matching the whole seconds that set_mtime writes; a failed
// stat is recorded as a test failure rather than thrown.
std::int64_t mtime_sec(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim.tv_sec;
}

// Deterministic bytes: byte i is seed + (i * 31 % 97), since * and % bind before +, truncated to
// char; e.g. seed 'a' (97) at i = 1 gives 128 and at i = 4 gives 97 + 27. Different seeds keep
// project, version and current contents distinguishable.
std::string pattern(std::size_t size, char seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 31 % 97);
    return s;
}

// Every file below `dir` whose name ends with one of the store's temporary suffixes.
std::vector<fs::path> leftovers(const fs::path& dir) {
    // The error_code form of the walk ends it on a missing or unreadable folder instead of
    // throwing, so a folder that was never created simply yields an empty list.
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // The file name alone is checked, so a temporary at any depth below `dir` is found.
        const std::string name = it->path().filename().string();
        for (const char* suffix : {".partial", ".restore_partial", ".tmp"})
            if (name.ends_with(suffix)) found.push_back(it->path());
    }
    return found;
}

// Declares the mount in the caller's scope, so the volume lives until the enclosing block ends
// (one loop round in MarginOfTheRestoreCheck); when no tmpfs can be mounted here the whole test is
// skipped with the mount's error instead of failing. Having no braces, it must stand as its own
// statement.
#define MOUNT_OR_SKIP(var, dir, size) \
    TmpfsMount var((dir), (size));    \
    if (!var.mounted()) GTEST_SKIP() << var.error()

// --- a full disk ------------------------------------------------------------------

class BackupFullDisk : public ::testing::Test {
  protected:
    // Members initialise in declaration order, so `tmp` exists before `project` is built from it.
    TempDir tmp;
    fs::path project = tmp / "Projects" / "Beat.flp";
    // 2 MiB, big enough that the half-MiB fills and the 1 MiB volume below cannot hold it.
    std::string content = pattern(2 * MiB, 'a');

    // Known bytes and a fixed time let expect_project_untouched notice any step that wrote to or
    // even touched the source.
    void SetUp() override {
        write_file(project, content);
        set_mtime(project, 1714000000);
    }
    // The time is checked as well as the bytes: rewriting the same bytes would still change it.
    void expect_project_untouched() {
        EXPECT_EQ(read_file(project), content);
        EXPECT_EQ(mtime_sec(project), 1714000000);
    }
};

// A 1 MiB volume filled up: the root check alone must refuse it, before any copy is tried.
TEST_F(BackupFullDisk, RootCheckAndCopyRefuseAFullVolume) {
    MOUNT_OR_SKIP(vol, tmp / "vol", 1 * MiB);
    test::fill_volume(vol.path());
    EXPECT_EQ(validate_backup_root(vol.path()),
              std::make_pair(false, QStringLiteral("Ổ đĩa đã đầy, không thể tạo bản sao.")));
    // The root check writes a probe file to test the folder; after refusing, the probe must not
    // remain.
    EXPECT_FALSE(fs::exists(vol.path() / ".nolu_zude_voro_write_test"));

    // The 30 is the number of copies kept per project, as the pruning in the damaged-sidecar test
    // shows with 2.
    const BackupResult r = create_version_backup(project, vol.path(), "FL Studio", 30, at(1, 2, 3));
    // With no project folder made yet, the result names the root itself as its destination.
    EXPECT_EQ(r, (BackupResult{project, vol.path(), false, "backup_root_unavailable",
                               "Ổ đĩa đã đầy, không thể tạo bản sao."}));
    expect_project_untouched();
    // A refused root gets no store folder at all.
    EXPECT_FALSE(fs::exists(vol.path() / "Zude Voro Backup"));
    EXPECT_THAT(leftovers(vol.path()), ::testing::IsEmpty());
}

// The shortfall in the message follows from the numbers: 52 MiB needed less 40 MiB free is 12 MiB,
// shown with one decimal.
TEST_F(BackupFullDisk, NotEnoughRoomForTheMargin) {
    MOUNT_OR_SKIP(vol, tmp / "vol", 40 * MiB);
    // 2 MiB + 50 MiB needed, 40 MiB free.
    const BackupResult r = create_version_backup(project, vol.path(), "FL Studio", 30, at(1, 2, 3));
    // Refused by the space check, so again the root is the reported destination and nothing is
    // created.
    EXPECT_EQ(r, (BackupResult{project, vol.path(), false, "insufficient_space",
                               "Ổ sao lưu không đủ dung lượng trống. Cần thêm ít nhất 12.0 MB."}));
    EXPECT_FALSE(fs::exists(vol.path() / "Zude Voro Backup"));
    expect_project_untouched();
}

// 64 MiB passes the 52 MiB space check; the hook then fills the volume just before the data is
// copied, so the failure comes in the middle of the write.
TEST_F(BackupFullDisk, DiskFillsDuringTheCopy) {
    MOUNT_OR_SKIP(vol, tmp / "vol", 64 * MiB);
    ScopedCopyHook hook([&](CopyStep step, const fs::path&, const fs::path&) {
        if (step == CopyStep::before_copy) test::fill_volume(vol.path(), MiB / 2);
    });
    const BackupResult r = create_version_backup(project, vol.path(), "FL Studio", 30, at(1, 2, 3));
    // The project folder is store / app label / project stem / project identity; it exists by the
    // time the copy fails, so it is the reported destination.
    const fs::path folder =
        vol.path() / "Zude Voro Backup" / "FL Studio" / "Beat" / to_path(project_identity(project));
    EXPECT_EQ(r, (BackupResult{project, folder, false, "insufficient_space",
                               "Ổ đĩa đã đầy trong lúc sao lưu."}));
    EXPECT_TRUE(fs::is_empty(folder));  // no half copy, no ".partial", no sidecar
    // No copy is listed, so the failed one took no name.
    EXPECT_TRUE(list_backups(vol.path()).empty());
    expect_project_untouched();
}

// The same mid-copy fill for a FINAL copy: the reason is copy_failed here and the message carries
// the system's own error text.
TEST_F(BackupFullDisk, FinalCopyOnAFullDisk) {
    MOUNT_OR_SKIP(vol, tmp / "vol", 64 * MiB);
    ScopedCopyHook hook([&](CopyStep step, const fs::path&, const fs::path&) {
        if (step == CopyStep::before_copy) test::fill_volume(vol.path(), MiB / 2);
    });
    sim::FakeClock clock;
    const BackupResult r =
        create_final_backup(project, vol.path(), "FL Studio", at(1, 2, 3), clock);
    EXPECT_FALSE(r.copied);
    EXPECT_EQ(r.reason, "copy_failed");
    EXPECT_EQ(r.message, "Không thể tạo bản FINAL: No space left on device");
    EXPECT_TRUE(list_backups(vol.path()).empty());
    // The whole volume is searched, not only the project folder.
    EXPECT_THAT(leftovers(vol.path()), ::testing::IsEmpty());
    expect_project_untouched();
}

// A store holding one earlier version and a destination whose current bytes the restore must
// protect.
class BackupRestoreFaults : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path store = tmp / "Music" / "Zude Voro Backup" / "FL Studio" / "Beat" / "ID";
    fs::path version = store / "Beat_2024-05-01_13-45-10.flp";
    // 1 MiB against MiB + 123 bytes with different seeds, so size and contents both tell the two
    // apart.
    std::string old_content = pattern(MiB, 'o');
    std::string current = pattern(MiB + 123, 'c');

    // The version gets a time different from the destination's, so a restore that left the
    // version's time on the destination would be noticed.
    void SetUp() override {
        write_file(version, old_content);
        set_mtime(version, 1714000000);
    }
    // Each test places the destination itself, on a small volume or under the projects folder.
    void put_destination(const fs::path& dest) {
        write_file(dest, current);
        set_mtime(dest, 1715000000);
    }
    // Bytes, time and the absence of temporaries beside it are all checked, since a restore that
    // put the bytes back through a fresh file could still change the time or leave debris.
    void expect_destination_as_before(const fs::path& dest) {
        EXPECT_EQ(read_file(dest), current);
        EXPECT_EQ(mtime_sec(dest), 1715000000);
        EXPECT_THAT(leftovers(dest.parent_path()), ::testing::IsEmpty());
    }
    // Returns the caught error; when the restore succeeds it records a failure and returns a
    // system error with empty text, so the caller's expectations on kind and text also fail
    // instead of reading nothing.
    static RestoreError restore_error(const fs::path& copy, const fs::path& dest) {
        try {
            restore_backup_with_details(copy, dest);
        } catch (const RestoreError& e) {
            return e;
        }
        ADD_FAILURE() << "the restore did not fail";
        return RestoreError(RestoreError::Kind::system, "");
    }
    // Safety copies are recognised by the "_before_restore_" marker in an .flp name at the top
    // level of the store folder.
    std::vector<fs::path> safety_copies() const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(store))
            if (e.path().filename().string().find("_before_restore_") != std::string::npos &&
                e.path().extension() == ".flp")
                found.push_back(e.path());
        return found;
    }
};

// 4 MiB cannot hold the current file plus a safety copy, the restored file and the margin, so the
// restore must refuse before writing anything: no safety copy is made either.
TEST_F(BackupRestoreFaults, DestinationVolumeTooSmall) {
    MOUNT_OR_SKIP(vol, tmp / "vol", 4 * MiB);
    const fs::path dest = vol.path() / "Beat.flp";
    put_destination(dest);
    const RestoreError e = restore_error(version, dest);
    EXPECT_EQ(e.kind(), RestoreError::Kind::insufficient_space);
    EXPECT_EQ(e.text(), "Ổ đĩa đích không đủ dung lượng để tạo bản an toàn và khôi phục project.");
    expect_destination_as_before(dest);
    EXPECT_THAT(safety_copies(), ::testing::IsEmpty());
}

// 10,000,000 bytes over 10,000,000 bytes need 72,428,800 bytes free. The
// files are sparse so that only the check itself sees their size; a tmpfs
// counts in 4096-byte pages, so the boundary is checked to the page: 17,683
// free pages (72,429,568 bytes) are enough, 17,682 (72,425,472) are not.
TEST_F(BackupRestoreFaults, MarginOfTheRestoreCheck) {
    // One case with exactly enough free pages and one a page short.
    struct Case {
        std::uint64_t volume;
        bool enough;
    } cases[] = {{17684 * 4096ull, true}, {17683 * 4096ull, false}};
    int round = 0;
    for (const Case& c : cases) {
        // Each round mounts a fresh volume in its own folder, and the copy gets its own name, so
        // the rounds share no files; the mount ends with the round.
        MOUNT_OR_SKIP(vol, tmp / ("vol" + std::to_string(++round)), c.volume);
        const fs::path copy = store / ("big" + std::to_string(round) + ".flp");
        const fs::path dest = vol.path() / "Big.flp";
        for (const fs::path& p : {copy, dest}) {
            // One byte written at offset 9,999,999 makes a 10,000,000-byte sparse file; the copy
            // holds "V" and the destination "D", so their hashes differ. The copy lives in the
            // store under tmp, so only the destination uses pages on the volume.
            int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::pwrite(fd, p == copy ? "V" : "D", 1, 9999999), 1);
            ::close(fd);
        }
        // The destination's one written byte takes one page.
        ASSERT_EQ(test::free_bytes(vol.path()), c.volume - 4096);
        // The margin here is the two sizes plus 50 MiB: 72,428,800 minus 20,000,000 is 52,428,800.
        if (c.enough) {
            EXPECT_NO_THROW(restore_backup_with_details(copy, dest)) << c.volume;
            // Matching hashes show the restore really replaced the destination.
            EXPECT_EQ(sha256(dest), sha256(copy));
        } else {
            // One page short is refused as a space problem, not as a system error from a write.
            EXPECT_EQ(restore_error(copy, dest).kind(), RestoreError::Kind::insufficient_space);
        }
    }
}

// The hook fills the volume only when the restored temporary is about to be written, so the
// earlier safety copy succeeds and the restored file is the write that fails.
TEST_F(BackupRestoreFaults, DiskFillsWhileWritingTheRestoredFile) {
    MOUNT_OR_SKIP(vol, tmp / "vol", 64 * MiB);
    const fs::path dest = vol.path() / "Beat.flp";
    put_destination(dest);
    ScopedCopyHook hook([&](CopyStep step, const fs::path&, const fs::path& to) {
        if (step == CopyStep::before_copy && to.string().ends_with(".restore_partial"))
            test::fill_volume(vol.path(), 64 * 1024);
    });
    const RestoreError e = restore_error(version, dest);
    // A write that runs out of room mid-copy is reported as a system error carrying the OS text,
    // unlike the space check's own refusal.
    EXPECT_EQ(e.kind(), RestoreError::Kind::system);
    EXPECT_EQ(e.text(), "No space left on device");
    expect_destination_as_before(dest);
    // The safety copy made before the failed write is kept and holds the current bytes.
    ASSERT_EQ(safety_copies().size(), 1u);
    EXPECT_EQ(read_file(safety_copies()[0]), current);
}

// After the restored file has replaced the destination, the hook overwrites it; the restore's
// final check must notice and put the destination back.
TEST_F(BackupRestoreFaults, FailedFinalCheckPutsTheDestinationBack) {
    const fs::path dest = tmp / "Projects" / "Beat.flp";
    put_destination(dest);
    ScopedCopyHook hook([&](CopyStep step, const fs::path&, const fs::path& to) {
        if (step == CopyStep::after_replace) write_file(to, "something else wrote here");
    });
    const RestoreError e = restore_error(version, dest);
    EXPECT_EQ(e.kind(), RestoreError::Kind::verify_failed);
    EXPECT_EQ(e.text(), "Không xác nhận được dữ liệu sau khi khôi phục");
    expect_destination_as_before(dest);     // byte for byte, with its own time
    ASSERT_EQ(safety_copies().size(), 1u);  // and the safety copy stays
    // The kept safety copy is reported as protected.
    EXPECT_TRUE(_protected_backup(safety_copies()[0]));
}

// The replaced destination is deleted after the rename; the final check reports verify_failed and
// the destination is put back with its bytes and time.
TEST_F(BackupRestoreFaults, VanishedDestinationAfterTheRenameIsPutBack) {
    const fs::path dest = tmp / "Projects" / "Beat.flp";
    put_destination(dest);
    ScopedCopyHook hook([&](CopyStep step, const fs::path&, const fs::path& to) {
        if (step == CopyStep::after_replace) fs::remove(to);
    });
    const RestoreError e = restore_error(version, dest);
    EXPECT_EQ(e.kind(), RestoreError::Kind::verify_failed);
    expect_destination_as_before(dest);
}

// --- a file that changes while it is copied --------------------------------------

// Each verified copy of the store, with the change made between hashing and
// copying (the source) or between copying and the check (the copy itself).
TEST(BackupChangedWhileCopied, EveryVerifiedCopyRejectsIt) {
    // Four verified copies: a version copy, a FINAL copy, the safety copy a restore makes first,
    // and the restored file itself.
    enum class Op { version, final_copy, safety, restore };
    // A source that grows, a source changed at the same size (only a content check catches it), or
    // the written temporary damaged before its check.
    enum class Change { source_grows, source_same_size, temp_damaged };
    struct Case {
        Op op;
        Change change;
        // Restore cases leave this empty; only their message is compared.
        const char* reason;  // BackupResult reason, or "" for a restore
        QString message;
    } cases[] = {
        {Op::version, Change::source_grows, "copy_failed",
         "Không thể tạo bản sao: Bản sao chưa hoàn chỉnh"},
        {Op::version, Change::source_same_size, "copy_failed",
         "Không thể tạo bản sao: Bản sao chưa hoàn chỉnh"},
        {Op::version, Change::temp_damaged, "copy_failed",
         "Không thể tạo bản sao: Bản sao chưa hoàn chỉnh"},
        {Op::final_copy, Change::source_same_size, "copy_failed",
         "Không thể tạo bản FINAL: Bản FINAL chưa hoàn chỉnh"},
        {Op::final_copy, Change::temp_damaged, "copy_failed",
         "Không thể tạo bản FINAL: Bản FINAL chưa hoàn chỉnh"},
        {Op::safety, Change::source_grows, "", "Bản dự phòng an toàn chưa hoàn chỉnh"},
        {Op::safety, Change::source_same_size, "", "Bản dự phòng an toàn chưa hoàn chỉnh"},
        {Op::restore, Change::source_same_size, "", "File khôi phục chưa hoàn chỉnh"},
        {Op::restore, Change::temp_damaged, "", "File khôi phục chưa hoàn chỉnh"},
    };
    // A fresh folder per case, so no file or copy carries over between cases.
    for (const Case& c : cases) {
        TempDir tmp;
        const fs::path root = tmp / "Music";
        const fs::path project = tmp / "Projects" / "Beat.flp";
        const std::string content = pattern(300000, 'p');
        write_file(project, content);
        // The version is placed straight into the store, so restores have a source and the listing
        // can show that nothing else was added.
        const fs::path version = root / "Zude Voro Backup" / "FL Studio" / "Beat" / "ID" / "v.flp";
        const std::string version_content = pattern(200000, 'v');
        write_file(version, version_content);

        // The file the hook interferes with: the one being copied by the step under test.
        bool fired = false;
        ScopedCopyHook hook([&](CopyStep step, const fs::path& from, const fs::path& to) {
            // Restore cases target only the copy into a ".restore_partial" file; every other case
            // targets the copies that do not end so. For a safety case that is the safety copy,
            // e.g. Op::safety with a plain temporary: false == false, so target is true.
            const bool target = (c.op == Op::restore) == to.string().ends_with(".restore_partial");
            if (!target || fired) return;
            // Changing the source between its hashing and its copy: grow by four bytes, or flip
            // the low bit of the middle byte, keeping the size.
            if (step == CopyStep::before_copy && c.change != Change::temp_damaged) {
                fired = true;
                std::string changed = read_file(from);
                if (c.change == Change::source_grows)
                    changed += "more";
                else
                    changed[changed.size() / 2] ^= 1;
                write_file(from, changed);
            }
            // Damaging the written temporary after the copy, just before it is checked, by
            // flipping the low bit of its first byte.
            if (step == CopyStep::before_verify && c.change == Change::temp_damaged) {
                fired = true;
                std::string damaged = read_file(to);
                damaged[0] ^= 1;
                write_file(to, damaged);
            }
        });

        // Identifies the case as "op/change", e.g. "3/1" for a restore whose source kept its size.
        const std::string label = std::to_string(static_cast<int>(c.op)) + "/" +
                                  std::to_string(static_cast<int>(c.change));
        sim::FakeClock clock;
        switch (c.op) {
            case Op::version:
            case Op::final_copy: {
                // Both copies report copy_failed and copy nothing.
                const BackupResult r =
                    c.op == Op::version
                        ? create_version_backup(project, root, "FL Studio", 30, at(1, 2, 3))
                        : create_final_backup(project, root, "FL Studio", at(1, 2, 3), clock);
                EXPECT_EQ(r.reason, c.reason) << label;
                EXPECT_EQ(r.message, c.message) << label;
                EXPECT_FALSE(r.copied);
                // Only the version placed by the test is in the store.
                EXPECT_EQ(list_backups(root), std::vector<fs::path>{version}) << label;
                break;
            }
            case Op::safety:
            case Op::restore: {
                // Safety and restore cases both run a restore of the placed version over the
                // project; in a safety case it fails at the safety copy, before any restored file
                // is written.
                try {
                    restore_backup_with_details(version, project);
                    ADD_FAILURE() << label << " did not fail";
                } catch (const RestoreError& e) {
                    EXPECT_EQ(e.text(), c.message) << label;
                }
                if (c.op == Op::restore) {
                    // The destination is back to what it held, even though
                    // the hook only spoiled the temporary file.
                    EXPECT_EQ(read_file(project), content) << label;
                } else {
                    // A failed safety copy adds nothing to the store.
                    EXPECT_EQ(list_backups(root), std::vector<fs::path>{version}) << label;
                }
                break;
            }
        }
        // Without this, a case whose hook never matched would pass on the other expectations
        // alone.
        EXPECT_TRUE(fired) << label;
        // The whole test folder is searched, covering store and project folders.
        EXPECT_THAT(leftovers(tmp.path()), ::testing::IsEmpty()) << label;
    }
}

// --- access denied -----------------------------------------------------------------

// Runs `body` in a child process that dropped root rights to "nobody" and
// returns what it wrote; nullopt with `why` when that is not possible here.
std::optional<std::string> run_as_nobody(const std::function<std::string()>& body,
                                         std::string* why) {
    // Only root may switch to another user, so any other run is skipped.
    if (::geteuid() != 0) {
        *why = "needs root to switch to an unprivileged user";
        return std::nullopt;
    }
    // The pipe carries the child's result text back, since the child's memory is its own after
    // fork.
    int fds[2];
    if (::pipe(fds) != 0) {
        *why = "pipe failed";
        return std::nullopt;
    }
    // The child runs `body`; the parent only reads and waits.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        int code = 0;
        // Supplementary groups go first and the group before the user, because once the user is
        // 65534 the process may no longer change either; the comment above names this user
        // "nobody".
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            out = "cannot switch user";
            code = 3;
        } else {
            try {
                // An exception becomes text in the result instead of a failed child, so the test
                // compares it like any other outcome; only a failed user switch exits with code 3.
                out = body();
            } catch (const std::exception& e) {
                out = std::string("exception: ") + e.what();
            }
        }
        // The result goes back through the pipe; the child then ends with _exit, which skips
        // atexit handlers and the flushing of inherited streams.
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::close(fds[1]);
        ::_exit(code);
    }
    ::close(fds[1]);
    // The parent closed its own write end just before, so the read loop sees end of file once the
    // child closes the pipe.
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed or exiting non-zero turns into a skip whose reason includes what it wrote,
    // e.g. "cannot switch user".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = "child failed: " + out;
        return std::nullopt;
    }
    return out;
}

// Reason and message as one string, so a result can be compared after crossing the pipe.
std::string describe(const BackupResult& r) {
    return r.reason.toStdString() + "|" + r.message.toStdString();
}

// As root the test owns every folder; the modes decide what the unprivileged child may do.
class BackupAccessDenied : public ::testing::Test {
  protected:
    TempDir tmp;
    fs::path open_dir = tmp / "open";      // everyone may write here
    fs::path locked_dir = tmp / "locked";  // only root may write here
    fs::path project = open_dir / "Projects" / "Beat.flp";
    fs::path root = open_dir / "Music";

    void SetUp() override {
        // The test folder must be traversable by others, or the child could reach neither folder.
        fs::permissions(tmp.path(), fs::perms(0755));
        fs::create_directories(open_dir);
        fs::create_directories(locked_dir);
        fs::permissions(open_dir, fs::perms(0777));
        fs::permissions(locked_dir, fs::perms(0755));
        write_file(project, "the producer's work");
        fs::permissions(project.parent_path(), fs::perms(0777));
        fs::permissions(project, fs::perms(0644));
        fs::create_directories(root);
        fs::permissions(root, fs::perms(0777));
    }
    // Gives everyone read and write below `top`; `top` itself is not visited by the walk, so it
    // keeps its own mode.
    void open_up(const fs::path& top) {
        for (const auto& e : fs::recursive_directory_iterator(top))
            fs::permissions(e.path(), e.is_directory() ? fs::perms(0777) : fs::perms(0666));
    }
};

// Declares the result and its reason in the caller's scope and skips the test when no unprivileged
// child can run; `*var` is then the child's text.
#define RUN_AS_NOBODY(var, ...)                              \
    std::string why_##var;                                   \
    const auto var = run_as_nobody(__VA_ARGS__, &why_##var); \
    if (!var) GTEST_SKIP() << why_##var

// A 0755 folder owned by root: the root check and the copy both fail with the OS permission text,
// and std::to_string of false gives the "0".
TEST_F(BackupAccessDenied, RootFolderNotWritable) {
    RUN_AS_NOBODY(out, [&] {
        const auto [usable, message] = validate_backup_root(locked_dir);
        const BackupResult r = create_version_backup(project, locked_dir, "FL Studio");
        return std::to_string(usable) + "|" + message.toStdString() + "#" + describe(r);
    });
    EXPECT_EQ(*out,
              "0|Không thể ghi vào thư mục đã chọn: Permission denied#backup_root_unavailable|"
              "Không thể ghi vào thư mục đã chọn: Permission denied");
}

TEST_F(BackupAccessDenied, StoreFolderNotCreatable) {
    // The store folder exists but only root may add to it, so the project folder cannot be created
    // inside it.
    fs::create_directories(root / "Zude Voro Backup");  // root's, 0755
    RUN_AS_NOBODY(out, [&] { return describe(create_version_backup(project, root, "FL Studio")); });
    EXPECT_EQ(*out, "permission_denied|Không tạo được thư mục sao lưu: Permission denied");
    EXPECT_EQ(read_file(project), "the producer's work");
}

// A first copy made as root creates the project folder; open_up then lets the child write there.
TEST_F(BackupAccessDenied, ProjectNotReadableOrFolderNotWritable) {
    // Prepare the project backup folder and make it writable to everyone.
    ASSERT_TRUE(create_version_backup(project, root, "FL Studio", 30, at(1, 1, 1)).copied);
    open_up(root);
    write_file(project, "newer work");

    // Owned by root with mode 0600, the project cannot be read by the child; the failure is
    // reported with the same reason and message as a copy that cannot be written.
    fs::permissions(project, fs::perms(0600));  // nobody cannot read it
    RUN_AS_NOBODY(unreadable, [&] {
        return describe(create_version_backup(project, root, "FL Studio", 30, at(2, 2, 2)));
    });
    EXPECT_EQ(*unreadable, "permission_denied|Không có quyền ghi bản sao: Permission denied");

    // The project is readable again, but its backup folder goes back to 0755 so the child cannot
    // add a file to it.
    fs::permissions(project, fs::perms(0644));
    const fs::path folder = list_backups(root).at(0).parent_path();
    fs::permissions(folder, fs::perms(0755));  // nobody cannot add a file
    RUN_AS_NOBODY(locked, [&] {
        return describe(create_version_backup(project, root, "FL Studio", 30, at(3, 3, 3)));
    });
    EXPECT_EQ(*locked, "permission_denied|Không có quyền ghi bản sao: Permission denied");
    // Still only the copy made as root, and no temporaries from either failed attempt.
    EXPECT_EQ(list_backups(root).size(), 1u);
    EXPECT_THAT(leftovers(root), ::testing::IsEmpty());
    EXPECT_EQ(read_file(project), "newer work");
}

// The version is opened up for the child to read; the destination file is writable but its folder
// is not, so a replace that creates a file beside it fails.
TEST_F(BackupAccessDenied, RestoreIntoALockedFolder) {
    const fs::path version = root / "Zude Voro Backup" / "v.flp";
    write_file(version, "old version");
    open_up(root);
    const fs::path dest = locked_dir / "Beat.flp";
    write_file(dest, "current work");
    fs::permissions(dest, fs::perms(0666));  // writable file, but its folder is not
    RUN_AS_NOBODY(out, [&] {
        try {
            restore_backup_with_details(version, dest);
            return std::string("restored");
        } catch (const RestoreError& e) {
            // The kind crosses the pipe as its integer, so the expectation converts the expected
            // kind the same way.
            return std::to_string(static_cast<int>(e.kind())) + "|" + e.text().toStdString();
        }
    });
    EXPECT_EQ(*out,
              std::to_string(static_cast<int>(RestoreError::Kind::system)) + "|Permission denied");
    EXPECT_EQ(read_file(dest), "current work");
    EXPECT_THAT(leftovers(locked_dir), ::testing::IsEmpty());
}

// A copy is made while the volume is writable, then the volume is remounted read-only in place.
TEST(BackupReadOnlyVolume, CopyIsRefusedAsAccessDenied) {
    TempDir tmp;
    MOUNT_OR_SKIP(vol, tmp / "vol", 64 * MiB);
    write_file(tmp / "Beat.flp", "x");
    ASSERT_TRUE(
        create_version_backup(tmp / "Beat.flp", vol.path(), "FL Studio", 30, at(1, 1, 1)).copied);
    ASSERT_EQ(::mount(nullptr, vol.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // The root check refuses with the read-only file system text from the OS.
    const auto [usable, message] = validate_backup_root(vol.path());
    EXPECT_FALSE(usable);
    EXPECT_EQ(message, "Không thể ghi vào thư mục đã chọn: Read-only file system");
    // Reading still works on a read-only store.
    EXPECT_EQ(list_backups(vol.path()).size(), 1u);
}

// --- a sidecar that cannot be written ----------------------------------------------

// A version copy's sidecar is put in place before the copy takes its name:
// when the sidecar cannot be written, the copy never takes it, no sidecar of
// ours is left, the call reports the failure and nothing is pruned. A FINAL
// copy is renamed into place first and stays as one without a known source.
TEST(BackupSidecarNotWritable, TheCallFailsAndNothingIsPruned) {
    // Per case: which copy is made, its expected name, the message and whether the copy itself
    // should remain.
    enum class Op { version, final_copy };
    struct Case {
        Op op;
        const char* copy_name;
        QString message;
        bool copy_stays;
    } cases[] = {
        {Op::version, "Beat_2024-05-01_01-02-03.flp", "Không thể tạo bản sao: Is a directory",
         false},
        // A FINAL copy takes its name only with its sidecar, like any copy.
        {Op::final_copy, "Beat_FINAL_2024-05-01_01-02-03.flp",
         "Không thể tạo bản FINAL: Is a directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy_name);
        TempDir tmp;
        const fs::path root = tmp / "Music";
        const fs::path project = tmp / "P" / "Beat.flp";
        write_file(project, "v1");
        const fs::path folder =
            root / "Zude Voro Backup" / "FL Studio" / "Beat" / to_path(project_identity(project));
        const fs::path old = folder / "Beat_old.flp";
        write_file(old, "v0");
        // An older copy with an early time; with a limit of 1 a successful version copy would
        // prune it.
        set_mtime(old, 1000);
        // A folder stands where the sidecar's temporary file must be written.
        const fs::path copy = folder / c.copy_name;
        // A folder at the sidecar's temporary path makes its write fail with "Is a directory".
        fs::path blocker = backup_metadata_path(copy);
        blocker += ".tmp";
        fs::create_directories(blocker);

        sim::FakeClock clock;
        const BackupResult r =
            c.op == Op::version
                ? create_version_backup(project, root, "FL Studio", 1, at(1, 2, 3))
                : create_final_backup(project, root, "FL Studio", at(1, 2, 3), clock);
        // The reported destination is the project folder, and nothing is copied.
        EXPECT_EQ(r, (BackupResult{project, folder, false, "copy_failed", c.message}));
        if (c.copy_stays)
            EXPECT_EQ(read_file(copy), "v1");
        else
            EXPECT_FALSE(fs::exists(copy));
        // Neither the sidecar nor the copy's temporary remains.
        EXPECT_FALSE(fs::exists(backup_metadata_path(copy)));
        fs::path partial = copy;
        partial += ".partial";
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_TRUE(fs::exists(old));  // nothing pruned after a failure
        EXPECT_EQ(list_backups(root).size(), c.copy_stays ? 2u : 1u);
        // The old copy has no sidecar naming this project, so no copy of the project is listed.
        EXPECT_TRUE(list_project_backups(root, project).empty());
        EXPECT_EQ(read_file(project), "v1");
    }
}

// --- damaged sidecars --------------------------------------------------------------

TEST(BackupDamagedSidecars, NeverStopListingPruningOrCleanup) {
    // Copies whose sidecars cannot be read as the expected object: a cut-off object, an array, a
    // string, an empty object and a cut-off object.
    TempDir tmp;
    const fs::path root = tmp / "Music";
    const fs::path project = tmp / "P" / "Beat.flp";
    write_file(project, "p");
    const fs::path folder =
        root / "Zude Voro Backup" / "FL Studio" / "Beat" / to_path(project_identity(project));
    const char* damaged[] = {"{\"source\": ", "[1, 2, 3]", "\"pinned\"", "{}", "{\"pinned\": "};
    std::vector<fs::path> copies;
    int i = 0;
    for (const char* text : damaged) {
        copies.push_back(folder / ("Beat_old" + std::to_string(i) + ".flp"));
        write_file(copies.back(), "old " + std::to_string(i));
        // Times 1000 to 1004 in order, so copies[4] is the newest of them.
        set_mtime(copies.back(), 1000 + i++);
        write_file(backup_metadata_path(copies.back()), text);
    }
    // One more copy whose sidecar path is a folder, with the oldest time, 999.
    fs::create_directories(backup_metadata_path(folder / "Beat_old_dir.flp"));
    write_file(folder / "Beat_old_dir.flp", "dir sidecar");
    set_mtime(folder / "Beat_old_dir.flp", 999);

    // All six copies are listed despite their sidecars, and none is tied to the project.
    EXPECT_EQ(list_backups(root).size(), 6u);
    EXPECT_TRUE(list_project_backups(root, project).empty());

    // Pruning treats them as ordinary copies without a source.
    const BackupResult r = create_version_backup(project, root, "FL Studio", 2, at(1, 2, 3));
    ASSERT_TRUE(r.copied);
    EXPECT_EQ(list_backups(root), (std::vector<fs::path>{r.destination, copies[4]}));
    // A pruned copy's sidecar goes with it, damaged or not.
    EXPECT_FALSE(fs::exists(backup_metadata_path(copies[0])));

    // The completed-project cleanup sees only the new copy; the total-limit
    // cleanup takes the damaged one.
    EXPECT_EQ(cleanup_completed_project(project, root, 0).deleted_files, 1);
    EXPECT_EQ(cleanup_to_total_limit(root, 1).deleted_files, 1);
    EXPECT_TRUE(list_backups(root).empty());
}

}  // namespace
}  // namespace nolu::backup

#endif
