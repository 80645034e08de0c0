// The shell's flows with a real window, engine and tray on a simulated
// desktop, scripted answers for every box and dialog, and a data root in a
// temporary folder.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/instance_lock.h"
#include "app/shell.h"
#include "app/system_message_delivery.h"
#include "app/system_messages.h"
#include "config.h"
#include "constants.h"
#include "logging_setup.h"
#include "service/service.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/scripted_prompts.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "theme.h"
#include "ui/first_run_dialog.h"
#include "ui/main_window.h"
#include "ui/untitled_prompt.h"
#include "ui/user_prompts.h"

namespace nolu::app {
namespace {

namespace fs = std::filesystem;
using sim::FakeClock;
using sim::SimulatedDesktop;
using test::ScriptedPrompts;

// Body of the notice expected when the shell comes up with its window hidden; ShellVisibility
// pairs it with the product name as title and compares it to the shell's only notice.
const QString kHiddenNotice =
    QStringLiteral("Tool đang chạy ẩn và chờ FL Studio hoặc Ableton Live.");
// Title of the notice raised at start when the stored state flags a possible crash for a DAW that
// also has a recorded backup.
const QString kCrashTitle = QStringLiteral("Có bản khôi phục");

// Drains the event queue ten times so queued signal deliveries, and any events those handlers post
// in turn, run before the next check; a single pass can leave second-hand work pending.
void spin() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// Per-test fixture: a temporary data root, scripted answers installed for message boxes, and a
// fake clock driving a simulated desktop installed as the platform. Members are built in
// declaration order, so each scoped installer follows the object it installs (tmp before data,
// prompts before install_prompts, clock before desktop before install_platform). They are torn
// down in reverse.
class ShellTest : public ::testing::Test {
  protected:
    using Dialog = std::function<int(QDialog&)>;

    // The autosave root must exist on disk, because settings written by write_config point at it
    // and flows that use the folder expect it to be there.
    ShellTest() { fs::create_directories(root); }
    // Resetting the shell in the body destroys it before remove_handlers and before any member, so
    // its shutdown still sees the temp folder, the installed platform and the prompts.
    ~ShellTest() override {
        shell.reset();
        // The logger is process-wide; its file lives in this test's folder.
        app_logger().remove_handlers();
    }

    // Writes settings that already have the first run behind them, so start skips the first-run
    // dialog. The edit runs last and may override the root or the first-run flag. The file is what
    // later load_config, config_path and start read.
    void write_config(const std::function<void(AppConfig&)>& edit = {}) {
        AppConfig c;
        c.autosave_root = to_qstring(root);
        c.first_run_complete = true;
        if (edit) edit(c);
        voro_config(c);
    }

    // Builds the shell with test doubles wired in: the fake clock, a run_modal that answers from
    // the dialogs queue, and a restore_dialog that only records its arguments. adjust runs after
    // these defaults, so a test can replace any of them. The fixture owns the shell; the returned
    // reference lives until shell is reset or replaced.
    Shell& make_shell(const std::function<void(ShellParts&)>& adjust = {}) {
        ShellParts parts;
        parts.clock = &clock;
        parts.run_modal = [this](QDialog& dialog) {
            // The class name is recorded before the queue is checked, so dialog_kinds also lists
            // dialogs no test scripted.
            dialog_kinds.push_back(dialog.metaObject()->className());
            // An unscripted dialog fails the test but is still answered Rejected, so the flow
            // under test ends instead of hanging.
            if (dialogs.empty()) {
                ADD_FAILURE() << "unexpected dialog " << dialog.metaObject()->className();
                return int(QDialog::Rejected);
            }
            // Answers are consumed first in, first out: the first dialog shown gets the front
            // entry.
            Dialog answer = std::move(dialogs.front());
            dialogs.pop_front();
            return answer(dialog);
        };
        // The restore flow is replaced by a recorder of the folder and the parent widget; the two
        // trailing arguments are ignored.
        parts.restore_dialog = [this](const fs::path& at, QWidget* parent, auto, auto) {
            restores.push_back(at);
            restore_parents.push_back(parent);
        };
        if (adjust) adjust(parts);
        shell = std::make_unique<Shell>(std::move(parts));
        return *shell;
    }

    // The first-run dialog as a user fills it: picks `folder`, saves.
    Dialog first_run_picks(const fs::path& folder) {
        // The path answer is queued on the scripted prompts before the choose button is clicked,
        // so the folder request that the click makes finds it. Save then closes the dialog, and
        // its result code is handed back to the shell as the modal's return value.
        return [this, folder](QDialog& dialog) {
            auto& first = dynamic_cast<ui::FirstRunDialog&>(dialog);
            prompts.answer_path(to_qstring(folder));
            first.choose_button->click();
            first.save_button->click();
            return first.result();
        };
    }
    // Static, because the answer needs no fixture state: it clicks quit and returns whatever
    // result code that click left on the dialog.
    static Dialog first_run_leaves() {
        return [](QDialog& dialog) {
            dynamic_cast<ui::FirstRunDialog&>(dialog).quit_button->click();
            return dialog.result();
        };
    }

    test::TempDir tmp;
    // Points the config, state, log and lock paths under the temporary folder for this test's
    // life, so tests never share or touch real files.
    test::ScopedDataRoot data{tmp.path()};
    // The space in the folder name makes every flow handle a path with a blank.
    fs::path root = tmp / "Music Projects";
    ScriptedPrompts prompts;
    // Message boxes and path pickers go to the scripted prompts while this object lives.
    ui::ScopedUserPrompts install_prompts{prompts};
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform install_platform{desktop};
    // Scripted answers for run_modal, consumed front first; a test fills it before the action that
    // opens the dialogs.
    std::deque<Dialog> dialogs;
    // Class names of every dialog run_modal saw, in order, scripted or not.
    std::vector<std::string> dialog_kinds;
    // Folders the restore flow was opened on, in call order; restore_parents holds the matching
    // parents at the same index.
    std::vector<fs::path> restores;
    std::vector<QWidget*> restore_parents;
    std::unique_ptr<Shell> shell;
};

// ------------------------------------------------------------ start-up

TEST_F(ShellTest, AFinishedSetUpStartsEverythingAndShowsTheWindow) {
    // Without this write there is no settings file, and start would open the first-run dialog,
    // which nothing here answers.
    write_config();
    Shell& s = make_shell();
    // std::nullopt means start leaves the program running; a number would be the exit code of a
    // start that ends at once.
    EXPECT_EQ(s.start({}), std::nullopt);
    // A finished set-up must reach the running state without any modal dialog.
    EXPECT_TRUE(dialog_kinds.empty());
    ASSERT_TRUE(s.window);
    EXPECT_TRUE(s.window->isVisible());
    ASSERT_TRUE(s.service);
    EXPECT_TRUE(s.service->heartbeat_running());
    ASSERT_TRUE(s.instance_lock);
    EXPECT_TRUE(s.instance_lock->isLocked());
    // Closing the last window must not end the application, since the tray keeps the program
    // alive.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());

    // The log's first record names the font.
    const std::string log = test::read_file(log_path());
    // Log records take the form "time | LEVEL | text" and end in CRLF. The font line ends with its
    // point size, and the version line is built from the VERSION macro.
    EXPECT_NE(log.find(" | INFO | UI font configured: "), std::string::npos) << log;
    EXPECT_NE(log.find(" pt)\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(" | INFO | Version ") + VERSION + "\r\n"), std::string::npos)
        << log;
}

// The menu's entries are compared as visible texts, in order.
TEST_F(ShellTest, TheTrayMenuHasItsEntriesInOrder) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    ASSERT_TRUE(s.tray);
    // The tooltip's first line is the product name, followed by a newline and the status lines.
    EXPECT_TRUE(s.tray->toolTip().startsWith(QStringLiteral("NOLU RAZE DIVE TOOL\n")));
    QStringList texts;
    // Separators map to a fixed marker, so their position in the menu is checked along with the
    // texts.
    for (QAction* action : s.tray_menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Mở NOLU RAZE DIVE TOOL"),
                                  QStringLiteral("Lưu ngay"), QStringLiteral("Mở thư mục project"),
                                  QStringLiteral("Khôi phục phiên bản"),
                                  QStringLiteral("Kiểm tra cập nhật"), QStringLiteral("---"),
                                  QStringLiteral("Thoát")}));
}

// Started minimized, so the window begins hidden and each activation reason can be tested against
// it.
TEST_F(ShellTest, OnlyADoubleClickOnTheTrayIconShowsTheWindow) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({.minimized = true}), std::nullopt);
    ASSERT_FALSE(s.window->isVisible());
    for (auto reason :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick}) {
        // Single click, context click and middle click each leave the window hidden.
        emit s.tray->activated(reason);
        EXPECT_FALSE(s.window->isVisible()) << reason;
    }
    emit s.tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(s.window->isVisible());
}

