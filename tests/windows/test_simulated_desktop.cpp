// The simulated desktop itself: its scripted DAW behaviour happens on the fake
// clock, looks the way the save automation expects, and holds up under
// several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu {
namespace {

using sim::Action;
using sim::DialogSpec;
using sim::MessageMode;
using sim::SimDaw;
using sim::WindowSpec;

// Raw filesystem modification time, used only to compare before and after, so its resolution does
// not matter.
std::filesystem::file_time_type mtime(const std::filesystem::path& p) {
    return std::filesystem::last_write_time(p);
}

// Read through the test helper: std::filesystem reads whole seconds on Windows.
double mtime_seconds(const std::filesystem::path& p) {
    // test::file_time_ns gives nanoseconds; dividing by 1e9 gives seconds that can be compared
    // with clock.wall().
    return static_cast<double>(test::file_time_ns(p)) / 1e9;
}

// The fixture drives the desktop through a WinApi reference, the same interface the modules use.
// Direct desktop calls set up scenes and read results that WinApi does not expose.
class SimulatedDesktopTest : public ::testing::Test {
  protected:
    sim::FakeClock clock;
    test::TempDir tmp;
    sim::SimulatedDesktop desktop{clock};
    win::WinApi& api = desktop;

    // Sends the app command the way the save path does: WM_APPCOMMAND with the window's own handle
    // as wparam, the abort-if-hung flag and the shared timeout. std::nullopt means the send was
    // rejected or timed out.
    std::optional<int64_t> send_app_command(win::Hwnd hwnd) {
        return api.send_message_timeout(hwnd, win::WM_APPCOMMAND, hwnd, win::APPCOMMAND_VORO_LPARAM,
                                        win::SMTO_ABORTIFHUNG, win::APPCOMMAND_TIMEOUT_MS);
    }

    // Returns the first descendant of the given control type whose name matches exactly. When none
    // matches it returns a default UiaElement, which tests as false.
    win::UiaElement find(const win::UiaElement& root, const QString& type, const QString& name) {
        for (const auto& e : api.uia_descendants(root, type))
            if (api.uia_name(e) == name) return e;
        return {};
    }
};

// The save is scheduled rather than immediate. After 0.4 s the file and the save count are
// unchanged; after 0.6 s in total the save has landed. Its stamp, 0.1 s before the current wall
// time, places the write 0.5 s after the send.
TEST_F(SimulatedDesktopTest, AppCommandSaveWritesTheProjectAfterItsDelayOnTheFakeClock) {
    const auto project = tmp / "My Song.flp";
    const SimDaw fl = desktop.add_fl_studio({.project = project, .dirty = true});
    // The asterisk after the project name marks a dirty project, and it disappears once the save
    // lands.
    EXPECT_EQ(desktop.title(fl.hwnd), QStringLiteral("My Song.flp* - FL Studio 21"));
    const auto before = mtime(project);
    const auto size_before = std::filesystem::file_size(project);

    ASSERT_TRUE(send_app_command(fl.hwnd).has_value());
    clock.advance(0.4);
    EXPECT_EQ(mtime(project), before);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);

    clock.advance(0.2);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    EXPECT_GT(std::filesystem::file_size(project), size_before);
    EXPECT_NEAR(mtime_seconds(project), clock.wall() - 0.1, 1e-3);  // stamped with its due time
    EXPECT_EQ(desktop.title(fl.hwnd), QStringLiteral("My Song.flp - FL Studio 21"));
    // After the save, the project path is the single file the DAW process reports open.
    EXPECT_EQ(api.open_files(fl.pid).files, std::vector<std::filesystem::path>{project});
}

