// The DAW-control modules on the real Win32 surface: a copy of the fake DAW
// named like FL Studio's executable is found, saved and located as a real
// FL Studio would be.
// clang-format off
#include "fake_daw_process.h"  // first: it puts winapi.h before <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include "clock.h"
#include "project_locator.h"
#include "support/temp_dir.h"
#include "windows/daw_detector.h"
#include "windows/voro_automation.h"

namespace nolu::win {
namespace {

using testing::FakeDaw;
using testing::read_file;

class Win32DawControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(testing::fake_daw_exe(), tmp / "FL64.exe");
        {
            std::ofstream out(project, std::ios::binary);
            out << "unsaved work\n";
        }
    }
    FakeDaw::Options options(std::vector<std::wstring> flags = {}) {
        FakeDaw::Options o;
        o.project = project;
        o.exe = tmp / "FL64.exe";
        o.flags = std::move(flags);
        return o;
    }
    std::optional<RunningDaw> detected_fl_studio() {
        for (const RunningDaw& d : detect_running_daws())
            if (d.key == QStringLiteral("fl_studio")) return d;
        return std::nullopt;
    }

    Win32Api api;
    ScopedPlatform installed{api};
    test::TempDir tmp;
    std::filesystem::path project = tmp / "Song.flp";
};

TEST_F(Win32DawControlTest, DetectionFindsTheDawAndItsMainWindow) {
    FakeDaw daw(api, options());
    const std::optional<RunningDaw> found = detected_fl_studio();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, daw.pid());
    EXPECT_EQ(found->process_name, QStringLiteral("FL64.exe"));
    EXPECT_EQ(found->window_handle, daw.hwnd());
    EXPECT_EQ(found->window_title, QStringLiteral("Song.flp* - FL Studio"));
    EXPECT_EQ(found->instance_count, 1);
    EXPECT_FALSE(found->privilege_mismatch);  // same user, same rights
}

TEST_F(Win32DawControlTest, AVoroIsInvokedByTheAppCommandAndConfirmedOnDisk) {
    FakeDaw daw(api, options());
    const std::optional<RunningDaw> found = detected_fl_studio();
    ASSERT_TRUE(found.has_value());
    const VoroAutomationResult result =
        voro_daw(*found, std::nullopt, project, DEFAULT_VERIFY_TIMEOUT_SECONDS, system_clock());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.verified_write);
    EXPECT_EQ(result.method, METHOD_APPCOMMAND);
    EXPECT_EQ(result.verified_path, project);
    EXPECT_EQ(result.message, QStringLiteral("File project đã được ghi thành công"));
    EXPECT_EQ(read_file(project), "saved 1\n");
    EXPECT_EQ(api.window_text(daw.hwnd()), QStringLiteral("Song.flp - FL Studio"));
}

TEST_F(Win32DawControlTest, TheLocatorFindsTheProjectTheDawHoldsOpen) {
    FakeDaw daw(api, options({L"--hold-open"}));
    const std::optional<std::filesystem::path> open = find_open_project(
        daw.pid(), QStringLiteral(".flp"), QStringLiteral("Song.flp - FL Studio"));
    ASSERT_TRUE(open.has_value());
    EXPECT_TRUE(std::filesystem::equivalent(*open, project)) << open->string();
}

// ---- the menu's plain save, in our words and in an English DAW's --------------------
//
// On a window of the test process: Wine keeps menus per process, so another
// process's menu bar would read as none there.

enum class Wording { ours, english };

class Win32MenuWordsTest : public ::testing::TestWithParam<Wording> {
  protected:
    fake_daw::Settings settings(int appcommand_busy_ms = 0) const {
        fake_daw::Settings s;
        s.english = GetParam() == Wording::english;
        s.appcommand_busy_ms = appcommand_busy_ms;
        return s;
    }
    bool saved(int n) {
        const std::string want = "saved " + std::to_string(n) + "\n";
        return testing::eventually([&] { return read_file(project) == want; });
    }

    Win32Api api;
    ScopedPlatform installed{api};
    test::TempDir tmp;
    std::filesystem::path project = tmp / "Song.flp";
};

INSTANTIATE_TEST_SUITE_P(Both, Win32MenuWordsTest,
                         ::testing::Values(Wording::ours, Wording::english), [](const auto& info) {
                             return info.param == Wording::ours ? "OurWords" : "EnglishWords";
                         });

TEST_P(Win32MenuWordsTest, TheMenusPlainSaveIsFoundPostedAndSelected) {
    testing::InProcessDaw daw(project, settings());
    EXPECT_EQ(_find_native_voro_command(daw.hwnd()),
              std::optional<int64_t>(int64_t{fake_daw::kIdVoro}));
    ASSERT_TRUE(_invoke_native_menu(daw.hwnd()));
    EXPECT_TRUE(saved(1));
    ASSERT_TRUE(_invoke_win32_menu_select(daw.hwnd()));
    EXPECT_TRUE(saved(2));
}

TEST_P(Win32MenuWordsTest, ADawBusyWhenTheAppCommandComesIsSavedThroughItsMenu) {
    // Busy for longer than the app command may take: the command times out
    // (and is ignored), and the menu entry posted meanwhile is handled once
    // the DAW is free again.
    testing::InProcessDaw daw(project, settings(2500));
    RunningDaw record;
    record.key = QStringLiteral("fl_studio");
    record.pid = static_cast<Pid>(GetCurrentProcessId());
    record.window_handle = daw.hwnd();
    record.window_title = QStringLiteral("Song.flp* - FL Studio");
    record.extension = QStringLiteral(".flp");
    const VoroAutomationResult result =
        voro_daw(record, std::nullopt, project, DEFAULT_VERIFY_TIMEOUT_SECONDS, system_clock());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.verified_write);
    EXPECT_EQ(result.method, METHOD_NATIVE_MENU);
    EXPECT_EQ(read_file(project), "saved 1\n");
}

}  // namespace
}  // namespace nolu::win
