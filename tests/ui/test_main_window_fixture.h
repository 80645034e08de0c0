#pragma once
// A main window on the offscreen platform, with a temp data root, a fake
// clock, scripted message boxes and pickers, and a simulated desktop that
// records which folders were shown in the file manager.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <vector>

#include "constants.h"
#include "models.h"
#include "sim/fake_clock.h"
#include "support/scripted_prompts.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"
#include "windows/winapi.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        QApplication::setQuitOnLastWindowClosed(false);
        desktop.set_windows(true);
        config.autosave_root = to_qstring(root);
    }

    MainWindow& make_window() {
        window = std::make_unique<MainWindow>(
            config, QIcon(), std::filesystem::path(":/assets/nolu_zude_voro_tool.png"), clock);
        return *window;
    }

    // A project file on disk, as the engine would name it in a detail.
    std::filesystem::path project(const std::string& name) {
        const auto path = tmp / "Songs" / name;
        write_file(path, "project");
        return path;
    }

    // Records every emission of a window signal.
    struct Spy {
        int count = 0;
        std::vector<QString> texts;
        std::vector<bool> flags;
    };

    TempDir tmp;
    ScopedDataRoot data_root{tmp.path()};
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform platform{desktop};
    ScriptedPrompts prompts;
    ui::ScopedUserPrompts scoped_prompts{prompts};
    std::filesystem::path root = tmp / "Music";
    AppConfig config;
    std::unique_ptr<MainWindow> window;
};

}  // namespace nolu::test