// A hung window makes the send use up the whole timeout, 1.5 s, on the caller's FakeClock before
// it returns std::nullopt. The log still records one send, marked as failed.
TEST_F(SimulatedDesktopTest, HungWindowMakesTheSendTimeOutOnTheCallersClock) {
    const SimDaw fl =
        desktop.add_fl_studio({.project = tmp / "Song.flp", .messages = MessageMode::hung});
    const double start = clock.monotonic();
    EXPECT_EQ(send_app_command(fl.hwnd), std::nullopt);
    EXPECT_DOUBLE_EQ(clock.monotonic() - start, 1.5);
    const auto sends = desktop.actions(Action::Kind::send);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_FALSE(sends[0].succeeded);
    EXPECT_EQ(sends[0].lparam, 0x00200000);
    // Even 5 s later no save has happened, and automation on the hung window throws UiaError.
    clock.advance(5.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
    EXPECT_THROW(api.uia_element_from_handle(fl.hwnd), win::UiaError);
}

// A rejecting message mode with no app command makes the send fail, so the save must go through
// the Win32 menu. The bar's first item, File, is a submenu with no command id of its own.
TEST_F(SimulatedDesktopTest, Win32MenuLooksLikeADawMenuAndSavesThroughItsCommand) {
    const SimDaw fl = desktop.add_fl_studio(
        {.project = tmp / "Song.flp", .messages = MessageMode::rejecting, .app_command = false});
    EXPECT_EQ(send_app_command(fl.hwnd), std::nullopt);  // rejected: strategies 2-4 are needed

    const win::Hmenu bar = api.get_menu(fl.hwnd);
    ASSERT_NE(bar, 0u);
    EXPECT_EQ(api.menu_item_text(bar, 0), QStringLiteral("&File"));
    EXPECT_EQ(api.menu_item_id(bar, 0), win::MENU_NO_COMMAND);
    const win::Hmenu file = api.sub_menu(bar, 0);
    ASSERT_NE(file, 0u);
    // Items are gathered as (text, id) pairs so that one search matches the Voro entry's text,
    // with its accelerator, together with its command id. The File menu's first item has no
    // submenu.
    std::vector<std::pair<QString, int64_t>> entries;
    for (int i = 0; i < api.menu_item_count(file); ++i)
        entries.emplace_back(*api.menu_item_text(file, i), api.menu_item_id(file, i));
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        std::pair{QStringLiteral("&Voro\tCtrl+S"), sim::SIM_CMD_VORO}),
              entries.end());
    EXPECT_EQ(api.sub_menu(file, 0), 0u);

    // Posting WM_COMMAND with SIM_CMD_VORO in wparam starts the same scheduled save the menu item
    // would, landing within the 1.0 s advance.
    ASSERT_TRUE(
        api.post_message(fl.hwnd, win::WM_COMMAND, static_cast<uint64_t>(sim::SIM_CMD_VORO), 0));
    clock.advance(1.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);

    // A path whose last step names no item throws UiaError. "File->Voro" reaches the item despite
    // its ampersand and accelerator text, and produces a second save.
    EXPECT_THROW(api.uia_select_menu_path(fl.hwnd, QStringLiteral("File->Voro project")),
                 win::UiaError);
    api.uia_select_menu_path(fl.hwnd, QStringLiteral("File->Voro"));
    clock.advance(1.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 2);
}

