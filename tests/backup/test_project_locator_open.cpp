// Finding the project among the files a DAW process holds open, against the
// simulated desktop's processes and real files in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "project_locator.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "windows/winapi.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Reference modification time in seconds since the epoch.
constexpr double T0 = 1741944605.0;

// Writes four bytes and stamps the time through file_clock, so the open-file search can compare
// times.
fs::path file_at(const fs::path& p, double epoch_seconds) {
    write_file(p, "data");
    fs::last_write_time(
        p, std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
               std::chrono::nanoseconds(int64_t(epoch_seconds * 1e9)))));
    return p;
}

class OpenProject : public ::testing::Test {
  protected:
    test::TempDir tmp;
    sim::FakeClock clock;
    // Built from clock, which is declared above it and so already exists.
    sim::SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};

    // Adds a process that reports the given files as open, in that order, and the status its
    // open-file query gives; returns the new pid.
    win::Pid daw_holding(std::vector<fs::path> files,
                         win::OpenFiles::Status status = win::OpenFiles::Status::ok) {
        sim::ProcessSpec desc;
        desc.exe_name = QStringLiteral("FL64.exe");
        desc.open_files = std::move(files);
        desc.open_files_status = status;
        return desktop.add_process(desc);
    }
};

// The title's name picks the open file of that name, with case and a leading asterisk ignored.
// Without a usable name, the newest open .flp wins: Other.flp at T0+20. The backup copy (T0+90),
// the .wav (T0+99) and the missing file are all ruled out.
TEST_F(OpenProject, PrefersTheFileNamedInTheTitleElseTheNewest) {
    const fs::path other = file_at(tmp / "a" / "Other.flp", T0 + 20);
    const fs::path song = file_at(tmp / "b" / "My Song.flp", T0);
    const fs::path backup = file_at(tmp / "Zude Voro Backup" / "My Song" / "My Song.flp", T0 + 90);
    const fs::path sample = file_at(tmp / "b" / "kick.wav", T0 + 99);
    const win::Pid pid = daw_holding({sample, backup, other, tmp / "b" / "Missing.flp", song});

    struct Case {
        const char* title;
        fs::path expected;
    };
    const Case cases[] = {
        {"My Song.flp - FL Studio 21", song},
        {"*my song.flp - FL Studio 21", song},
        {"FL Studio 21", other},
        {"Elsewhere.flp - FL Studio 21", other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_open_project(pid, QStringLiteral(".flp"), QString::fromUtf8(c.title)),
                  c.expected)
            << c.title;
}

// Equal times keep the first reported file, the extension matches in any case, and no open file
// ends in .als.
TEST_F(OpenProject, EqualTimesGoToTheFirstReportedAndExtensionsIgnoreCase) {
    const fs::path first = file_at(tmp / "x" / "First.FLP", T0);
    const fs::path second = file_at(tmp / "y" / "Second.flp", T0);
    const win::Pid pid = daw_holding({first, second});
    EXPECT_EQ(find_open_project(pid, QStringLiteral(".flp"), QStringLiteral("FL Studio 21")),
              first);
    EXPECT_EQ(find_open_project(pid, QStringLiteral(".als"), QStringLiteral("FL Studio 21")),
              std::nullopt);
}

TEST_F(OpenProject, AnOpenBackupCopyIsNeverTheProject) {
    const fs::path copy = file_at(tmp / "root" / "_NOLU_BACKUPS" / "Beat" / "Beat.flp", T0);
    const win::Pid pid = daw_holding({copy});
    EXPECT_EQ(find_open_project(pid, QStringLiteral(".flp"), QStringLiteral("Beat.flp")),
              std::nullopt);
}

// Denied, failed, ended and never-started processes all give nullopt even though Song.flp exists
// on disk.
TEST_F(OpenProject, AnUnanswerableProcessGivesNoAnswer) {
    const fs::path song = file_at(tmp / "Song.flp", T0);
    const win::Pid denied = daw_holding({song}, win::OpenFiles::Status::access_denied);
    const win::Pid failed = daw_holding({song}, win::OpenFiles::Status::failed);
    const win::Pid ended = daw_holding({song});
    desktop.end_process(ended);
    for (const win::Pid pid : {denied, failed, ended, win::Pid{987654}})
        EXPECT_EQ(find_open_project(pid, QStringLiteral(".flp"), QStringLiteral("Song.flp")),
                  std::nullopt)
            << pid;
}

}  // namespace
}  // namespace nolu
