// The file-system layer on real files in a temporary folder: atomic replace,
// rename without replacing, copies that keep times, listings that report
// links without following them, names the system refuses, and every failure
// of every call leaving the old file or the new one, never a mix or a
// temporary file.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first: these need its types.
#include <winioctl.h>
#endif

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "file_system.h"
#include "support/temp_dir.h"
#include "text_util.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "support/child_watchdog.h"
#endif

namespace nolu::fsys {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;
using testing::FaultPlan;
using testing::Op;
using testing::ScopedFault;

std::error_code err(std::errc e) {
    return std::make_error_code(e);
}

bool has_temporary(const fs::path& folder) {
    for (const std::string& name : names_in(folder))
        for (const char* suffix : {".tmp", ".partial"})
            if (name.ends_with(suffix)) return true;
    return false;
}

TEST(FileSystem, ReplacingWriteSwapsTheWholeFileAndLeavesNoTemporary) {
    TempDir tmp;
    const fs::path target = tmp / "state.json";
    const fs::path temp = tmp / "state.json.tmp";
    write_file(target, "old");
    write_file(temp, "stale temporary from an interrupted run, longer than the new text");
    ASSERT_FALSE(write_file_replacing(target, temp, "new", true));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"state.json"});
}

TEST(FileSystem, RenameWithoutReplacingRefusesATakenNameAndKeepsBothFiles) {
    TempDir tmp;
    write_file(tmp / "a", "A");
    write_file(tmp / "b", "B");
    const std::error_code ec = rename_no_replace(tmp / "a", tmp / "b");
    EXPECT_EQ(classify(ec), Fault::already_exists) << ec.message();
    EXPECT_EQ(read_file(tmp / "a"), "A");
    EXPECT_EQ(read_file(tmp / "b"), "B");

    ASSERT_FALSE(rename_no_replace(tmp / "a", tmp / "c"));
    EXPECT_EQ(read_file(tmp / "c"), "A");
    EXPECT_FALSE(fs::exists(tmp / "a"));

    // Folders move the same way.
    fs::create_directory(tmp / "old");
    ASSERT_FALSE(rename_no_replace(tmp / "old", tmp / "new"));
    EXPECT_TRUE(fs::is_directory(tmp / "new"));
}

TEST(FileSystem, CopyKeepsTheModificationTimeAndRefusesAnExistingTarget) {
    TempDir tmp;
    const fs::path from = tmp / "beat.flp";
    write_file(from, std::string(3 * 1048576 + 17, 'x'));
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(50);
    fs::last_write_time(from, when);
    fs::permissions(from, fs::perms::owner_read | fs::perms::group_read);

    ASSERT_FALSE(copy_keeping_times(from, tmp / "copy.flp"));
    Facts a, b;
    ASSERT_FALSE(examine(from, a));
    ASSERT_FALSE(examine(tmp / "copy.flp", b));
    EXPECT_EQ(b.kind, Kind::regular);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.mtime_ns, a.mtime_ns);
    EXPECT_EQ(read_file(tmp / "copy.flp"), read_file(from));
    // Read-only stays read-only.
    EXPECT_EQ(fs::status(tmp / "copy.flp").permissions() & fs::perms::owner_write, fs::perms::none);

    write_file(tmp / "taken.flp", "mine");
    EXPECT_EQ(classify(copy_keeping_times(from, tmp / "taken.flp")), Fault::already_exists);
    EXPECT_EQ(read_file(tmp / "taken.flp"), "mine");

    // A read-only copy can still be removed, as on POSIX.
    EXPECT_FALSE(remove_file(tmp / "copy.flp"));
    EXPECT_EQ(classify(remove_file(tmp / "copy.flp")), Fault::not_found);
}