// This DAW has no Win32 menu, so the save goes through its automation menu. Expanding File opens a
// separate menu window in the same process, and the Voro item lives only there.
TEST_F(SimulatedDesktopTest, OpeningTheAutomationFileMenuShowsItsItemsInAMenuWindow) {
    const SimDaw live = desktop.add_ableton_live(
        {.project = tmp / "Set.als", .messages = MessageMode::rejecting, .win32_menu = false});
    const win::UiaElement root = api.uia_element_from_handle(live.hwnd);
    // Collapsed: the Voro entry is not among the window's descendants yet.
    EXPECT_FALSE(find(root, QStringLiteral("MenuItem"), QStringLiteral("Voro")));
    const win::UiaElement file = find(root, QStringLiteral("MenuItem"), QStringLiteral("File"));
    ASSERT_TRUE(file);
    api.uia_expand(file);

    // After the expand the process lists two windows: the main window, then the menu window.
    const auto windows = api.uia_process_windows(live.pid);
    ASSERT_EQ(windows.size(), 2u);
    const win::UiaElement menu = windows[1];
    EXPECT_EQ(api.uia_control_type(menu), QStringLiteral("Menu"));
    const win::UiaElement voro = find(menu, QStringLiteral("MenuItem"), QStringLiteral("Voro"));
    ASSERT_TRUE(voro);
    // Invoking the item closes the menu window, so the element taken from it goes stale and
    // reading it throws. The save lands within 0.5 s.
    api.uia_invoke(voro);
    EXPECT_EQ(api.uia_process_windows(live.pid).size(), 1u);  // the menu closed
    EXPECT_THROW(api.uia_name(voro), win::UiaError);          // its items went with it
    clock.advance(0.5);
    EXPECT_EQ(desktop.save_count(live.hwnd), 1);
}

// A project with no path makes the save command open a modal save dialog after the save delay. The
// dialog disables the main window and is the only window automation lists for the process.
TEST_F(SimulatedDesktopTest, NeverSavedProjectOpensAStandardSaveDialogThatWritesTheTypedPath) {
    const SimDaw fl = desktop.add_fl_studio({.dirty = true});
    ASSERT_TRUE(send_app_command(fl.hwnd).has_value());
    clock.advance(0.5);
    const auto dialogs = desktop.open_dialogs(fl.pid);
    ASSERT_EQ(dialogs.size(), 1u);
    const win::Hwnd dialog = dialogs[0];
    EXPECT_EQ(api.class_name(dialog), QStringLiteral("#32770"));
    EXPECT_EQ(api.window_process_id(dialog), fl.pid);
    EXPECT_FALSE(api.is_window_enabled(fl.hwnd));  // modal
    const auto listed = api.uia_process_windows(fl.pid);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(api.uia_native_handle(listed[0]), dialog);

    const win::UiaElement element = api.uia_element_from_handle(dialog);
    const auto edits = api.uia_descendants(element, QStringLiteral("Edit"));
    ASSERT_EQ(edits.size(), 1u);
    // The dialog's single edit and its confirm button are found by automation id rather than by
    // name.
    EXPECT_EQ(api.uia_automation_id(edits[0]), QStringLiteral("1001"));
    win::UiaElement confirm;
    for (const auto& b : api.uia_descendants(element, QStringLiteral("Button")))
        if (api.uia_automation_id(b) == QStringLiteral("1")) confirm = b;
    ASSERT_TRUE(confirm);

    const auto target = tmp / "FL Studio" / "FL_Untitled_1" / "FL_Untitled_1.flp";
    api.uia_set_value(edits[0], to_qstring(target));
    api.uia_client_invoke(confirm);  // the folder does not exist yet: the dialog refuses
    EXPECT_EQ(desktop.open_dialogs(fl.pid).size(), 1u);

    // Once the folder exists, the same confirm closes the dialog and enables the main window
    // again. The file appears after 0.3 s, and the title and project path come from the typed
    // path.
    std::filesystem::create_directories(target.parent_path());
    api.uia_invoke(confirm);
    EXPECT_TRUE(desktop.open_dialogs(fl.pid).empty());
    EXPECT_TRUE(api.is_window_enabled(fl.hwnd));
    clock.advance(0.3);
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_GT(std::filesystem::file_size(target), 0u);
    EXPECT_EQ(desktop.title(fl.hwnd), QStringLiteral("FL_Untitled_1.flp - FL Studio 21"));
    EXPECT_EQ(desktop.project_of(fl.hwnd), target);
    EXPECT_EQ(api.open_files(fl.pid).files, std::vector<std::filesystem::path>{target});
}