// No settings file exists, so start must run the first-run dialog; the scripted answer picks root
// and saves.
TEST_F(ShellTest, FirstRunAcceptedSavesTheFolderAndStarts) {
    dialogs = {first_run_picks(root)};
    Shell& s = make_shell();
    EXPECT_EQ(s.start({}), std::nullopt);
    EXPECT_EQ(dialog_kinds, (std::vector<std::string>{"nolu::ui::FirstRunDialog"}));
    // The choice is read back from the settings file, not from the shell, to show it was written
    // to disk.
    const AppConfig saved = load_config();
    EXPECT_TRUE(saved.first_run_complete);
    EXPECT_EQ(saved.root_path(), root);
    ASSERT_TRUE(s.window);
    EXPECT_TRUE(s.window->isVisible());
}

// Leaving the first-run dialog ends start with exit code 0 before anything is created or written.
TEST_F(ShellTest, FirstRunLeftEndsWithCodeZeroAndWritesNothing) {
    dialogs = {first_run_leaves()};
    Shell& s = make_shell();
    EXPECT_EQ(s.start({}), 0);
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_FALSE(s.window);
    EXPECT_FALSE(s.service);
    EXPECT_EQ(s.tray, nullptr);
}

// One start-up case: name becomes the test suffix, options are the launch flags, configured picks
// between written settings and a first run, visible is the expected window state, and
// hidden_notice says whether exactly one hidden notice is expected.
struct Visibility {
    const char* name;
    LaunchOptions options;
    bool configured;  // false: the first run comes first
    bool visible;
    bool hidden_notice;
};

class ShellVisibility : public ShellTest, public ::testing::WithParamInterface<Visibility> {};

// Checks the window's visibility and the hidden notice for one row of the Flags table.
TEST_P(ShellVisibility, WindowAndNotice) {
    const Visibility& v = GetParam();
    if (v.configured) {
        write_config();
    } else {
        // Unconfigured rows run the first-run dialog, which picks root so start carries on.
        dialogs = {first_run_picks(root)};
    }
    Shell& s = make_shell();
    ASSERT_EQ(s.start(v.options), std::nullopt);
    EXPECT_EQ(s.window->isVisible(), v.visible);
    const auto hidden = std::make_pair(QStringLiteral("NOLU RAZE DIVE TOOL"), kHiddenNotice);
    // The count is checked before the front is read, so a missing notice gives one failure instead
    // of reading an empty list.
    EXPECT_EQ(s.notices.size(), v.hidden_notice ? 1u : 0u);
    if (v.hidden_notice && !s.notices.empty()) {
        EXPECT_EQ(s.notices.front(), hidden);
    }
}