TEST(FileSystem, ListingReportsLinksWithoutFollowingThem) {
    TempDir tmp;
    fs::create_directories(tmp / "root" / "sub");
    write_file(tmp / "root" / "a.flp", "12345");
    std::error_code link_ec;
    fs::create_directory_symlink(tmp / "root" / "sub", tmp / "root" / "link", link_ec);

    std::vector<std::pair<std::string, Kind>> seen;
    std::uint64_t size = 0;
    ASSERT_FALSE(list_folder(tmp / "root", [&](const Entry& e) {
        seen.emplace_back(to_utf8(to_qstring(fs::path(NativeView(e.name())))), e.kind());
        Facts facts;
        if (e.kind() == Kind::regular && e.target(facts)) size = facts.size;
        return true;
    }));
    std::sort(seen.begin(), seen.end());
    std::vector<std::pair<std::string, Kind>> expected{{"a.flp", Kind::regular},
                                                       {"sub", Kind::folder}};
    if (!link_ec) expected.insert(expected.begin() + 1, {"link", Kind::link});
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(size, 5u);

    if (link_ec) GTEST_SKIP() << "links cannot be made here: " << link_ec.message();
    const std::error_code refused =
        list_folder(tmp / "root" / "link", [](const Entry&) { return true; }, {true});
    EXPECT_TRUE(refused);
    Facts facts;
    ASSERT_FALSE(examine(tmp / "root" / "link", facts, false));
    EXPECT_EQ(facts.kind, Kind::link);
    ASSERT_FALSE(examine(tmp / "root" / "link", facts, true));
    EXPECT_EQ(facts.kind, Kind::folder);
}

TEST(FileSystem, FreeSpaceOfARealVolume) {
    TempDir tmp;
    std::uint64_t free = 0;
    ASSERT_FALSE(free_space(tmp.path(), free));
    EXPECT_GT(free, 0u);
    EXPECT_TRUE(free_space(tmp / "missing" / "folder", free));
}

// Vietnamese letters, emoji (outside the BMP: surrogate pairs on Windows)
// and a path far beyond the old 260-character limit, through every call.
TEST(FileSystem, UnicodeAndLongNamesWorkThroughEveryCall) {
    TempDir tmp;
    const QString folder_name = QStringLiteral("Dự án nhạc 🎵 Tiếng Việt");
    fs::path deep = tmp.path() / to_path(folder_name);
    while (to_qstring(deep).size() < 400)
        deep /= to_path(QStringLiteral("thư mục rất dài ") + QString(40, u'đ'));
    ASSERT_FALSE(create_folders(deep));
    const QString file_name = QStringLiteral("Bài hát 🎹 mới — bản 1.flp");
    const fs::path file = deep / to_path(file_name);
    const fs::path temp = deep / to_path(file_name + QStringLiteral(".tmp"));
    ASSERT_FALSE(write_file_replacing(file, temp, "nhạc", true));
    ASSERT_FALSE(copy_keeping_times(file, deep / to_path(QStringLiteral("bản sao 📀.flp"))));

    std::vector<QString> listed;
    ASSERT_FALSE(list_folder(deep, [&](const Entry& e) {
        listed.push_back(to_qstring(fs::path(NativeView(e.name()))));
        return true;
    }));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<QString>{file_name, QStringLiteral("bản sao 📀.flp")}));

    std::error_code ec;
    File in = File::open(file, File::Mode::read, ec);
    ASSERT_FALSE(ec) << error_message(ec);
    char buffer[32];
    const std::size_t n = in.read(buffer, sizeof buffer, ec);
    EXPECT_EQ(std::string(buffer, n), "nhạc");
    // The text form of the path round-trips exactly.
    EXPECT_EQ(to_path(to_qstring(file)), file);
    EXPECT_TRUE(to_qstring(file).endsWith(file_name));
    Facts facts;
    ASSERT_FALSE(examine(file, facts));
    EXPECT_EQ(facts.size, std::string("nhạc").size());
}

// What Windows refuses is refused with a clear error and nothing is
// written under another name; Linux refuses only over-long names.
TEST(FileSystem, NamesTheSystemRefusesGiveAClearErrorAndWriteNothing) {
    TempDir tmp;
    struct Case {
        std::string name;
        Fault fault;
    };
    std::vector<Case> cases{{std::string(300, 'a') + ".flp", Fault::name_too_long}};
#ifdef _WIN32
    for (const char* name : {"CON", "nul.flp", "Com1.als", "lpt9", "beat.flp.", "beat.flp ",
                             "mix:v2.flp", "what?.flp", "pipe|name"})
        cases.push_back({name, Fault::bad_name});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = tmp / c.name;
        const fs::path temp = tmp / "ok.tmp";
        const std::error_code ec = write_file_replacing(target, temp, "data", true);
        EXPECT_EQ(classify(ec), c.fault) << ec.message();
        EXPECT_FALSE(error_message(ec).empty());
        EXPECT_EQ(classify(create_folders(tmp / c.name / "x")), c.fault);
        EXPECT_TRUE(names_in(tmp.path()).empty());
    }
}