// A folder dialog takes a folder rather than a file name. The project is written inside it under
// the folder's name plus the configured extension, and the title shows that name without the
// extension.
TEST_F(SimulatedDesktopTest, FolderDialogWritesTheProjectIntoTheChosenFolder) {
    DialogSpec folder_dialog;
    folder_dialog.kind = DialogSpec::Kind::folder;
    folder_dialog.extension = QStringLiteral(".als");
    const SimDaw live = desktop.add_ableton_live({.dialog = folder_dialog});
    desktop.user_saves(live.hwnd);
    clock.advance(0.5);
    const auto dialogs = desktop.open_dialogs(live.pid);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(api.window_text(dialogs[0]), QStringLiteral("Select Folder"));

    const auto folder = tmp / "Ableton_Untitled_1";
    std::filesystem::create_directories(folder);
    const win::UiaElement element = api.uia_element_from_handle(dialogs[0]);
    const auto edits = api.uia_descendants(element, QStringLiteral("Edit"));
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(api.uia_name(edits[0]), QStringLiteral("Address"));
    api.uia_set_value(edits[0], to_qstring(folder));
    const win::UiaElement select =
        find(element, QStringLiteral("Button"), QStringLiteral("Select Folder"));
    ASSERT_TRUE(select);
    api.uia_invoke(select);
    clock.advance(0.3);
    EXPECT_TRUE(std::filesystem::exists(folder / "Ableton_Untitled_1.als"));
    EXPECT_EQ(desktop.title(live.hwnd),
              QStringLiteral("Ableton_Untitled_1 - Ableton Live 12 Suite"));
}

// A close_delay of 2.0 keeps the window until 2 s after the post, so it is present at 1.9 s and
// gone at 2.1 s. close_ends_process then makes open_files report the process gone. A window set to
// refuse is still present 60 s after its WM_CLOSE.
TEST_F(SimulatedDesktopTest, WindowClosesOnRequestAfterItsDelayOrRefuses) {
    const SimDaw fl = desktop.add_fl_studio({.project = tmp / "a.flp"});
    desktop.configure(fl.hwnd, [](WindowSpec& w) {
        w.close_delay = 2.0;
        w.close_ends_process = true;
    });
    ASSERT_TRUE(api.post_message(fl.hwnd, win::WM_CLOSE, 0, 0));
    clock.advance(1.9);
    EXPECT_TRUE(api.is_window(fl.hwnd));
    clock.advance(0.2);
    EXPECT_FALSE(api.is_window(fl.hwnd));
    EXPECT_EQ(api.open_files(fl.pid).status, win::OpenFiles::Status::gone);

    const SimDaw stubborn = desktop.add_fl_studio({.project = tmp / "b.flp"});
    desktop.configure(stubborn.hwnd,
                      [](WindowSpec& w) { w.on_close = sim::CloseReaction::refuse; });
    ASSERT_TRUE(api.post_message(stubborn.hwnd, win::WM_CLOSE, 0, 0));
    clock.advance(60.0);
    EXPECT_TRUE(api.is_window(stubborn.hwnd));
}

// Off-Windows mode changes what is_windows reports, but a post is still logged. nothing_sent then
// turns false, which is how the off-Windows tests catch a module that ignores the flag.
TEST_F(SimulatedDesktopTest, OffWindowsModeStillLogsEveryAttempt) {
    const SimDaw fl = desktop.add_fl_studio({.project = tmp / "a.flp"});
    desktop.set_windows(false);
    EXPECT_FALSE(api.is_windows());
    EXPECT_TRUE(desktop.nothing_sent());
    api.post_message(fl.hwnd, win::WM_CLOSE, 0, 0);
    EXPECT_FALSE(desktop.nothing_sent());
}