// The rows show that --minimized hides the window and raises the notice, that --show wins over
// --minimized, and that --minimized still applies after a first run.
INSTANTIATE_TEST_SUITE_P(
    Flags, ShellVisibility,
    ::testing::Values(
        Visibility{"plain", {}, true, true, false},
        Visibility{"minimized", {.minimized = true}, true, false, true},
        Visibility{"minimized_and_show", {.minimized = true, .show = true}, true, true, false},
        Visibility{"show", {.show = true}, true, true, false},
        Visibility{"minimized_before_first_run", {.minimized = true}, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A second start while another copy holds the lock: a single information box, exit code 0, and no
// window, engine or settings write.
TEST_F(ShellTest, ASecondCopyShowsItsNoticeAndEndsWithCodeZero) {
    // The notice wears the user's colours, read from the settings file.
    write_config([](AppConfig& c) { c.theme = QStringLiteral("light"); });
    // The data root must exist before a lock file can be created inside it.
    fs::create_directories(appdata_root());
    // The test itself takes the instance lock, standing in for a copy that is already running.
    InstanceLock first = take_instance_lock(lock_path());
    ASSERT_EQ(first.outcome, InstanceLock::Outcome::acquired);
    // The settings bytes are kept to show that the second start writes nothing.
    const auto config_before = test::read_file(config_path());

    // The style sheet is cleared first, so a sheet captured during the box can only have come from
    // this start applying the stored light theme.
    qApp->setStyleSheet(QString());
    QString sheet_when_asked;
    // on_ask runs when the box is asked, so the sheet is captured at that moment rather than after
    // start returns.
    prompts.on_ask = [&](const auto&) { sheet_when_asked = qApp->styleSheet(); };

    Shell& s = make_shell();
    EXPECT_EQ(s.start({}), 0);
    EXPECT_EQ(sheet_when_asked, application_style_sheet(QStringLiteral("light")));
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.last().icon, ui::PromptIcon::Information);
    EXPECT_EQ(prompts.last().title, QStringLiteral("NOLU RAZE DIVE TOOL"));
    EXPECT_EQ(prompts.last().text,
              QStringLiteral("NOLU RAZE DIVE TOOL đang chạy dưới khay hệ thống."));
    EXPECT_FALSE(s.window);
    EXPECT_FALSE(s.service);
    EXPECT_EQ(test::read_file(config_path()), config_before);
    EXPECT_TRUE(first.lock->isLocked()) << "the running copy keeps its lock";
}

// Within one run the crash notice shows once and the flag is cleared in the stored state; a second
// run then has nothing to report.
TEST_F(ShellTest, TheCrashNoticeComesOnceAndIsClearedInTheState) {
    write_config();
    RuntimeState before;
    // Only fl_studio is flagged and has a backup; ableton_live's false flag must not produce a
    // notice of its own.
    before.possible_crash_by_daw.set(QStringLiteral("fl_studio"), true);
    before.possible_crash_by_daw.set(QStringLiteral("ableton_live"), false);
    before.last_backup_by_daw.set(QStringLiteral("fl_studio"), QStringLiteral("/b/x.flp"));
    // Stores this state so the shell's start reads it.
    voro_state(before);

    {
        Shell& s = make_shell();
        ASSERT_EQ(s.start({}), std::nullopt);
        ASSERT_EQ(s.notices.size(), 1u);
        EXPECT_EQ(s.notices[0].first, kCrashTitle);
        EXPECT_EQ(s.notices[0].second,
                  QStringLiteral("Phiên trước có project đang ở trạng thái chưa lưu khi DAW "
                                 "đóng. Bạn có thể mở mục Khôi phục phiên bản."));
        // The state on disk has the flag reset while the backup map is kept unchanged.
        const RuntimeState after = load_state();
        EXPECT_EQ(after.possible_crash_by_daw.get(QStringLiteral("fl_studio")), false);
        EXPECT_EQ(after.last_backup_by_daw, before.last_backup_by_daw);
        // Quitting, then destroying the first shell, releases the instance lock and writes the
        // state before the second shell starts.
        s.quit_app();
        shell.reset();
    }
    // The next start has nothing to say.
    Shell& again = make_shell();
    ASSERT_EQ(again.start({}), std::nullopt);
    EXPECT_TRUE(again.notices.empty());
}

// A flag with no entry in last_backup_by_daw leaves nothing to restore, so no notice is raised.
TEST_F(ShellTest, ACrashFlagWithoutAnyBackupGivesNoNotice) {
    write_config();
    RuntimeState before;
    before.possible_crash_by_daw.set(QStringLiteral("fl_studio"), true);
    voro_state(before);
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    EXPECT_TRUE(s.notices.empty());
}

// A refused registry write during start is logged as a warning, and start still shows the window.
TEST_F(ShellTest, AFailedStartupRegistrationIsLoggedAndStartUpGoesOn) {
    write_config([](AppConfig& c) { c.startup_with_windows = true; });
    // Makes the simulated registry refuse writes, so registering the program at Windows start
    // fails.
    desktop.set_registry_denied(true);
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    const std::string log = test::read_file(log_path());
    EXPECT_NE(log.find(" | WARNING | Startup registration failed: "), std::string::npos) << log;
    EXPECT_TRUE(s.window->isVisible());
}

// With both settings on, start registers one Run entry under the product name whose command ends
// in --minimized.
TEST_F(ShellTest, StartupRegistrationFollowsTheSettings) {
    write_config([](AppConfig& c) {
        c.startup_with_windows = true;
        c.start_minimized = true;
    });
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // The simulated registry's Run values, keyed by entry name.
    const auto values = desktop.run_values();
    ASSERT_EQ(values.count(QStringLiteral("NOLU RAZE DIVE TOOL")), 1u);
    EXPECT_TRUE(values.at(QStringLiteral("NOLU RAZE DIVE TOOL")).endsWith(u" --minimized"));
}

// ------------------------------------------------------------ operations

TEST_F(ShellTest, ApplyingSettingsSavesThemAndReportsAFailedRegistrationInTheLog) {
    // A settings save is written to disk, and a registration failure during the save shows in the
    // window's log.
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // The registry is refused only after start, so only the save path meets the failure.
    desktop.set_registry_denied(true);
    s.config.startup_with_windows = true;
    s.config.keep_versions = 44;
    // Emitting the window's signal stands in for the settings page's save button.
    emit s.window->config_saved(s.config);
    EXPECT_EQ(load_config().keep_versions, 44);
    EXPECT_TRUE(s.window->log->toPlainText().contains(
        QStringLiteral("Không thể cập nhật Windows Startup: ")))
        << s.window->log->toPlainText().toStdString();
}

// A settings file that cannot be written raises a critical box instead of ending the program.
TEST_F(ShellTest, ASettingsFileThatCannotBeWrittenGivesABoxNotACrash) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // A folder where the temporary file must go makes the write fail.
    fs::create_directories(fs::path(config_path()).concat(".tmp"));
    // 55 differs from the stored value, so the two checks below can tell the file and the memory
    // apart.
    s.config.keep_versions = 55;
    emit s.window->config_saved(s.config);
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.last().icon, ui::PromptIcon::Critical);
    EXPECT_EQ(prompts.last().title, QStringLiteral("Không lưu được thiết lập"));
    // The file keeps its old value, while the shell's in-memory settings keep the new one.
    EXPECT_NE(load_config().keep_versions, 55);
    EXPECT_EQ(s.config.keep_versions, 55) << "the program goes on with the new settings";
}

// A theme preview is written to the settings file at once, and both the window and the shell take
// the new theme.
TEST_F(ShellTest, ThemePreviewIsStoredAtOnceAndRebuildsTheWindow) {
    write_config([](AppConfig& c) { c.theme = QStringLiteral("dark"); });
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    EXPECT_EQ(s.window->_theme_mode, QStringLiteral("dark"));
    emit s.window->theme_preview_requested(QStringLiteral("light"));
    EXPECT_EQ(load_config().theme, QStringLiteral("light"));
    EXPECT_EQ(s.window->_theme_mode, QStringLiteral("light"));
    EXPECT_EQ(s.theme_mode, QStringLiteral("light"));
}

// The tray's restore entry opens the restore flow on the autosave root with the main window as
// parent, without any modal dialog going through run_modal.
TEST_F(ShellTest, RestoreOpensOnTheFolderOverTheWindow) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    s.restore_action->trigger();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0], root);
    EXPECT_EQ(restore_parents[0], s.window.get());
    EXPECT_TRUE(dialog_kinds.empty());
}

// With no folder set, restore asks through the first-run dialog. Leaving that dialog opens
// nothing; picking a folder stores it and opens restore on it.
TEST_F(ShellTest, RestoreWithoutAFolderAsksForOneAndACancelledChoiceOpensNothing) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // Only the in-memory root is cleared; the file keeps the old one, so the later check on
    // load_config shows a fresh save.
    s.config.autosave_root.clear();

    dialogs = {first_run_leaves()};
    s.restore_action->trigger();
    EXPECT_EQ(dialog_kinds, (std::vector<std::string>{"nolu::ui::FirstRunDialog"}));
    EXPECT_TRUE(restores.empty());

    // Choosing a folder this time: stored, shown in the settings page, and
    // the restore dialog opens on it.
    const fs::path other = tmp / "Other Projects";
    dialogs = {first_run_picks(other)};
    // The window's own request signal runs the same flow as the tray entry.
    emit s.window->restore_requested();
    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0], other);
    EXPECT_EQ(load_config().root_path(), other);
    EXPECT_EQ(s.window->root_edit->text(), to_qstring(other));
}

// Engine log events land in the window's log prefixed with the clock's local time, and engine
// notifications are added to the shell's notices.
TEST_F(ShellTest, EngineEventsReachTheLogWithTheTime) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // The expected line is the time as HH:mm:ss, two blanks, then the text, as timed_log_line
    // builds it.
    const QString expected = clock.local_now().toString(QStringLiteral("HH:mm:ss")) +
                             QStringLiteral("  FL Studio: đã lưu");
    emit s.service->event_logged(QStringLiteral("FL Studio: đã lưu"));
    EXPECT_TRUE(s.window->log->toPlainText().endsWith(expected))
        << s.window->log->toPlainText().toStdString();

    // Notifications are stored as title and body pairs, appended at the back.
    emit s.service->notification(QStringLiteral("T"), QStringLiteral("B"));
    ASSERT_FALSE(s.notices.empty());
    EXPECT_EQ(s.notices.back(), std::make_pair(QStringLiteral("T"), QStringLiteral("B")));
}

