// The simulated desktop on a driven clock: workers that wait on it see its
// scripted effects at their own instants, in order, the same on every run.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

using sim::FakeClock;

// Seconds of virtual time since the fixture's start, taken as monotonic 1000 s, which the
// next_deadline check below bears out: a monotonic reading of 1001.5 s gives 1.5.
double since_start(const FakeClock& clock) {
    return static_cast<double>(clock.monotonic_ns() - FakeClock::to_ns(1000.0)) / 1e9;
}

// Members are built in declaration order, so the clock exists before the desktop that takes it and
// is destroyed after it.
class DrivenDesktopTest : public ::testing::Test {
  protected:
    FakeClock clock{FakeClock::driven};
    test::TempDir tmp;
    sim::SimulatedDesktop desktop{clock};
};

TEST_F(DrivenDesktopTest, ScriptedEffectsFireInOrderAtTheirOwnTimes) {
    std::vector<std::pair<int, double>> fired;
    desktop.at(3.0, [&] { fired.emplace_back(3, since_start(clock)); });
    desktop.at(1.0, [&] {
        fired.emplace_back(1, since_start(clock));
        // Scheduled from inside the 1.0 s effect, this fires at 1.5, so a delay given to at()
        // counts from the moment of the call, not from the start.
        desktop.at(0.5, [&] { fired.emplace_back(15, since_start(clock)); });
    });
    desktop.at(2.0, [&] { fired.emplace_back(2, since_start(clock)); });
    // The earliest deadline wins even though the 3.0 s effect was scheduled first: start 1000 plus
    // 1.0.
    EXPECT_EQ(clock.next_deadline(), std::optional<double>(1001.0));

    clock.run_for(10.0);
    const std::vector<std::pair<int, double>> expected{{1, 1.0}, {15, 1.5}, {2, 2.0}, {3, 3.0}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(desktop.pending_events(), 0);
}

// Two workers save two DAWs at once and poll for the written files, as two
// saves on the pool do. Each sees its file at exactly its DAW's save delay.
TEST_F(DrivenDesktopTest, TwoWorkersWaitingForTheirDawsSeeTheWritesOnTime) {
    const auto fl_project = tmp / "Beat.flp";
    const auto live_project = tmp / "Set.als";
    const auto fl = desktop.add_fl_studio({.project = fl_project, .save_delay = 0.5});
    const auto live = desktop.add_ableton_live({.project = live_project, .save_delay = 1.2});
    // last_write_time throws for a missing file, so these reads also need add_fl_studio and
    // add_ableton_live to have created the projects.
    const auto before_fl = std::filesystem::last_write_time(fl_project);
    const auto before_live = std::filesystem::last_write_time(live_project);

    // Each worker asks for the save, then polls the project's mtime every 0.1 s of virtual time;
    // 0.5 and 1.2 are whole numbers of polls, so the time recorded is the write's own instant.
    const auto save_and_wait = [&](win::Hwnd hwnd, const std::filesystem::path& file,
                                   std::filesystem::file_time_type before, double* seen_at) {
        desktop.user_saves(hwnd);
        while (std::filesystem::last_write_time(file) == before) clock.sleep(0.1);
        *seen_at = since_start(clock);
    };
    double fl_seen = -1, live_seen = -1;
    std::thread a(
        [&, work = ClockWork(clock)] { save_and_wait(fl.hwnd, fl_project, before_fl, &fl_seen); });
    std::thread b([&, work = ClockWork(clock)] {
        save_and_wait(live.hwnd, live_project, before_live, &live_seen);
    });
    // Only run_for moves the driven clock and the workers' sleeps wait on it; the last check shows
    // it ends at 5.0 although both writes land by 1.2.
    clock.run_for(5.0);
    a.join();
    b.join();
    EXPECT_DOUBLE_EQ(fl_seen, 0.5);
    EXPECT_DOUBLE_EQ(live_seen, 1.2);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    EXPECT_EQ(desktop.save_count(live.hwnd), 1);
    EXPECT_DOUBLE_EQ(since_start(clock), 5.0);
}

TEST_F(DrivenDesktopTest, AHungWindowHoldsItsCallerForTheTimeOutInVirtualTime) {
    const auto fl =
        desktop.add_fl_studio({.project = tmp / "Beat.flp", .messages = sim::MessageMode::hung});
    // Atomic because the main thread reads it while the worker may still be blocked in the call.
    std::atomic<double> returned_at{-1};
    std::thread worker([&, work = ClockWork(clock)] {
        desktop.send_message_timeout(fl.hwnd, win::WM_APPCOMMAND, fl.hwnd,
                                     win::APPCOMMAND_VORO_LPARAM, win::SMTO_ABORTIFHUNG, 3000);
        returned_at = since_start(clock);
    });
    // Two seconds into the 3000 ms timeout the call has not returned; the second run_for passes
    // 3.0, where it does.
    clock.run_for(2.0);
    EXPECT_EQ(returned_at.load(), -1) << "still waiting";
    clock.run_for(2.0);
    worker.join();
    EXPECT_DOUBLE_EQ(returned_at.load(), 3.0);
}

}  // namespace
}  // namespace nolu