// Two save workers and the GUI thread use the desktop while time moves on.
TEST_F(SimulatedDesktopTest, ManyThreadsAtOnce) {
    const SimDaw fl = desktop.add_fl_studio({.project = tmp / "a.flp"});
    const SimDaw live = desktop.add_ableton_live({.project = tmp / "b.als"});
    // Each worker sleeps 0.6 s per round, moving the shared clock while other threads use the
    // desktop. After the joins, a final 1.0 s advance lets any save still due land, so each DAW
    // should have exactly kRounds saves.
    constexpr int kRounds = 200;
    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};

    auto worker = [&](const SimDaw& daw) {
        for (int i = 0; i < kRounds; ++i) {
            // A failed send or an automation error in either worker adds to errors, which must
            // stay zero.
            if (!send_app_command(daw.hwnd)) ++errors;
            try {
                const auto root = api.uia_element_from_handle(daw.hwnd);
                for (const auto& e : api.uia_descendants(root, QStringLiteral("MenuItem")))
                    (void)api.uia_name(e);
            } catch (const win::UiaError&) {
                ++errors;
            }
            clock.sleep(0.6);
        }
    };
    // Until both workers finish, the GUI thread keeps listing windows, reading processes and
    // retitling a window with its own title. This races those reads and a write against the
    // workers' sends and automation reads.
    std::thread gui([&] {
        while (!stop) {
            for (win::Hwnd hwnd : api.enum_windows()) {
                (void)api.window_text(hwnd);
                (void)api.window_process_id(hwnd);
            }
            (void)api.processes();
            (void)api.foreground_window();
            desktop.set_title(fl.hwnd, desktop.title(fl.hwnd));
        }
    });
    std::thread a(worker, fl);
    std::thread b(worker, live);
    a.join();
    b.join();
    stop = true;
    gui.join();
    clock.advance(1.0);

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), kRounds);
    EXPECT_EQ(desktop.save_count(live.hwnd), kRounds);
    // Both workers' sends appear in the log filtered with true: 2 × 200 = 400.
    EXPECT_EQ(desktop.actions(Action::Kind::send, true).size(), 2u * kRounds);
    // A pending_events count of 0 shows that nothing scheduled is left on the desktop after the
    // final advance.
    EXPECT_EQ(desktop.pending_events(), 0);
}