// A status line reaches its card. An identical repeat is skipped, but a repeat after the window
// was rebuilt is drawn again.
TEST_F(ShellTest, StatusLinesReachTheCardsAndRepeatsAreNotRedrawn) {
    write_config([](AppConfig& c) { c.theme = QStringLiteral("dark"); });
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    const QString key = QStringLiteral("fl_studio");
    emit s.service->status_changed(key, QStringLiteral("Đang bảo vệ"), QStringLiteral("/x.flp"));
    ASSERT_EQ(s.window->fl_detail->text(), QStringLiteral("Đang bảo vệ"));

    // A mark that only a redraw would wipe out.
    s.window->fl_detail->setText(QStringLiteral("marked"));
    // The same status and detail again leave the mark in place, so the shell must remember the
    // last line it drew and skip equal ones.
    emit s.service->status_changed(key, QStringLiteral("Đang bảo vệ"), QStringLiteral("/x.flp"));
    EXPECT_EQ(s.window->fl_detail->text(), QStringLiteral("marked"));

    // A changed line is shown; so is a repeat after the window was rebuilt.
    emit s.service->status_changed(key, QStringLiteral("Đang lưu"), QStringLiteral("/x.flp"));
    EXPECT_EQ(s.window->fl_detail->text(), QStringLiteral("Đang lưu"));
    // The theme preview rebuilds the window, so the remembered line no longer matches what is on
    // screen and the repeat below must be drawn.
    s.preview_theme(QStringLiteral("light"));
    s.window->fl_detail->setText(QStringLiteral("marked"));
    emit s.service->status_changed(key, QStringLiteral("Đang lưu"), QStringLiteral("/x.flp"));
    EXPECT_EQ(s.window->fl_detail->text(), QStringLiteral("Đang lưu"));
}

// The tray tells the state the header badge tells, and the last save.
TEST_F(ShellTest, TheTrayIconAndTooltipFollowTheBadge) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // Renders the tray icon at 32 px and reads the pixel at the state dot's centre; colours are
    // compared as #rrggbb names.
    auto dot = [&] {
        const int size = 32;
        const QImage image = s.tray->icon().pixmap(size, size).toImage();
        return image.pixelColor(tray_state_dot_centre(size)).name();
    };
    auto tip_lines = [&] { return s.tray->toolTip().split(QLatin1Char('\n')); };
    // Before any DAW is seen the tray shows the waiting level, and the tooltip's third line says
    // no save has happened yet.
    EXPECT_EQ(dot(), tray_state_colour(ProtectionLevel::Waiting).name());
    EXPECT_EQ(tip_lines(), (QStringList{QStringLiteral("NOLU RAZE DIVE TOOL"),
                                        QStringLiteral("Đang chờ — Chưa mở DAW"),
                                        QStringLiteral("Chưa có lần lưu nào")}));

    const QString key = QStringLiteral("fl_studio");
    const fs::path beat = root / "Beat.flp";
    // The project file is created so the path in the protected status names a real file.
    test::write_file(beat, "project");
    // A saving status followed by a protected one with a path turns the dot to the protecting
    // colour and records the save time.
    emit s.service->status_changed(key, QStringLiteral("Đang lưu"), QStringLiteral("Tự động lưu"));
    emit s.service->status_changed(key, QStringLiteral("Đã bảo vệ"), to_qstring(beat));
    EXPECT_EQ(dot(), tray_state_colour(ProtectionLevel::Protecting).name());
    // The clock has not moved, so the last-save line shows the current local time as HH:mm dd/MM
    // followed by the DAW's label.
    const QString saved_at = clock.local_now().toString(QStringLiteral("HH:mm dd/MM"));
    EXPECT_EQ(tip_lines(),
              (QStringList{QStringLiteral("NOLU RAZE DIVE TOOL"),
                           QStringLiteral("Đang bảo vệ — Tool đang hoạt động"),
                           QStringLiteral("Lưu lần cuối lúc %1 · FL Studio").arg(saved_at)}));

    // A failed save turns it red while the other DAW saves: green only
    // when the saves work.
    emit s.service->status_changed(QStringLiteral("ableton_live"), QStringLiteral("Đang bảo vệ"),
                                   QString());
    // One DAW protected while the other reports a failed save gives the attention level overall:
    // the worst card decides the dot, the tooltip and the window's badge title.
    emit s.service->status_changed(key, QStringLiteral("Chưa thể lưu"), QStringLiteral("Hết chỗ"));
    EXPECT_EQ(dot(), tray_state_colour(ProtectionLevel::Attention).name());
    EXPECT_EQ(tip_lines().value(1), QStringLiteral("Cần chú ý — Kiểm tra trạng thái project"));
    EXPECT_EQ(s.window->protection_title->text(), QStringLiteral("CẦN CHÚ Ý"));
}

// A save recorded by an earlier run shows at once, and the card's next
// save is the engine's own schedule.
TEST_F(ShellTest, TheCardsTakeTheLastSaveFromTheStateAndTheNextFromTheEngine) {
    write_config();
    RuntimeState earlier;
    // wall() counts seconds, so 20 * 60 places the stored save 1200 s, or 20 minutes, before now.
    earlier.last_voro_by_daw.set(QStringLiteral("fl_studio"), clock.wall() - 20 * 60);
    voro_state(earlier);
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // The card shows the stored save as a relative time, and the tooltip names the DAW.
    // ableton_live has no entry, so its card stays empty.
    EXPECT_EQ(s.window->fl_last_save->text(), QStringLiteral("Lưu lần cuối 20 phút trước"));
    EXPECT_TRUE(s.tray->toolTip().contains(QStringLiteral("· FL Studio")));
    EXPECT_EQ(s.window->ableton_last_save->text(), QString());
}

// Closing the window the first time says once, ever, that the tool stays.
TEST_F(ShellTest, TheFirstCloseSaysOnceThatTheToolGoesOnInTheTray) {
    write_config();
    // Forces the tray to count as available, so closing the window hides it instead of quitting.
    auto with_tray = [](ShellParts& parts) { parts.system_tray_available = [] { return true; }; };
    const QString title = QStringLiteral("Tool vẫn chạy dưới khay hệ thống");
    // Counts the notices carrying the tray title; it reads through the fixture's pointer, so it
    // follows whichever shell is current.
    auto told = [&] {
        return std::count_if(shell->notices.begin(), shell->notices.end(),
                             [&](const auto& n) { return n.first == title; });
    };
    {
        Shell& s = make_shell(with_tray);
        ASSERT_EQ(s.start({}), std::nullopt);
        s.window->close();
        EXPECT_FALSE(s.window->isVisible());
        EXPECT_EQ(told(), 1);
        // The body refers the user to the tray menu's quit entry.
        ASSERT_TRUE(s.notices.back().second.contains(QStringLiteral("“Thoát”")));
        // Showing and closing again in the same run adds no second notice.
        s.show_window();
        s.window->close();
        EXPECT_EQ(told(), 1);
        s.quit_app();
    }
    // A new shell on the same data root stands in for the next run; the told-once mark must have
    // been stored on disk.
    shell.reset();
    Shell& again = make_shell(with_tray);
    ASSERT_EQ(again.start({}), std::nullopt);
    again.window->close();
    EXPECT_EQ(told(), 0) << "said in an earlier run already";
}

