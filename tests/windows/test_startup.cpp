/*
 * Tests the Windows startup registration, partly against a simulated desktop. The free-standing
 * tests check the text that startup_command_for and startup_command build, a quoted executable
 * followed by --minimized when the flag is true and --show when it is false, and the fixed run
 * names. The StartupTest fixture installs a SimulatedDesktop as the platform, so set_startup,
 * is_startup_enabled and open_in_explorer act on its Run values and its record of shell calls.
 * set_startup writes or removes the application's Run value and, as checked here, clears the
 * legacy name on each change; registry failures arrive as RegistryError and shell failures as
 * ShellError.
 */
#include <gtest/gtest.h>

#include "file_system.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "text_util.h"
#include "windows/startup.h"

namespace nolu {
namespace {

using sim::Action;

// These are the keys the application's own and legacy values take in run_values, matching
// APP_RUN_NAME and LEGACY_RUN_NAMES.
const QString kRunName = QStringLiteral("NOLU RAZE DIVE TOOL");
const QString kLegacyName = QStringLiteral("NOLU Velmar");

// ScopedPlatform is declared last, so it is installed after the desktop exists and removed before
// the desktop is destroyed.
class StartupTest : public ::testing::Test {
  protected:
    sim::FakeClock clock;
    sim::SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};
};

// The whole path is quoted because it holds spaces, and the bool picks the one switch: true gives
// --minimized, false gives --show.
TEST(StartupCommand, QuotesTheExecutableAndAppendsOneSwitch) {
#ifdef _WIN32
    // Written with forward slashes; the command names it the system's way.
    const std::filesystem::path exe = L"C:/Program Files/NOLU RAZE DIVE TOOL/nolu raze.exe";
    const QString quoted =
        QStringLiteral("\"C:\\Program Files\\NOLU RAZE DIVE TOOL\\nolu raze.exe\"");
#else
    const std::filesystem::path exe = "/opt/Program Files/NOLU RAZE DIVE TOOL/nolu raze.exe";
    const QString quoted =
        QStringLiteral("\"/opt/Program Files/NOLU RAZE DIVE TOOL/nolu raze.exe\"");
#endif
    EXPECT_EQ(win::startup_command_for(exe, true), quoted + QStringLiteral(" --minimized"));
    EXPECT_EQ(win::startup_command_for(exe, false), quoted + QStringLiteral(" --show"));
}

TEST(StartupCommand, NamesThisExecutableResolved) {
    // No QCoreApplication here: the name must come from the system itself.
    std::filesystem::path self = fsys::running_program();
    ASSERT_FALSE(self.empty());
    // make_preferred turns the separators into the platform's own, the form the command is
    // expected to carry.
    self.make_preferred();
    EXPECT_TRUE(std::filesystem::exists(self));
    const QString exe = to_qstring(self);
    // Called with no argument, startup_command gives the --minimized form, matching
    // startup_command_for(exe, true).
    EXPECT_EQ(win::startup_command(), QStringLiteral("\"%1\" --minimized").arg(exe));
    EXPECT_EQ(win::startup_command(false), QStringLiteral("\"%1\" --show").arg(exe));
}

TEST(StartupNames, AreTheApplicationNameAndTheOneLegacyName) {
    EXPECT_STREQ(win::APP_RUN_NAME, "NOLU RAZE DIVE TOOL");
    ASSERT_EQ(win::LEGACY_RUN_NAMES.size(), 1u);
    EXPECT_STREQ(win::LEGACY_RUN_NAMES[0], "NOLU Velmar");
}

// The second argument picks the switch, so the second call replaces the value with the --show
// command instead of adding another.
TEST_F(StartupTest, EnablingTwiceLeavesOneValueWithTheLatestCommand) {
    win::set_startup(true, true);
    win::set_startup(true, false);
    const auto values = desktop.run_values();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at(kRunName), win::startup_command(false));
    EXPECT_TRUE(win::is_startup_enabled());
}

TEST_F(StartupTest, DisablingRemovesTheValueAndLeavesOthers) {
    // A foreign Run value seeded first must survive; only the application's own value goes.
    desktop.seed_run_value(QStringLiteral("OneDrive"), QStringLiteral("\"C:\\OneDrive.exe\""));
    win::set_startup(true);
    win::set_startup(false);
    EXPECT_FALSE(win::is_startup_enabled());
    EXPECT_EQ(desktop.run_values(),
              (std::map<QString, QString>{
                  {QStringLiteral("OneDrive"), QStringLiteral("\"C:\\OneDrive.exe\"")}}));
}

TEST_F(StartupTest, DisablingWithoutAValueIsQuiet) {
    EXPECT_NO_THROW(win::set_startup(false));
    EXPECT_TRUE(desktop.run_values().empty());
    // No registry_write action is recorded, so disabling with nothing to remove writes nothing at
    // all.
    EXPECT_TRUE(desktop.actions(Action::Kind::registry_write).empty());
}

TEST_F(StartupTest, EveryRegistrationChangeRemovesTheLegacyValue) {
    // Both directions are tried; the legacy value is seeded again on each pass, and on the false
    // pass the value left by the true pass is removed as well.
    for (const bool enabled : {true, false}) {
        desktop.seed_run_value(kLegacyName, QStringLiteral("\"C:\\Velmar\\velmar.exe\""));
        win::set_startup(enabled, true);
        EXPECT_EQ(desktop.run_values().count(kLegacyName), 0u) << "enabled=" << enabled;
        EXPECT_EQ(desktop.run_values().count(kRunName), enabled ? 1u : 0u);
    }
}

TEST_F(StartupTest, MissingRunKeyIsAnErrorForWritingButNotForReading) {
    // With the Run key absent, writes throw in both directions, but a read simply reports not
    // enabled.
    desktop.set_run_key_exists(false);
    EXPECT_THROW(win::set_startup(true), win::RegistryError);
    EXPECT_THROW(win::set_startup(false), win::RegistryError);
    EXPECT_FALSE(win::is_startup_enabled());
}

TEST_F(StartupTest, DeniedAccessReachesTheCallerWithItsText) {
    desktop.set_registry_denied(true);
    try {
        win::set_startup(true);
        FAIL() << "expected a registry error";
    } catch (const win::RegistryError& e) {
        // The system's message text reaches what() unchanged.
        EXPECT_STREQ(e.what(), "Access is denied.");
    }
    // Unlike a missing key, denied access makes the read throw too.
    EXPECT_THROW(win::is_startup_enabled(), win::RegistryError);
}

TEST_F(StartupTest, OpenInExplorerHandsThePathToTheShell) {
    const std::filesystem::path folder = "/home/user/Music/Zude Voro Backup";
    // The path reaches the shell as given, once; when the shell fails, the call throws ShellError.
    win::open_in_explorer(folder);
    EXPECT_EQ(desktop.shell_opened(), std::vector<std::filesystem::path>{folder});

    desktop.set_shell_fails(true);
    EXPECT_THROW(win::open_in_explorer(folder), win::ShellError);
}

}  // namespace
}  // namespace nolu