// The other half of what the engine does from its threads: elevation checks
// open and close handles, automation menus open and close menu windows, the
// locator asks for open files, while the GUI thread lists and reads those
// windows, writes the Run key and scripts a never-saved DAW through its dialog.
TEST_F(SimulatedDesktopTest, ManyThreadsThroughMenusHandlesAndDialogs) {
    // These DAWs reject messages and have no Win32 menu, so each worker round saves only through
    // the automation menu, opening and closing one menu window each time.
    const SimDaw fl = desktop.add_fl_studio(
        {.project = tmp / "a.flp", .messages = MessageMode::rejecting, .win32_menu = false});
    const SimDaw live = desktop.add_ableton_live(
        {.project = tmp / "b.als", .messages = MessageMode::rejecting, .win32_menu = false});
    // fresh has no project, so its save opens a dialog that this thread fills in while the workers
    // run.
    const SimDaw fresh = desktop.add_fl_studio({});
    constexpr int kRounds = 100;
    std::atomic<bool> stop{false};
    std::atomic<int> errors{0};

    auto worker = [&](const SimDaw& daw) {
        for (int i = 0; i < kRounds; ++i) {
            try {
                // Elevation as detection reads it: process, token, close both.
                const win::Handle process =
                    api.open_process(daw.pid, win::PROCESS_QUERY_LIMITED_INFORMATION, false);
                const win::Handle token = api.open_process_token(process, win::TOKEN_QUERY);
                // The DAWs were added without elevation, so any nonzero elevation answer counts as
                // an error. The token is closed before the process handle that it came from.
                if (api.token_elevation(token) != 0u) ++errors;
                api.close_handle(token);
                api.close_handle(process);
                // Each DAW must report exactly its one project file as open.
                if (api.open_files(daw.pid).files.size() != 1) ++errors;

                const auto root = api.uia_element_from_handle(daw.hwnd);
                const win::UiaElement file =
                    find(root, QStringLiteral("MenuItem"), QStringLiteral("File"));
                api.uia_expand(file);
                win::UiaElement voro;
                // The first listed window holding a Voro item is used. If none has one, the round
                // counts an error, and continue skips the rest of the round, including its sleep.
                for (const auto& w : api.uia_process_windows(daw.pid))
                    if (!voro) voro = find(w, QStringLiteral("MenuItem"), QStringLiteral("Voro"));
                if (!voro) {
                    ++errors;
                    continue;
                }
                api.uia_invoke(voro);
            } catch (const win::UiaError&) {
                ++errors;
            }
            clock.sleep(0.6);
        }
    };
    // The GUI thread reads every automation window of both DAWs, so it can hit a menu window a
    // worker is closing. That UiaError is expected and ignored here, unlike in the workers.
    std::thread gui([&] {
        int round = 0;
        while (!stop) {
            for (const win::Pid pid : {fl.pid, live.pid}) {
                try {
                    for (const auto& w : api.uia_process_windows(pid))
                        for (const auto& e : api.uia_descendants(w)) (void)api.uia_name(e);
                } catch (const win::UiaError&) {
                    // A menu window closed between listing and reading: as on Windows.
                }
            }
            for (win::Hwnd hwnd : api.enum_windows()) (void)api.class_name(hwnd);
            // The foreground alternates between the two DAWs each round. The Run key is written
            // again each time, and a value never seeded in this test is deleted each time.
            desktop.set_foreground(++round % 2 ? fl.hwnd : live.hwnd);
            api.set_run_value(QStringLiteral("NOLU RAZE DIVE TOOL"),
                              QStringLiteral("\"x\" --show"));
            api.delete_run_value(QStringLiteral("NOLU Velmar"));
        }
    });
    std::thread a(worker, fl);
    std::thread b(worker, live);

    // Meanwhile the never-saved DAW is saved through its dialog from this thread.
    const auto target = tmp / "FL_Untitled_1" / "FL_Untitled_1.flp";
    std::filesystem::create_directories(target.parent_path());
    desktop.user_saves(fresh.hwnd);
    std::vector<win::Hwnd> dialogs;
    // Sleeping on the shared clock moves time forward so the dialog's scheduled opening can
    // happen; this thread polls every 0.1 s until it does.
    while (dialogs.empty()) {
        clock.sleep(0.1);
        dialogs = desktop.open_dialogs(fresh.pid);
    }
    const win::UiaElement dialog = api.uia_element_from_handle(dialogs[0]);
    api.uia_set_value(api.uia_descendants(dialog, QStringLiteral("Edit")).at(0),
                      to_qstring(target));
    // The folder was created beforehand, so confirming accepts the typed path and writes the
    // project there.
    api.uia_invoke(find(dialog, QStringLiteral("Button"), QStringLiteral("Voro")));

    a.join();
    b.join();
    stop = true;
    gui.join();
    // One more second lets any save still due after the joins land before the counts are read.
    clock.advance(1.0);

    EXPECT_EQ(errors, 0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), kRounds);
    EXPECT_EQ(desktop.save_count(live.hwnd), kRounds);
    EXPECT_EQ(desktop.save_count(fresh.hwnd), 1);
    EXPECT_EQ(desktop.project_of(fresh.hwnd), target);
    EXPECT_EQ(desktop.open_handle_count(), 0);
    // Each DAW is back to its single main window, so every menu window a worker opened was closed.
    EXPECT_EQ(desktop.windows_of(fl.pid), std::vector<win::Hwnd>{fl.hwnd});  // every menu closed
    EXPECT_EQ(desktop.windows_of(live.pid), std::vector<win::Hwnd>{live.hwnd});
    EXPECT_EQ(desktop.pending_events(), 0);
}

}  // namespace
}  // namespace nolu