// Texts longer than the limit shorten the path in their middle. The start, the file name and what
// follows the path are kept, with one ellipsis in place of the removed part.
TEST(BalloonText, LongNoticesAreFittedWithoutLosingTheirEnds) {
    const QString path = QStringLiteral("D:\\Music Projects\\") + QString(200, QLatin1Char('x')) +
                         QStringLiteral("\\Beat final.flp");
    const QString body = QStringLiteral("FL Studio: không ghi được %1 · Ổ đĩa đầy").arg(path);
    // The path alone makes the body far longer than BALLOON_TEXT_LIMIT, so the result is cut
    // exactly to the limit.
    const QString fitted = fit_balloon_text(body, BALLOON_TEXT_LIMIT);
    EXPECT_EQ(fitted.size(), BALLOON_TEXT_LIMIT);
    EXPECT_TRUE(fitted.startsWith(QStringLiteral("FL Studio: không ghi được D:\\Music")));
    EXPECT_TRUE(fitted.endsWith(QStringLiteral("\\Beat final.flp · Ổ đĩa đầy")))
        << fitted.toStdString();
    EXPECT_EQ(fitted.count(QStringLiteral("…")), 1);

    struct Case {
        QString text;
        int limit;
        QString expected;
    };
    // Each case pairs an input and limit with the exact output. 63 a's fit 63 as they are, while
    // 70 a's become 62 plus the ellipsis, 63 in all. For 61 a's and two emoji (65 units), keeping
    // 62 units would split the first emoji, so only the 61 a's stay before the ellipsis.
    const Case cases[] = {
        {QStringLiteral("Đã lưu project"), BALLOON_TITLE_LIMIT, QStringLiteral("Đã lưu project")},
        {QString(63, QLatin1Char('a')), 63, QString(63, QLatin1Char('a'))},
        // No path: the end goes.
        {QString(70, QLatin1Char('a')), 63, QString(62, QLatin1Char('a')) + QStringLiteral("…")},
        // A character written as two units is never cut in half.
        {QString(61, QLatin1Char('a')) + QStringLiteral("🎹🎹"), 63,
         QString(61, QLatin1Char('a')) + QStringLiteral("…")},
        // A path too short to shorten usefully: the end goes.
        {QStringLiteral("Lỗi /a/b.flp ") + QString(60, QLatin1Char('z')), 63,
         (QStringLiteral("Lỗi /a/b.flp ") + QString(60, QLatin1Char('z'))).left(62) +
             QStringLiteral("…")},
    };
    // Besides the exact output, every result must stay within its limit.
    for (const Case& c : cases) {
        const QString out = fit_balloon_text(c.text, c.limit);
        EXPECT_EQ(out, c.expected) << c.text.toStdString();
        EXPECT_LE(out.size(), c.limit);
    }
}

// Power messages and the window's pause request both reach the engine.
TEST_F(ShellTest, WindowRequestsReachTheEngine) {
    write_config();
    // A running FL Studio with a saved project, so there is a DAW whose card a pause can change.
    auto fl = desktop.add_fl_studio({.project = tmp / "Songs" / "Beat.flp"});
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);

    // Identifier of the shell's own message window, which is where system broadcasts are
    // delivered.
    const quintptr own = s.system_messages->window_id();
    // Suspend and automatic resume power broadcasts switch the engine's suspended state on and
    // off.
    deliver_system_message(own, WM_POWERBROADCAST_ID, PBT_APMSUSPEND_ID);
    EXPECT_TRUE(s.service->is_suspended());
    deliver_system_message(own, WM_POWERBROADCAST_ID, PBT_APMRESUMEAUTOMATIC_ID);
    EXPECT_FALSE(s.service->is_suspended());

    emit s.window->daw_pause_requested(QStringLiteral("fl_studio"), true);
    // The pause is handled through queued events, so they are drained before the card and the log
    // are read.
    spin();
    EXPECT_EQ(s.window->fl_detail->text(), QStringLiteral("Tạm dừng"));
    EXPECT_TRUE(s.window->log->toPlainText().contains(
        QStringLiteral("FL Studio: đã tạm dừng Zude Voro theo yêu cầu người dùng.")));
    (void)fl;
}

// The engine's folder warning shows the hidden window and asks a box whose body is the engine's
// text.
TEST_F(ShellTest, AFolderWarningBringsTheWindowForward) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({.minimized = true}), std::nullopt);
    ASSERT_FALSE(s.window->isVisible());
    emit s.service->folder_required(QStringLiteral("Thư mục không còn"));
    EXPECT_TRUE(s.window->isVisible());
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.last().title, QStringLiteral("Cần chọn lại thư mục"));
    EXPECT_EQ(prompts.last().text, QStringLiteral("Thư mục không còn"));
}

// A pending update is announced once each time the set of running DAWs becomes empty, not on every
// empty report.
TEST_F(ShellTest, APendingUpdateIsAnnouncedOnceEachTimeTheLastDawCloses) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // The update info is set directly, as if a check had already found version 1.2.0.
    s.pending_update.info = UpdateInfo{true, QStringLiteral("1.2.0"), {}, {}, {}};
    const auto notice = std::make_pair(QStringLiteral("Bản cập nhật đã sẵn sàng"),
                                       QStringLiteral("DAW đã đóng. Mở mục Cập nhật để cài phiên "
                                                      "bản 1.2.0."));
    RunningDaw fl;
    fl.key = QStringLiteral("fl_studio");
    auto count = [&] { return std::count(s.notices.begin(), s.notices.end(), notice); };
    // Two empty reports in a row give one announcement; a report with FL running and then an empty
    // one gives the second.
    s.on_running_changed({});
    s.on_running_changed({});
    EXPECT_EQ(count(), 1);
    s.on_running_changed({fl});
    s.on_running_changed({});
    EXPECT_EQ(count(), 2);
}

// The engine's untitled-project request opens the prompt for that DAW, and once it is answered the
// prompt queue is free.
TEST_F(ShellTest, AnUntitledProjectIsAskedAboutAndTheAnswerReachesTheEngine) {
    write_config();
    // No project path, so the simulated FL holds an untitled project.
    auto fl = desktop.add_fl_studio({});  // never saved
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    std::vector<int64_t> asked;
    // The scripted answer records which process the dialog was built for, then declines.
    dialogs = {[&](QDialog& d) {
        asked.push_back(dynamic_cast<ui::UntitledPromptDialog&>(d).daw().pid);
        return int(QDialog::Rejected);
    }};
    emit s.service->untitled_prompt(desktop.running_daw(fl));
    spin();
    EXPECT_EQ(asked, (std::vector<int64_t>{fl.pid}));
    // After the answer, the queue must not still count a prompt as shown, or later prompts would
    // wait forever.
    EXPECT_FALSE(s.prompt_queue->prompt_active);
}

// The flows with dialogs of their own, once they are part of the program.
TEST_F(ShellTest, TheRestoreEntryOpensTheRestoreDialog) {
    write_config();
    // No run_modal or restore_dialog override, so the real restore dialog and its own modal loop
    // run.
    ShellParts parts;
    parts.clock = &clock;
    shell = std::make_unique<Shell>(std::move(parts));
    ASSERT_EQ(shell->start({}), std::nullopt);
    // The dialog runs its own modal loop (and may show a progress box while
    // it reads the store); the user closes it once it is up.
    std::string shown;
    // trigger blocks inside the dialog's modal loop, so a real-time timer polling every 10 ms is
    // the only way to close the dialog from the test.
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The class is checked because a progress box may be the active modal first; the timer
        // keeps polling until the restore dialog itself is up.
        if (modal && modal->inherits("nolu::ui::RestoreDialog")) {
            shown = modal->metaObject()->className();
            closer.stop();
            modal->close();
        }
    });
    closer.start();
    shell->restore_action->trigger();
    // Stops the timer in case the dialog never appeared.
    closer.stop();
    EXPECT_EQ(shown, "nolu::ui::RestoreDialog");
}