// Every call of a replacing write and of a copy fails in turn, once and for
// good: afterwards the target holds the old bytes or the new ones whole, and
// no temporary file is left.
TEST(FileSystem, EveryFailingCallLeavesTheOldFileOrTheNewOneWhole) {
    const std::vector<Op> ops{Op::open,   Op::read,       Op::write,        Op::sync,
                              Op::close,  Op::rename,     Op::copy,         Op::set_times,
                              Op::remove, Op::free_space, Op::create_folder};
    const std::vector<std::error_code> errors{err(std::errc::no_space_on_device),
                                              err(std::errc::io_error)};
    const std::string old_bytes = "old contents";
    const std::string new_bytes(1048576 + 3, 'n');  // two chunks of a copy
    int failures = 0;
    for (const Op op : ops) {
        for (const std::error_code& error : errors) {
            for (const bool persistent : {false, true}) {
                for (int nth = 1;; ++nth) {
                    SCOPED_TRACE(::testing::Message()
                                 << "op " << static_cast<int>(op) << " call " << nth << " "
                                 << error.message() << (persistent ? " persistent" : " once"));
                    TempDir tmp;
                    const fs::path target = tmp / "config.json";
                    const fs::path source = tmp / "project.flp";
                    write_file(target, old_bytes);
                    write_file(source, new_bytes);
                    bool fired = false;
                    std::error_code write_ec, copy_ec;
                    {
                        ScopedFault fault(FaultPlan{op, nth, error, persistent});
                        write_ec =
                            write_file_replacing(target, tmp / "config.json.tmp", new_bytes, true);
                        copy_ec = copy_keeping_times(source, tmp / "copy.flp.partial");
                        fired = testing::fired();
                    }
                    const std::string now = read_file(target);
                    EXPECT_TRUE(now == old_bytes || now == new_bytes);
                    EXPECT_EQ(now == new_bytes, !write_ec);
                    if (copy_ec) {
                        EXPECT_FALSE(fs::exists(tmp / "copy.flp.partial"));
                    } else {
                        EXPECT_EQ(read_file(tmp / "copy.flp.partial"), new_bytes);
                        fs::remove(tmp / "copy.flp.partial");
                    }
                    EXPECT_FALSE(has_temporary(tmp.path()));
                    EXPECT_EQ(read_file(source), new_bytes);
                    if (write_ec || copy_ec) ++failures;
                    if (!fired) break;
                }
            }
        }
    }
    EXPECT_GT(failures, 0);
}

#ifndef _WIN32
// The kernel's copy refuses some pairs of files (across file systems, on
// some network mounts); the copy then moves the bytes itself.
TEST(FileSystem, CopyFallsBackWhenTheKernelCopyIsRefused) {
    TempDir tmp;
    const std::string bytes(3 * 1048576 + 11, 'k');
    write_file(tmp / "from.flp", bytes);
    for (const std::errc refusal : {std::errc::cross_device_link, std::errc::function_not_supported,
                                    std::errc::operation_not_supported}) {
        ScopedFault fault(FaultPlan{Op::copy, 1, err(refusal), true});
        fs::remove(tmp / "to.flp");
        ASSERT_FALSE(copy_keeping_times(tmp / "from.flp", tmp / "to.flp"));
        EXPECT_TRUE(testing::fired());
        EXPECT_EQ(read_file(tmp / "to.flp"), bytes);
    }
}
#endif

