/*
 * Tests the process-control helpers against a simulated desktop that the fixture installs for each
 * test. They cover own and target elevation, the mismatch rule behind target_requires_elevation,
 * the posted close request, window existence, and the polling wait for a window to close. Time
 * moves only on the FakeClock, so each wait is measured by how far that clock advanced. Tests also
 * check that every handle opened was closed, and that nothing was sent where no message is
 * expected.
 */
#include <gtest/gtest.h>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "windows/process_control.h"

namespace nolu {
namespace {

using sim::Action;
using sim::FakeClock;
using sim::ProcessSpec;
using sim::SimulatedDesktop;
using sim::WindowSpec;
using win::Elevation;

// Members are built in declaration order: the clock, then the desktop on it, then the
// ScopedPlatform that installs it. The win:: functions therefore see the desktop for the whole
// test, and teardown restores the previous platform before the desktop is destroyed.
class ProcessControlTest : public ::testing::Test {
  protected:
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};

    // Adds a new process with one titled window. reaction and close_delay decide how the window
    // answers WM_CLOSE; by default it closes half a second after the request.
    win::Hwnd add_window(sim::CloseReaction reaction = sim::CloseReaction::close,
                         double close_delay = 0.5) {
        const win::Pid pid = desktop.add_process(QStringLiteral("FL64.exe"));
        WindowSpec desc;
        desc.title = QStringLiteral("Song.flp - FL Studio 21");
        desc.on_close = reaction;
        desc.close_delay = close_delay;
        return desktop.add_window(pid, desc);
    }
};

// How the target process can be examined.
enum class Target { elevated, not_elevated, cannot_open, token_denied, token_unreadable };

// own_readable false makes our own elevation unreadable. target_answer is the expected
// _process_is_elevated result, and mismatch is the expected target_requires_elevation result.
struct ElevationCase {
    const char* name;
    bool own_readable;
    bool own_elevated;
    Target target;
    Elevation target_answer;
    bool mismatch;
};

class ElevationTable : public ProcessControlTest,
                       public ::testing::WithParamInterface<ElevationCase> {};

// Only the first row yields a mismatch, because we are known not elevated and the target is known
// elevated. Unknown on either side, or equal elevation, yields none.
TEST_P(ElevationTable, MismatchOnlyWhenWeAreKnownNotElevatedAndTheTargetIsKnownElevated) {
    const ElevationCase& c = GetParam();
    desktop.set_own_elevation(c.own_elevated, c.own_readable);
    ProcessSpec desc;
    desc.exe_name = QStringLiteral("Ableton Live 12 Suite.exe");
    // The target is marked elevated in every failing case as well, so the unknown answer in those
    // rows can only come from the step that failed.
    desc.elevated = c.target == Target::elevated || c.target == Target::token_unreadable ||
                    c.target == Target::cannot_open || c.target == Target::token_denied;
    desc.open_denied = c.target == Target::cannot_open;
    desc.token_denied = c.target == Target::token_denied;
    desc.token_query_fails = c.target == Target::token_unreadable;
    const win::Pid pid = desktop.add_process(desc);

    EXPECT_EQ(win::_process_is_elevated(pid), c.target_answer);
    EXPECT_EQ(win::target_requires_elevation(pid), c.mismatch);
    // Handles are closed on every path, whichever step failed.
    EXPECT_EQ(desktop.open_handle_count(), 0);
    EXPECT_TRUE(desktop.nothing_sent());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ElevationTable,
    ::testing::Values(ElevationCase{"plain_us_elevated_daw", true, false, Target::elevated,
                                    Elevation::elevated, true},
                      ElevationCase{"plain_us_plain_daw", true, false, Target::not_elevated,
                                    Elevation::not_elevated, false},
                      ElevationCase{"elevated_us_elevated_daw", true, true, Target::elevated,
                                    Elevation::elevated, false},
                      ElevationCase{"elevated_us_plain_daw", true, true, Target::not_elevated,
                                    Elevation::not_elevated, false},
                      ElevationCase{"unknown_us_elevated_daw", false, false, Target::elevated,
                                    Elevation::elevated, false},
                      ElevationCase{"daw_cannot_be_opened", true, false, Target::cannot_open,
                                    Elevation::unknown, false},
                      ElevationCase{"daw_token_denied", true, false, Target::token_denied,
                                    Elevation::unknown, false},
                      ElevationCase{"daw_token_unreadable", true, false, Target::token_unreadable,
                                    Elevation::unknown, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Own elevation follows each change of the desktop setting. An unreadable setting gives unknown
// whatever the elevated flag says, and no handle stays open.
TEST_F(ProcessControlTest, OwnElevationIsReadFromOwnProcess) {
    desktop.set_own_elevation(true);
    EXPECT_EQ(win::current_process_is_elevated(), Elevation::elevated);
    desktop.set_own_elevation(false);
    EXPECT_EQ(win::current_process_is_elevated(), Elevation::not_elevated);
    desktop.set_own_elevation(false, /*readable=*/false);
    EXPECT_EQ(win::current_process_is_elevated(), Elevation::unknown);
    EXPECT_EQ(desktop.open_handle_count(), 0);
}

// A process that has ended gives unknown rather than its former elevated state, so it cannot cause
// a mismatch.
TEST_F(ProcessControlTest, EndedProcessIsUnknownAndNoMismatch) {
    ProcessSpec desc;
    desc.exe_name = QStringLiteral("FL64.exe");
    desc.elevated = true;
    const win::Pid pid = desktop.add_process(desc);
    desktop.end_process(pid);
    EXPECT_EQ(win::_process_is_elevated(pid), Elevation::unknown);
    EXPECT_FALSE(win::target_requires_elevation(pid));
}

// The close request is a posted WM_CLOSE with both parameters zero. A log holding just that one
// action shows no send or other call happened.
TEST_F(ProcessControlTest, CloseRequestPostsWmCloseWithZeroParameters) {
    const win::Hwnd hwnd = add_window();
    ASSERT_TRUE(win::request_window_close(hwnd));
    const auto posts = desktop.actions(Action::Kind::post);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].hwnd, hwnd);
    EXPECT_EQ(posts[0].msg, win::WM_CLOSE);
    EXPECT_EQ(posts[0].wparam, 0u);
    EXPECT_EQ(posts[0].lparam, 0);
    EXPECT_EQ(desktop.actions().size(), 1u);  // posted, never sent or anything else
}

// Handle 0 fails before anything is posted. A destroyed window and a window whose posts fail also
// give false, and the failed post leaves its window in place.
TEST_F(ProcessControlTest, CloseRequestFailsForHandleZeroGoneWindowAndFailedPost) {
    EXPECT_FALSE(win::request_window_close(0));
    EXPECT_TRUE(desktop.nothing_sent());

    const win::Hwnd gone = add_window();
    desktop.destroy_window(gone);
    EXPECT_FALSE(win::request_window_close(gone));

    const win::Hwnd failing = add_window();
    desktop.configure(failing, [](WindowSpec& w) { w.posts_fail = true; });
    EXPECT_FALSE(win::request_window_close(failing));
    EXPECT_TRUE(win::window_exists(failing));
}

TEST_F(ProcessControlTest, WindowExistsFollowsTheWindow) {
    EXPECT_FALSE(win::window_exists(0));
    const win::Hwnd hwnd = add_window();
    EXPECT_TRUE(win::window_exists(hwnd));
    desktop.destroy_window(hwnd);
    EXPECT_FALSE(win::window_exists(hwnd));
}

TEST_F(ProcessControlTest, WaitOnHandleZeroIsTrueAtOnce) {
    EXPECT_TRUE(win::wait_for_window_closed(clock, 0));
    EXPECT_EQ(clock.slept(), 0.0);
}

// With 0.2 s polls, a window destroyed at 3.0 s is seen at the first poll at or after that moment,
// so the wait lasts between 3.0 and 3.2 s. The 1e-9 absorbs rounding from summed sleeps.
TEST_F(ProcessControlTest, WindowGoneAfterThreeSecondsEndsTheWaitWithinOnePoll) {
    const win::Hwnd hwnd = add_window();
    desktop.at(3.0, [&] { desktop.destroy_window(hwnd); });
    const double start = clock.monotonic();
    EXPECT_TRUE(win::wait_for_window_closed(clock, hwnd, 20.0, 0.2));
    const double waited = clock.monotonic() - start;
    EXPECT_GE(waited, 3.0 - 1e-9);
    EXPECT_LE(waited, 3.2 + 1e-9);
}

// A 5.0 s timeout ends the wait no earlier than 5.0 s and no more than one 0.2 s poll later.
TEST_F(ProcessControlTest, WindowThatStaysMakesTheWaitFalseAfterTheTimeOut) {
    const win::Hwnd hwnd = add_window();
    const double start = clock.monotonic();
    EXPECT_FALSE(win::wait_for_window_closed(clock, hwnd, 5.0, 0.2));
    EXPECT_GE(clock.monotonic() - start, 5.0 - 1e-9);
    EXPECT_LE(clock.monotonic() - start, 5.2 + 1e-9);
}

TEST_F(ProcessControlTest, ZeroOrNegativePollStillLetsTimePass) {
    // Without a guard such a poll would spin forever on a clock that only
    // moves when slept on.
    const win::Hwnd stays = add_window();
    const double start = clock.monotonic();
    EXPECT_FALSE(win::wait_for_window_closed(clock, stays, 1.0, 0.0));
    EXPECT_FALSE(win::wait_for_window_closed(clock, stays, 1.0, -1.0));
    // Each call lasts about its one-second timeout, so the two together move the clock near 2.0.
    // The wide tolerance leaves open which poll length replaces the zero or negative one.
    EXPECT_NEAR(clock.monotonic() - start, 2.0, 0.5);
}

// A zero timeout still waits about 0.1 s. A window destroyed at 0.05 s is seen, and a window that
// stays ends the wait near 0.1 s, within one 0.02 s poll.
TEST_F(ProcessControlTest, TimeOutZeroCountsAsOneTenthOfASecond) {
    const win::Hwnd closes = add_window();
    desktop.at(0.05, [&] { desktop.destroy_window(closes); });
    EXPECT_TRUE(win::wait_for_window_closed(clock, closes, 0.0, 0.02));

    const win::Hwnd stays = add_window();
    const double start = clock.monotonic();
    EXPECT_FALSE(win::wait_for_window_closed(clock, stays, 0.0, 0.02));
    EXPECT_NEAR(clock.monotonic() - start, 0.1, 0.021);
}

TEST_F(ProcessControlTest, CloseThenWaitAsTheEngineDoes) {
    const win::Hwnd closes = add_window(sim::CloseReaction::close, 1.5);
    ASSERT_TRUE(win::request_window_close(closes));
    EXPECT_TRUE(win::wait_for_window_closed(clock, closes, 20.0));

    const win::Hwnd refuses = add_window(sim::CloseReaction::refuse);
    ASSERT_TRUE(win::request_window_close(refuses));
    const double start = clock.monotonic();
    EXPECT_FALSE(win::wait_for_window_closed(clock, refuses, 20.0));
    EXPECT_GE(clock.monotonic() - start, 20.0 - 1e-9);
    EXPECT_TRUE(win::window_exists(refuses));
}

}  // namespace
}  // namespace nolu