// An engine completion suggestion asks a box titled for backup cleanup, and the queued answer is
// consumed.
TEST_F(ShellTest, ACompletionSuggestionAsksTheUser) {
    write_config();
    const fs::path project = tmp / "Songs" / "Old.flp";
    test::write_file(project, "old project");
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // The choice index is queued before the signal, since the box is asked synchronously inside
    // the handler.
    prompts.answer_index(2);  // later
    emit s.service->completion_suggested(to_qstring(project), QStringLiteral("fl_studio"), 40);
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ(prompts.last().title, QStringLiteral("Gợi ý dọn backup"));
    // No queued answer is left over, which shows the box was answered with it.
    EXPECT_EQ(prompts.unanswered(), 0);
}

// The untitled prompt, accepted with no folder set, asks for a folder through the first-run dialog
// over the main window, then stores the folder and shows it on the settings page.
TEST_F(ShellTest, SavingAnUntitledProjectWithoutAFolderAsksForOneOverTheWindow) {
    write_config();
    auto fl = desktop.add_fl_studio({});
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    s.config.autosave_root.clear();
    const fs::path chosen = tmp / "Chosen";
    QWidget* first_run_parent = nullptr;
    // First answer: accept the untitled prompt. Second: the first-run dialog, whose parent is
    // recorded before it picks the chosen folder.
    dialogs = {[](QDialog&) { return int(QDialog::Accepted); },
               [&, pick = first_run_picks(chosen)](QDialog& d) {
                   first_run_parent = d.parentWidget();
                   return pick(d);
               }};
    emit s.service->untitled_prompt(desktop.running_daw(fl));
    spin();
    EXPECT_EQ(dialog_kinds, (std::vector<std::string>{"nolu::ui::UntitledPromptDialog",
                                                      "nolu::ui::FirstRunDialog"}));
    EXPECT_EQ(first_run_parent, s.window.get());
    EXPECT_EQ(load_config().root_path(), chosen);
    EXPECT_EQ(s.window->root_edit->text(), to_qstring(chosen));
}

// ------------------------------------------------------------ quitting

TEST_F(ShellTest, QuittingSavesTheRunningDawFirstThenStopsEverything) {
    write_config();
    const fs::path project = tmp / "Songs" / "Beat.flp";
    // A dirty project, so the quit has unsaved work to save.
    auto fl = desktop.add_fl_studio({.project = project, .dirty = true});
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    ASSERT_TRUE(s.service->has_running_daws());
    int done = 0;
    // quit_done is counted to show the quit finishes exactly once.
    QObject::connect(&s, &Shell::quit_done, [&done] { ++done; });

    s.quit_action->trigger();
    EXPECT_GE(desktop.save_count(fl.hwnd), 1) << desktop.history().size();
    EXPECT_FALSE(s.service->heartbeat_running());
    EXPECT_TRUE(s.window->close_allowed());
    EXPECT_FALSE(s.tray->isVisible());
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(fs::exists(state_path())) << "the state is written on the way out";
}

// An update saves, starts its installer and quits: the quit saves no second
// time, but stops the engine and writes the state like any other.
TEST_F(ShellTest, TheQuitForAnUpdateStopsTheEngineAndWritesTheStateWithoutASecondSave) {
    write_config();
    auto fl = desktop.add_fl_studio({.project = tmp / "Songs" / "Beat.flp", .dirty = true});
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    ASSERT_TRUE(s.service->has_running_daws());
    int done = 0;
    QObject::connect(&s, &Shell::quit_done, [&done] { ++done; });

    s.quit_after_save(REASON_UPDATE);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
    EXPECT_FALSE(s.service->heartbeat_running());
    EXPECT_TRUE(s.window->close_allowed());
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(fs::exists(state_path())) << "the state is written on the way out";
    const std::string log = test::read_file(log_path());
    EXPECT_NE(log.find("Quit finished; engine stopped, state saved"), std::string::npos) << log;
}

// Windows ends the log-on: WM_QUERYENDSESSION, then WM_ENDSESSION, to every
// top-level window of the process. Shown or hidden, the program saves once,
// holds the log-off with its reason meanwhile and ends in order.
class EndOfLogOn : public ShellTest, public ::testing::WithParamInterface<bool> {};

// Runs once with the window shown and once hidden. A QUERYENDSESSION on the shell's message window
// saves once under a block reason and quits, and the ENDSESSION messages that follow add nothing.
TEST_P(EndOfLogOn, OneSaveRoundUnderABlockReasonAndAnOrderlyQuit) {
    const bool hidden = GetParam();
    write_config();
    // A dirty Ableton Live set, so the end of the session has something to save.
    auto live = desktop.add_ableton_live({.project = tmp / "Songs" / "Set.als", .dirty = true});
    Shell& s = make_shell();
    ASSERT_EQ(s.start({.minimized = hidden}), std::nullopt);
    ASSERT_TRUE(s.service->has_running_daws());
    ASSERT_EQ(s.window->isVisible(), !hidden);
    int done = 0;
    QObject::connect(&s, &Shell::quit_done, [&done] { ++done; });
    const quintptr own = s.system_messages->window_id();

    // The main window, when it has a native window at all, hears the same
    // broadcasts; they do not count twice.
    if (!hidden) {
        // Asking for winId creates a native window, which then receives the same broadcast; that
        // copy must neither save nor quit.
        deliver_system_message(s.window->winId(), WM_QUERYENDSESSION_ID, 0);
        EXPECT_EQ(done, 0);
        EXPECT_EQ(desktop.save_count(live.hwnd), 0);
    }

    // A false answer means the end of the session is not refused.
    EXPECT_FALSE(deliver_system_message(own, WM_QUERYENDSESSION_ID, 0)) << "never vetoed";
    EXPECT_EQ(desktop.save_count(live.hwnd), 1) << "one save round";
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(s.service->heartbeat_running());
    EXPECT_TRUE(s.window->close_allowed());
    EXPECT_TRUE(fs::exists(state_path()));
    using Reason = SimulatedDesktop::BlockReason;
    // The block reason is set with its text on the shell's message window, then cleared (nullopt)
    // on the same window, and nothing else.
    EXPECT_EQ(desktop.shutdown_block_reasons(),
              (std::vector<Reason>{{own, QStringLiteral("Đang lưu project trước khi đăng xuất…")},
                                   {own, std::nullopt}}));
    // The reason stands while the DAW saves.
    const auto history = desktop.history();
    // Index of the first history line containing the text; a missing line yields the history's
    // size, which places it after every line that is found.
    auto at = [&](const QString& text) {
        return std::find_if(history.begin(), history.end(),
                            [&](const QString& line) { return line.contains(text); }) -
               history.begin();
    };
    // The block comes before the save and is lifted only after it.
    EXPECT_LT(at(QStringLiteral("shutdown blocked")), at(QStringLiteral(" save (")));
    EXPECT_LT(at(QStringLiteral(" save (")), at(QStringLiteral("shutdown no longer blocked")));
    // The quit's last line is written before Windows gets its answer.
    const std::string log = test::read_file(log_path());
    EXPECT_NE(log.find("Windows is ending the session (WM_QUERYENDSESSION)"), std::string::npos);
    EXPECT_NE(log.find("Log-off held with a reason while saving"), std::string::npos);
    EXPECT_NE(log.find("Quit finished; engine stopped, state saved"), std::string::npos) << log;

    // WM_ENDSESSION follows; also a log-off that was called off sends it.
    for (std::uintptr_t ending : {1u, 0u})
        EXPECT_FALSE(deliver_system_message(own, WM_ENDSESSION_ID, ending));
    EXPECT_EQ(desktop.save_count(live.hwnd), 1) << desktop.history().size();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(desktop.shutdown_block_reasons().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Window, EndOfLogOn, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hidden" : "Shown"; });

// Started hidden, the window never gets a native handle, so sleep and wake must arrive through the
// shell's own message window.
TEST_F(ShellTest, StartedHiddenTheProgramHearsSleepAndWakeWithoutAnyWindowOfItsOwnShown) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({.minimized = true}), std::nullopt);
    // The main window never became a native window: whatever Windows says
    // reaches the hidden one of the system messages, or nothing.
    EXPECT_FALSE(s.window->testAttribute(Qt::WA_WState_Created));
    ASSERT_TRUE(s.system_messages);
    const quintptr own = s.system_messages->window_id();
    // A zero identifier would mean no message window exists to receive the broadcasts.
    ASSERT_NE(own, 0u);

    deliver_system_message(own, WM_POWERBROADCAST_ID, PBT_APMSUSPEND_ID);
    EXPECT_TRUE(s.service->is_suspended());
    // The resume message here differs from the automatic one used earlier; both lift the suspended
    // state.
    deliver_system_message(own, WM_POWERBROADCAST_ID, PBT_APMRESUMESUSPEND_ID);
    EXPECT_FALSE(s.service->is_suspended());
    const std::string log = test::read_file(log_path());
    EXPECT_NE(log.find("Windows announced a suspend"), std::string::npos) << log;
    EXPECT_NE(log.find("Windows announced a resume"), std::string::npos) << log;
    EXPECT_FALSE(s.window->isVisible());
}