// What the program decides from an error: the system's own codes for a full
// disk and for a file that another program holds ("in use" is a denial).
TEST(FileSystem, ErrorsAreClassifiedAsTheProgramActsOnThem) {
    struct Case {
        std::error_code code;
        Fault fault;
    };
    const auto sys = [](int value) { return std::error_code(value, std::system_category()); };
    std::vector<Case> cases{{err(std::errc::no_space_on_device), Fault::disk_full},
                            {err(std::errc::permission_denied), Fault::access_denied},
                            {err(std::errc::device_or_resource_busy), Fault::access_denied},
                            {err(std::errc::no_such_file_or_directory), Fault::not_found},
                            {err(std::errc::file_exists), Fault::already_exists},
                            {err(std::errc::io_error), Fault::other},
                            {std::error_code(), Fault::none}};
#ifdef _WIN32
    for (const int in_use : {ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_ACCESS_DENIED})
        cases.push_back({sys(in_use), Fault::access_denied});
    for (const int full : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL})
        cases.push_back({sys(full), Fault::disk_full});
    cases.push_back({sys(ERROR_INVALID_NAME), Fault::bad_name});
    cases.push_back({sys(ERROR_FILENAME_EXCED_RANGE), Fault::name_too_long});
#else
    for (const int in_use : {EBUSY, ETXTBSY, EACCES, EROFS})
        cases.push_back({sys(in_use), Fault::access_denied});
    for (const int full : {ENOSPC, EDQUOT, EFBIG}) cases.push_back({sys(full), Fault::disk_full});
    cases.push_back({sys(ENAMETOOLONG), Fault::name_too_long});
#endif
    for (const Case& c : cases) EXPECT_EQ(classify(c.code), c.fault) << c.code.message();
}

#ifndef _WIN32

// Reading opens only a plain file. A pipe would make the open (and then
// each read) wait for a writer that never comes, and a device like
// /dev/zero never ends; both are refused at once, links followed. Run in a
// child with an alarm, so that a regression fails instead of hanging.
TEST(FileSystem, ReadingRefusesWhatIsNoPlainFileAtOnce) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    fs::create_directory(tmp / "folder");
    fs::create_symlink("/dev/zero", tmp / "zero");
    fs::create_symlink(tmp / "pipe", tmp / "link to pipe");
    write_file(tmp / "plain", "x");
    fs::create_symlink(tmp / "plain", tmp / "link to plain");
    for (const char* name : {"pipe", "folder", "zero", "link to pipe"}) {
        const test::ChildOutcome outcome = test::run_in_child([&] {
            std::error_code ec;
            const File file = File::open(tmp / name, File::Mode::read, ec);
            return ec == not_a_plain_file() && !file.is_open();
        });
        EXPECT_TRUE(outcome) << name << ": " << outcome.what;
    }
    EXPECT_EQ(classify(not_a_plain_file()), Fault::other);
    for (const char* name : {"plain", "link to plain"}) {
        std::error_code ec;
        File file = File::open(tmp / name, File::Mode::read, ec);
        ASSERT_FALSE(ec) << name << ": " << error_message(ec);
        char buffer[4];
        EXPECT_EQ(std::string(buffer, file.read(buffer, sizeof buffer, ec)), "x") << name;
    }
}

#endif

#ifdef _WIN32

// Reading opens only a file on a disk: a named pipe (which a read could wait
// on for ever) is refused at once.
TEST(FileSystemWindows, ReadingRefusesANamedPipe) {
    const std::wstring name = L"\\\\.\\pipe\\nolu-test-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 2, 4096,
                                       4096, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) GTEST_SKIP() << "named pipes cannot be made here";
    std::error_code ec;
    const File file = File::open(fs::path(name), File::Mode::read, ec);
    EXPECT_EQ(ec, not_a_plain_file()) << error_message(ec);
    EXPECT_FALSE(file.is_open());
    ::CloseHandle(server);
}

