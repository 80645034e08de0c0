// Off Windows: the default surface answers "not available" to everything, the
// modules built on it give their documented answers, and nothing is sent.

#include <gtest/gtest.h>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "windows/power.h"
#include "windows/process_control.h"
#include "windows/startup.h"
#include "windows/winapi.h"

namespace nolu {
namespace {

using sim::FakeClock;
using sim::SimulatedDesktop;

// Each read on NullWinApi returns its "no answer" form: false for predicates, an empty list for
// enumerations, std::nullopt for optional reads, zero for handles and the foreground window, -1
// for the menu item count and MENU_NO_COMMAND for a menu item id. The handles 0x1234 and 0x99 were
// never created anywhere.
TEST(NullWinApi, WindowMenuProcessAndPowerReadsAnswerNotAvailable) {
    win::NullWinApi api;
    EXPECT_FALSE(api.is_windows());
    EXPECT_TRUE(api.enum_windows().empty());
    EXPECT_FALSE(api.is_window(0x1234));
    EXPECT_FALSE(api.is_window_visible(0x1234));
    EXPECT_FALSE(api.is_window_enabled(0x1234));
    EXPECT_EQ(api.window_text_length(0x1234), std::nullopt);
    EXPECT_EQ(api.window_text(0x1234), std::nullopt);
    EXPECT_EQ(api.class_name(0x1234), std::nullopt);
    EXPECT_EQ(api.window_process_id(0x1234), std::nullopt);
    EXPECT_EQ(api.foreground_window(), 0u);

    // Even the full app-command send, with the abort-if-hung flag and the shared timeout, gives
    // std::nullopt, the same answer a send that fails gives elsewhere, so callers need no separate
    // off-Windows branch for it.
    EXPECT_EQ(
        api.send_message_timeout(0x1234, win::WM_APPCOMMAND, 0x1234, win::APPCOMMAND_VORO_LPARAM,
                                 win::SMTO_ABORTIFHUNG, win::APPCOMMAND_TIMEOUT_MS),
        std::nullopt);
    EXPECT_FALSE(api.post_message(0x1234, win::WM_CLOSE, 0, 0));

    EXPECT_EQ(api.get_menu(0x1234), 0u);
    EXPECT_EQ(api.menu_item_count(0x99), -1);
    EXPECT_EQ(api.menu_item_text(0x99, 0), std::nullopt);
    EXPECT_EQ(api.sub_menu(0x99, 0), 0u);
    EXPECT_EQ(api.menu_item_id(0x99, 0), win::MENU_NO_COMMAND);

    EXPECT_EQ(api.open_process(1000, win::PROCESS_QUERY_LIMITED_INFORMATION, false), 0u);
    EXPECT_EQ(api.open_process_token(0x10, win::TOKEN_QUERY), 0u);
    EXPECT_EQ(api.token_elevation(0x10), std::nullopt);
    EXPECT_FALSE(api.close_handle(0x10));
    EXPECT_EQ(api.ac_line_status(), std::nullopt);
    EXPECT_TRUE(api.processes().empty());
    // open_files carries its own status, and any status other than ok passes here, as long as the
    // file list is empty.
    const win::OpenFiles files = api.open_files(1000);
    EXPECT_NE(files.status, win::OpenFiles::Status::ok);
    EXPECT_TRUE(files.files.empty());

    // A Run-key read gives no value and a delete reports nothing deleted; the theme query, like
    // the AC-line query above, has no answer.
    EXPECT_EQ(api.run_value(QStringLiteral("NOLU RAZE DIVE TOOL")), std::nullopt);
    EXPECT_FALSE(api.delete_run_value(QStringLiteral("NOLU RAZE DIVE TOOL")));
    EXPECT_EQ(api.apps_use_light_theme(), std::nullopt);
}

// Automation calls have no empty answer to return, so each one must throw UiaError. Wrapping each
// call in a lambda lets one loop check them all. The default-constructed UiaElement stands in
// wherever an element argument is needed.
TEST(NullWinApi, EveryAutomationCallFailsAsAnError) {
    win::NullWinApi api;
    const win::UiaElement none;
    const QString text = QStringLiteral("x");
    const std::vector<std::function<void()>> calls = {
        [&] { api.uia_element_from_handle(0x1234); },
        [&] { api.uia_process_windows(1000); },
        [&] { api.uia_descendants(none, QStringLiteral("Edit")); },
        [&] { api.uia_control_type(none); },
        [&] { api.uia_class_name(none); },
        [&] { api.uia_automation_id(none); },
        [&] { api.uia_name(none); },
        [&] { api.uia_window_text(none); },
        [&] { api.uia_native_handle(none); },
        [&] { api.uia_is_enabled(none); },
        [&] { api.uia_invoke(none); },
        [&] { api.uia_expand(none); },
        [&] { api.uia_set_value(none, text); },
        [&] { api.uia_legacy_default_action(none); },
        [&] { api.uia_client_invoke(none); },
        [&] { api.uia_client_set_edit_text(none, text); },
        [&] { api.uia_client_set_text(none, text); },
        [&] { api.uia_select_menu_path(0x1234, QStringLiteral("File->Voro")); },
    };
    // The index streamed into the message tells which entry did not throw, because EXPECT_THROW
    // alone would print the same expression text for every entry.
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_THROW(calls[i](), win::UiaError) << "automation call #" << i;
}

// Writes throw their own error types instead of returning, so a caller cannot take a skipped
// Run-key write or shell open for a finished one.
TEST(NullWinApi, WritesFailInsteadOfPretending) {
    win::NullWinApi api;
    EXPECT_THROW(api.set_run_value(QStringLiteral("a"), QStringLiteral("b")), win::RegistryError);
    EXPECT_THROW(api.shell_open("/tmp"), win::ShellError);
}

// platform() starts on a surface that reports not Windows. ScopedPlatform installs a surface for
// its scope and puts back the one before it on exit, so nested installs unwind in reverse:
// default, desktop, null_api, desktop, default.
TEST(PlatformAccessor, DefaultsToNotAvailableAndScopedInstallRestores) {
    EXPECT_FALSE(win::platform().is_windows());
    FakeClock clock;
    SimulatedDesktop desktop(clock);
    {
        win::ScopedPlatform outer(desktop);
        EXPECT_EQ(&win::platform(), &desktop);
        win::NullWinApi null_api;
        {
            win::ScopedPlatform inner(null_api);
            EXPECT_EQ(&win::platform(), &null_api);
        }
        EXPECT_EQ(&win::platform(), &desktop);
    }
    EXPECT_FALSE(win::platform().is_windows());
    // After the outer scope the default surface is a different object from the desktop, so the
    // outer install left nothing behind.
    EXPECT_NE(&win::platform(), &desktop);
}

// With nothing installed, every module runs against the default surface. Elevation is unknown and
// no target needs elevation. Close and existence checks give false, and the power state has no
// value. The startup and explorer calls return without throwing.
TEST(OffWindows, ModulesGiveTheirDocumentedAnswersOnTheDefaultSurface) {
    FakeClock clock;
    EXPECT_EQ(win::current_process_is_elevated(), win::Elevation::unknown);
    EXPECT_EQ(win::_process_is_elevated(1000), win::Elevation::unknown);
    EXPECT_FALSE(win::target_requires_elevation(1000));
    EXPECT_FALSE(win::request_window_close(0x1234));
    EXPECT_FALSE(win::window_exists(0x1234));
    // The wait reports the window closed at once, and slept() staying at 0 shows it never polled.
    EXPECT_TRUE(win::wait_for_window_closed(clock, 0x1234));
    EXPECT_EQ(clock.slept(), 0.0);
    EXPECT_EQ(win::on_ac_power(), std::nullopt);
    EXPECT_NO_THROW(win::set_startup(true, true));
    EXPECT_NO_THROW(win::set_startup(false));
    EXPECT_FALSE(win::is_startup_enabled());
    EXPECT_NO_THROW(win::open_in_explorer("/tmp"));
}

// The same calls against a desktop that has everything a Windows caller could
// touch, but says it is not Windows: each module must answer off-Windows and
// leave the desktop untouched.
TEST(OffWindows, NothingIsSentEvenWhenThereIsSomethingToSendTo) {
    FakeClock clock;
    test::TempDir tmp;
    SimulatedDesktop desktop(clock);
    const sim::SimDaw fl = desktop.add_fl_studio({.project = tmp / "Song.flp", .elevated = true});
    desktop.set_foreground(fl.hwnd);
    desktop.set_ac_line_status(win::AC_LINE_ONLINE);
    desktop.seed_run_value(QStringLiteral("NOLU RAZE DIVE TOOL"), QStringLiteral("\"x\" --show"));
    desktop.seed_run_value(QStringLiteral("NOLU Velmar"), QStringLiteral("\"old\""));
    // Off-Windows mode is switched on after the seeding, so the Run values and the DAW window are
    // all in place before any module runs.
    desktop.set_windows(false);
    // This snapshot of the Run values is compared at the end, to show that set_startup neither
    // wrote nor deleted an entry.
    const auto run_before = desktop.run_values();
    win::ScopedPlatform installed(desktop);

    EXPECT_EQ(win::current_process_is_elevated(), win::Elevation::unknown);
    EXPECT_EQ(win::_process_is_elevated(fl.pid), win::Elevation::unknown);
    EXPECT_FALSE(win::target_requires_elevation(fl.pid));
    EXPECT_FALSE(win::request_window_close(fl.hwnd));
    EXPECT_FALSE(win::window_exists(fl.hwnd));
    EXPECT_TRUE(win::wait_for_window_closed(clock, fl.hwnd));
    EXPECT_EQ(win::on_ac_power(), std::nullopt);
    // These calls have no EXPECT_NO_THROW around them, but an escaping exception would still fail
    // the test.
    win::set_startup(true, false);
    win::set_startup(false);
    EXPECT_FALSE(win::is_startup_enabled());
    win::open_in_explorer(tmp.path());

    // Each check covers one kind of side effect: no sleeping, no handle left open, unchanged Run
    // values, no shell open, and the DAW window still present.
    EXPECT_EQ(clock.slept(), 0.0);
    EXPECT_EQ(desktop.open_handle_count(), 0);
    EXPECT_EQ(desktop.run_values(), run_before);
    EXPECT_TRUE(desktop.shell_opened().empty());
    EXPECT_TRUE(desktop.is_window(fl.hwnd));
    // Each logged action becomes its own failure carrying its description, so a failing run names
    // every attempt before nothing_sent gives the overall verdict.
    for (const sim::Action& a : desktop.actions()) ADD_FAILURE() << a.describe().toStdString();
    EXPECT_TRUE(desktop.nothing_sent());
}

}  // namespace
}  // namespace nolu