// With no tray, closing the window runs the same quit the tray would.
TEST_F(ShellTest, WithoutATrayClosingTheWindowQuitsLikeTheTrayWould) {
    write_config();
    Shell& s = make_shell();
    ASSERT_EQ(s.start({}), std::nullopt);
    // On a system that reports a tray, closing only hides the window, so the case cannot be
    // checked there.
    if (s.tray_available) GTEST_SKIP() << "this platform has a tray";
    int done = 0;
    QObject::connect(&s, &Shell::quit_done, [&done] { ++done; });
    s.window->close();
    // The quit started by the close runs through queued events, so they are drained before
    // quit_done is counted.
    spin();
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(s.quitting);
    EXPECT_FALSE(s.service->heartbeat_running());
}

// Spins the event loop until `done` holds or `ms` of real time passed.
template <typename Done>
bool spin_until(Done done, int ms = 3000) {
    // Real time, not the fake clock, bounds the wait.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) {
        // Each pass waits at most 10 ms for events, so the loop checks done about every 10 ms.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // done is read once more after the loop, so a condition that became true on the last pass
    // still counts.
    return done();
}

// Started hidden while the tray is missing, the shell looks for it again a few times. It shows the
// window only if the tray never turns up, and keeps it hidden when the tray arrives in time.
TEST_F(ShellTest, StartedHiddenWithoutATrayTheWindowShowsOnceTheTrayStaysAway) {
    struct Case {
        const char* name;
        int tray_after;  // the tray turns up at this look (-1: never)
        bool window_shown;
    };
    const Case cases[] = {{"never", -1, true}, {"at_the_second_look", 2, false}};
    for (const Case& c : cases) {
        write_config();
        int looks = 0;
        Shell& s = make_shell([&](ShellParts& parts) {
            parts.system_tray_available = [&] {
                // looks counts every call. With tray_after 2, the calls seeing 0 and 1 return
                // false and the third returns true; with -1 every call returns false.
                return c.tray_after >= 0 && looks++ >= c.tray_after;
            };
            // Retrying every 1 ms, at most 3 times, keeps the wait short for the case where the
            // tray never comes.
            parts.tray_retry_ms = 1;
            parts.tray_retries = 3;
        });
        // The case name goes with each failure, since both cases share one test.
        ASSERT_EQ(s.start({.minimized = true}), std::nullopt) << c.name;
        EXPECT_FALSE(s.window->isVisible()) << c.name << ": the tray may still come";
        spin_until([&] { return s.window->isVisible() || s.tray_available; });
        spin();
        EXPECT_EQ(s.window->isVisible(), c.window_shown) << c.name;
        EXPECT_EQ(s.tray_available, !c.window_shown) << c.name;
        // The shell is destroyed before the next case so the instance lock is free and a new shell
        // can start.
        shell.reset();
    }
}

// A second start in the same process finds the lock taken, answers with the box and exit code 0,
// and asks the running copy to bring its hidden window forward.
TEST_F(ShellTest, ASecondStartBringsTheRunningWindowForward) {
    write_config();
    Shell& first = make_shell();
    ASSERT_EQ(first.start({.minimized = true}), std::nullopt);
    ASSERT_FALSE(first.window->isVisible());

    // Built without the fixture's doubles, so only the clock is shared with the first shell.
    ShellParts parts;
    parts.clock = &clock;
    Shell second(std::move(parts));
    EXPECT_EQ(second.start({}), 0);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.last().text,
              QStringLiteral("NOLU RAZE DIVE TOOL đang chạy dưới khay hệ thống."));

    // The first copy reacts to the knock through the event loop, so the test waits for its window
    // to appear.
    EXPECT_TRUE(spin_until([&] { return first.window->isVisible(); }));
    EXPECT_TRUE(first.instance_lock->isLocked());
    const std::string log = test::read_file(log_path());
    EXPECT_NE(log.find("A second start brought the window forward"), std::string::npos) << log;
}

// The installer's "--quit" ends a hidden copy the way the tray's quit does:
// the running DAW is saved first, the engine stops, the state is written,
// and no window comes forward on the way.
TEST_F(ShellTest, AQuitRequestRunsTheTraysQuit) {
    write_config();
    auto fl = desktop.add_fl_studio({.project = tmp / "Songs" / "Beat.flp", .dirty = true});
    Shell& s = make_shell();
    ASSERT_EQ(s.start({.minimized = true}), std::nullopt);
    ASSERT_TRUE(s.service->has_running_daws());
    int done = 0;
    QObject::connect(&s, &Shell::quit_done, [&done] { ++done; });

    // Sends a quit request over the channel derived from the lock path, waiting up to 1000 ms, as
    // the installer's --quit would.
    ASSERT_TRUE(
        knock_on_running_copy(instance_channel_name(lock_path()), 1000, KnockRequest::quit));
    // The quit runs in the first copy's event loop, so the test spins until quit_done arrives.
    EXPECT_TRUE(spin_until([&] { return done > 0; }));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(s.quitting);
    EXPECT_GE(desktop.save_count(fl.hwnd), 1);
    EXPECT_FALSE(s.service->heartbeat_running());
    EXPECT_FALSE(s.window->isVisible());
    EXPECT_TRUE(fs::exists(state_path()));
    const std::string log = test::read_file(log_path());
    EXPECT_NE(log.find("Asked to quit by another start"), std::string::npos) << log;
    // A quit request must not be taken for an ordinary second start that brings the window
    // forward.
    EXPECT_EQ(log.find("A second start brought the window forward"), std::string::npos) << log;
}