HANDLE hold(const fs::path& path, DWORD share) {
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A DAW keeps its project open for writing while the program reads it; a
// program that holds a file without sharing makes every call wait a bounded
// while (delays from the hooks, never a real sleep here) and then fail as
// access denied, and a holder that lets go during the wait lets the call
// through.
TEST(FileSystemWindows, SharingWithTheDawAndBoundedRetriesOnAFileInUse) {
    TempDir tmp;
    const fs::path project = tmp / "beat.flp";
    write_file(project, "v1");

    HANDLE daw = hold(project, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(daw, INVALID_HANDLE_VALUE);
    std::error_code ec;
    {
        File in = File::open(project, File::Mode::read, ec);
        ASSERT_FALSE(ec) << error_message(ec);
        char buffer[8];
        EXPECT_EQ(std::string(buffer, in.read(buffer, sizeof buffer, ec)), "v1");
    }
    ::CloseHandle(daw);

    std::vector<double> waits;
    std::vector<std::string> lines;
    set_retry_hooks({[&](double s) { waits.push_back(s); },
                     [&](const std::string& line) { lines.push_back(line); }});
    HANDLE locker = hold(project, 0);
    ASSERT_NE(locker, INVALID_HANDLE_VALUE);
    File refused = File::open(project, File::Mode::read, ec);
    EXPECT_EQ(classify(ec), Fault::access_denied) << error_message(ec);
    EXPECT_EQ(waits.size(), 5u);
    double total = 0;
    for (double w : waits) total += w;
    EXPECT_NEAR(total, 0.375, 1e-9);
    EXPECT_EQ(lines.size(), waits.size());

    write_file(tmp / "beat.flp.tmp", "v2");
    EXPECT_EQ(classify(replace_file(tmp / "beat.flp.tmp", project)), Fault::access_denied);
    ::CloseHandle(locker);
    EXPECT_EQ(read_file(project), "v1");

    locker = hold(project, 0);
    set_retry_hooks({[&](double) {
                         if (locker) ::CloseHandle(locker);
                         locker = nullptr;
                     },
                     {}});
    EXPECT_FALSE(replace_file(tmp / "beat.flp.tmp", project));
    EXPECT_EQ(read_file(project), "v2");
    set_retry_hooks({});
}

// A junction (the folder link Windows users meet most, and what some
// installers put in Documents) is reported as a link and never walked.
bool make_junction(const fs::path& junction, const fs::path& target) {
    // The substitute name is the target in the system's own form.
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
    const std::wstring print = fs::absolute(target).native();
    // The documented mount-point layout: tag, data length, reserved, then
    // the offsets and lengths of both names and the names themselves.
    const auto bytes_of = [](const std::wstring& t) {
        return static_cast<WORD>(t.size() * sizeof(wchar_t));
    };
    const WORD names = static_cast<WORD>(bytes_of(substitute) + bytes_of(print) + 4);
    std::vector<unsigned char> buffer;
    const auto put = [&](const void* p, std::size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        buffer.insert(buffer.end(), c, c + n);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const WORD data_length = static_cast<WORD>(8 + names);
    const WORD header[] = {
        data_length,    0, 0, bytes_of(substitute), static_cast<WORD>(bytes_of(substitute) + 2),
        bytes_of(print)};
    put(&tag, sizeof tag);
    put(header, sizeof header);
    const wchar_t nul = 0;
    put(substitute.data(), bytes_of(substitute));
    put(&nul, sizeof nul);
    put(print.data(), bytes_of(print));
    put(&nul, sizeof nul);
    fs::create_directory(junction);
    HANDLE h = ::CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    const bool ok =
        ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    ::CloseHandle(h);
    return ok;
}

TEST(FileSystemWindows, JunctionsAreReportedAsLinksAndNotWalked) {
    TempDir tmp;
    fs::create_directories(tmp / "target");
    write_file(tmp / "target" / "inside.flp", "x");
    fs::create_directories(tmp / "root");
    if (!make_junction(tmp / "root" / "junction", tmp / "target"))
        GTEST_SKIP() << "junctions cannot be made here";
    std::vector<std::pair<std::string, Kind>> seen;
    ASSERT_FALSE(list_folder(tmp / "root", [&](const Entry& e) {
        seen.emplace_back(to_utf8(to_qstring(fs::path(NativeView(e.name())))), e.kind());
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Kind>>{{"junction", Kind::link}}));
    Facts facts;
    ASSERT_FALSE(examine(tmp / "root" / "junction", facts, false));
    EXPECT_EQ(facts.kind, Kind::link);
    EXPECT_TRUE(list_folder(tmp / "root" / "junction", [](const Entry&) { return true; }, {true}));
}

#endif

}  // namespace
}  // namespace nolu::fsys
