// The demo session in-process: where it puts its files, what it writes, and
// what the program shows. (A run of the real program in demo mode is in
// demo_process_test.cpp.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <optional>

#include "app/shell.h"
#include "config.h"
#include "constants.h"
#include "demo/demo.h"
#include "logging_setup.h"
#include "path_safety.h"
#include "service/service.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/main_window.h"
#include "windows/winapi.h"

namespace nolu::app {
namespace {

namespace fs = std::filesystem;

// Real time, the demo's clock at 20 times: at most a few seconds.
template <typename Pred>
bool wait_for(Pred pred, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

// Copies in the demo's backup store whose name ends in `extension`.
int copies_in_store(const fs::path& demo_dir, const std::string& extension) {
    std::error_code ec;
    int found = 0;
    for (fs::recursive_directory_iterator
             it(demo_dir / "NOLU Projects" / to_path(BACKUP_FOLDER_NAME), ec),
         end;
         !ec && it != end; it.increment(ec))
        if (it->path().extension() == extension) ++found;
    return found;
}

// The demo's folder and, when given, its speed for one test, unset again
// however the test ends (a failed assertion included).
class DemoEnvironment {
  public:
    explicit DemoEnvironment(const fs::path& folder, const char* speed = nullptr) {
        qputenv("NOLU_DEMO_DIR", QFile::encodeName(to_qstring(folder)));
        if (speed) qputenv("NOLU_DEMO_SPEED", speed);
    }
    ~DemoEnvironment() {
        qunsetenv("NOLU_DEMO_SPEED");
        qunsetenv("NOLU_DEMO_DIR");
    }
    DemoEnvironment(const DemoEnvironment&) = delete;
    DemoEnvironment& operator=(const DemoEnvironment&) = delete;
};

TEST(Demo, EverythingLivesInTheDemoFolderAndTheWindowSaysItIsADemo) {
    test::TempDir tmp;
    test::ScopedDataRoot data{tmp.path()};  // the user's own data root
    const fs::path demo_dir = tmp / "demo";
    const DemoEnvironment env{demo_dir};
    {
        auto demo = demo::make_demo_session();
        ASSERT_TRUE(demo);
        // The data root moved into the demo folder before anything read it.
        EXPECT_EQ(appdata_root(), demo_dir / "AppData" / "NOLU RAZE DIVE TOOL");
        const AppConfig config = load_config();
        EXPECT_TRUE(config.first_run_complete);
        EXPECT_EQ(config.root_path(), demo_dir / "NOLU Projects");
        EXPECT_EQ(config.interval_minutes, 1);
        EXPECT_TRUE(fs::exists(demo_dir / "Music" / "FL Studio" / "Neon Nights.flp"));
        EXPECT_TRUE(fs::exists(demo_dir / "Music" / "Ableton" / "Sunset Drive Project" /
                               "Sunset Drive.als"));

        win::ScopedPlatform platform(demo->platform());
        ShellParts parts;
        parts.clock = &demo->clock();
        demo->prepare(parts);
        {
            Shell shell(std::move(parts));
            ASSERT_EQ(shell.start({}), std::nullopt);
            demo->started(shell);
            EXPECT_TRUE(shell.window->windowTitle().endsWith(QStringLiteral(" — DEMO")));
            QWidget* banner = shell.window->menuWidget();
            ASSERT_NE(banner, nullptr);
            EXPECT_EQ(banner->objectName(), QStringLiteral("demoBanner"));
            // Both DAWs were found by the engine's first detection.
            EXPECT_EQ(shell.service->running_daws().size(), 2);
            // The banner survives a rebuild for the other colour mode.
            shell.preview_theme(shell.theme_mode == u"light" ? QStringLiteral("dark")
                                                             : QStringLiteral("light"));
            EXPECT_EQ(shell.window->menuWidget(), banner);
            // No quit: its saves would wait for the DAWs in real time.
            demo->finish();
        }
    }
    app_logger().remove_handlers();
    // Nothing reached the data root the environment named before.
    EXPECT_FALSE(fs::exists(tmp / "local" / "NOLU RAZE DIVE TOOL"));
}

// The demo's "new, never-saved project" button: FL Studio leaves its saved
// project for one without a file. The card must never call that protected,
// and the naming prompt must come within the configured delay and a look.
TEST(Demo, TheNewUnsavedProjectButtonLeadsToTheNamingPrompt) {
    test::TempDir tmp;
    test::ScopedDataRoot data{tmp.path()};
    const DemoEnvironment env{tmp / "demo", "20"};
    {
        auto demo = demo::make_demo_session();
        ASSERT_TRUE(demo);
        win::ScopedPlatform platform(demo->platform());
        ShellParts parts;
        parts.clock = &demo->clock();
        int prompts = 0;
        parts.run_modal = [&](QDialog&) {
            ++prompts;
            return int(QDialog::Rejected);
        };
        demo->prepare(parts);
        {
            Shell shell(std::move(parts));
            ASSERT_EQ(shell.start({}), std::nullopt);
            demo->started(shell);
            const QString fl = QStringLiteral("fl_studio");
            QStringList statuses;
            QObject::connect(shell.service.get(), &ZudeVoroService::status_changed,
                             [&](const QString& key, const QString& status, const QString&) {
                                 if (key == fl) statuses << status;
                             });
            ASSERT_TRUE(
                wait_for([&] { return shell.service->current_project(fl).has_value(); }, 20000));
            auto* button =
                shell.window->findChild<QPushButton*>(QStringLiteral("demoUntitledButton"));
            ASSERT_NE(button, nullptr);
            statuses.clear();
            // Detections after the click: a count that a loaded machine does
            // not stretch, where the heartbeats (real time) against the demo's
            // clock (20 times faster) would.
            int detections = 0;
            QObject::connect(shell.service.get(), &ZudeVoroService::running_changed,
                             [&](const QList<RunningDaw>&) { ++detections; });
            button->click();
            ASSERT_TRUE(wait_for([&] { return prompts > 0; }, 20000))
                << statuses.join(u'\n').toStdString();
            // The new title is seen at one probe and confirmed at the next
            // (probes at most 3 s apart while the load guard runs, detections
            // at least 0.5 s apart), then the demo's 2 s delay runs out.
            const int probe_spacing = static_cast<int>(PROJECT_LOAD_PROBE_SECONDS / 0.5);
            EXPECT_LE(detections, 2 * probe_spacing + static_cast<int>(2.0 / 0.5) + 2)
                << statuses.join(u'\n').toStdString();
            EXPECT_FALSE(statuses.contains(QStringLiteral("Đang bảo vệ")))
                << statuses.join(u'\n').toStdString();
            EXPECT_FALSE(shell.service->current_project(fl).has_value());
            demo->finish();
        }
    }
    app_logger().remove_handlers();
}

// Left alone, the demo opens its own never-saved project once both projects
// have their first copies. It keeps the demo's time, as the copies do, so a
// demo run faster (the pictures under Wine, this test) reaches the prompt as
// much sooner; on the window's clock it would come 75 real seconds in.
TEST(Demo, ItsOwnNeverSavedProjectComesOnTheDemosClockAfterTheFirstCopies) {
    test::TempDir tmp;
    test::ScopedDataRoot data{tmp.path()};
    const fs::path demo_dir = tmp / "demo";
    const DemoEnvironment env{demo_dir, "20"};
    {
        auto demo = demo::make_demo_session();
        ASSERT_TRUE(demo);
        win::ScopedPlatform platform(demo->platform());
        ShellParts parts;
        parts.clock = &demo->clock();
        struct Prompt {
            double demo_seconds;
            int fl_copies;
            int live_copies;
        };
        std::optional<Prompt> prompt;
        double started_at = 0;
        parts.run_modal = [&](QDialog&) {
            if (!prompt)
                prompt =
                    Prompt{demo->clock().monotonic() - started_at,
                           copies_in_store(demo_dir, ".flp"), copies_in_store(demo_dir, ".als")};
            return int(QDialog::Rejected);
        };
        demo->prepare(parts);
        {
            Shell shell(std::move(parts));
            ASSERT_EQ(shell.start({}), std::nullopt);
            started_at = demo->clock().monotonic();
            demo->started(shell);
            // 75 s of the demo's time are under 4 real seconds here.
            const bool shown = wait_for([&] { return prompt.has_value(); }, 20000);
            demo->finish();
            ASSERT_TRUE(shown) << "no prompt after " << demo->clock().monotonic() - started_at
                               << " s of demo time";
            EXPECT_GE(prompt->demo_seconds, 75.0);
            EXPECT_GE(prompt->fl_copies, 1);
            EXPECT_GE(prompt->live_copies, 1);
            EXPECT_FALSE(shell.service->current_project(QStringLiteral("fl_studio")).has_value());
        }
    }
    app_logger().remove_handlers();
}

}  // namespace
}  // namespace nolu::app