// The shell on virtual time with the engine's real workers and a simulated
// desktop; the test ticks the heartbeat itself.
class ShellScenario : public ::testing::Test {
  protected:
    // Only the logger needs clearing; each scenario quits its shell and stops the clock itself.
    ~ShellScenario() override { app_logger().remove_handlers(); }

    // Settings with the first run behind them and the autosave root set;
    // `adjust` changes the rest before they are written.
    void write_settings(const std::function<void(AppConfig&)>& adjust) {
        // The autosave root must exist before a project is saved under it.
        fs::create_directories(root);
        AppConfig c;
        c.autosave_root = to_qstring(root);
        c.first_run_complete = true;
        adjust(c);
        voro_config(c);
    }
    // Starts the shell hidden, with the heartbeat timer held: ticks come
    // from tick_until() only.
    std::unique_ptr<Shell> start(ShellParts parts) {
        parts.clock = &clock;
        auto shell = std::make_unique<Shell>(std::move(parts));
        EXPECT_EQ(shell->start({.minimized = true}), std::nullopt);
        // Holding the timer stops the engine's heartbeat from firing on its own, so each tick
        // comes only from the test.
        shell->service->hold_heartbeat_timer(true);
        return shell;
    }
    // Ticks every 0.2 s of virtual time until `done` holds or `seconds`
    // passed; true when it held.
    template <typename Done>
    bool tick_until(Shell& shell, double seconds, Done done) {
        // Each step advances virtual time by 0.2 s, runs one engine tick, runs every timer now due
        // and drains Qt events. For example, 120 s allows up to 600 steps, stopping early once
        // done holds.
        for (double t = 0; t < seconds && !done(); t += 0.2) {
            clock.run_for(0.2);
            shell.service->_tick();
            clock.run_until_idle();
            spin();
        }
        return done();
    }
    void tick_for(Shell& shell, double seconds) {
        // A condition that never holds turns tick_until into a fixed run of virtual time.
        tick_until(shell, seconds, [] { return false; });
    }
    // Quits the shell, then stops the driven clock so no virtual timers run after the scenario
    // ends.
    void quit(Shell& shell) {
        shell.quit_app();
        clock.stop();
    }

    test::TempDir tmp;
    test::ScopedDataRoot data{tmp.path()};
    const fs::path root = tmp / "Projects";
    ScriptedPrompts prompts;
    ui::ScopedUserPrompts install_prompts{prompts};
    // A driven clock advances only through run_for and run_until_idle, which the tick helpers
    // call.
    FakeClock clock{FakeClock::driven};
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform install_platform{desktop};
};

// The whole road of a never-saved project: the engine asks, the prompt
// shows, the user saves, and the DAW saves the project under the autosave
// root.
TEST_F(ShellScenario, ANeverSavedProjectIsNamedSavedAndProtected) {
    // A 2 s prompt delay lets the engine ask soon after the untitled project is seen.
    write_settings([](AppConfig& c) { c.untitled_prompt_delay_seconds = 2; });
    auto fl = desktop.add_fl_studio({});
    std::vector<int64_t> asked;
    ShellParts parts;
    // Every modal shown is taken to be the untitled prompt; it records the process and accepts,
    // which asks the DAW to save.
    parts.run_modal = [&](QDialog& dialog) {
        asked.push_back(dynamic_cast<ui::UntitledPromptDialog&>(dialog).daw().pid);
        return int(QDialog::Accepted);
    };
    auto shell = start(std::move(parts));
    // True once the DAW's project path starts with the root path (rfind at position 0 is a prefix
    // test) and the file exists.
    auto saved_under_root = [&] {
        const auto project = desktop.project_of(fl.hwnd);
        return project && project->string().rfind(root.string(), 0) == 0 && fs::exists(*project);
    };
    // Allows up to 120 s of virtual time for the delay, the prompt and the DAW's save.
    EXPECT_TRUE(tick_until(*shell, 120.0, saved_under_root))
        << desktop.history().size() << " desktop effects";
    EXPECT_EQ(asked, (std::vector<int64_t>{fl.pid}));
    quit(*shell);
}

// "Lưu ngay" in the tray saves at once, outside the schedule.
TEST_F(ShellScenario, SaveNowFromTheTraySavesAtOnce) {
    // A one-minute interval lets the first periodic save happen within the 50 s of ticks below.
    write_settings([](AppConfig& c) { c.interval_minutes = 1; });
    auto fl = desktop.add_fl_studio({.project = tmp / "Songs" / "Beat.flp"});
    auto shell = start({});
    tick_for(*shell, 50);  // past the load guard and the first periodic save
    const int before = desktop.save_count(fl.hwnd);
    ASSERT_GE(before, 1);
    // The tray's save-now entry must cause exactly one extra save within 5 s of virtual time,
    // outside the schedule.
    shell->voro_action->trigger();
    tick_for(*shell, 5);
    EXPECT_EQ(desktop.save_count(fl.hwnd), before + 1);
    // The card tells that save and the engine's own next one.
    EXPECT_EQ(shell->window->fl_last_save->text(), QStringLiteral("Lưu lần cuối vừa xong"));
    EXPECT_EQ(shell->window->fl_next_save->text(), QStringLiteral("Lần lưu tới trong giây lát"));
    quit(*shell);
}

// Flags count wherever they stand on the command line, and anything else is ignored.
TEST(LaunchOptions, FlagsAnywhereOnTheLineOthersIgnored) {
    // Prepends a program name, because parse_command_line skips the first element.
    auto parse = [](std::initializer_list<const char*> args) {
        QStringList list{QStringLiteral("nolu")};
        for (const char* a : args) list << QString::fromLatin1(a);
        return parse_command_line(list);
    };
    EXPECT_EQ(parse({}), LaunchOptions{});
    EXPECT_EQ(parse({"x", "--minimized", "y"}), (LaunchOptions{.minimized = true}));
    EXPECT_EQ(parse({"--show", "--minimized"}), (LaunchOptions{.minimized = true, .show = true}));
    EXPECT_EQ(parse({"--demo"}), (LaunchOptions{.demo = true}));
    EXPECT_EQ(parse({"--quit"}), (LaunchOptions{.quit = true}));
    // Near misses start nothing special.
    EXPECT_EQ(parse({"--Demo", "-demo", "--minimised", "--help", "/quit"}), LaunchOptions{});
    // The program's own name never counts.
    EXPECT_EQ(parse_command_line({QStringLiteral("--demo")}), LaunchOptions{});
}

// The time is zero-padded as HH:mm:ss and followed by two blanks: 9:05:07 gives "09:05:07  x".
TEST(TimedLogLine, TimeThenTwoBlanks) {
    const QDateTime at(QDate(2025, 3, 14), QTime(9, 5, 7));
    EXPECT_EQ(timed_log_line(at, QStringLiteral("x")), QStringLiteral("09:05:07  x"));
}

}  // namespace
}  // namespace nolu::app
