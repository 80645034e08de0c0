// The virtual-time clock: several workers sleeping at once share one
// timeline, the same on every run, and the driver moves time from deadline
// to deadline.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/fake_clock.h"

namespace nolu {
namespace {

using sim::FakeClock;

// Times relative to the clock's start, in nanoseconds (exact comparisons).
std::int64_t since_start(const FakeClock& clock) {
    return clock.monotonic_ns() - FakeClock::to_ns(1000.0);
}

constexpr std::int64_t ns(double seconds) {
    return static_cast<std::int64_t>(seconds * 1e9 + (seconds >= 0 ? 0.5 : -0.5));
}

TEST(FakeClockFree, SleepMovesTimeAndRunsListeners) {
    FakeClock clock;
    std::vector<double> seen;
    clock.add_listener([&](double now) { seen.push_back(now); });
    clock.sleep(2.5);
    clock.advance(0.5);
    EXPECT_EQ(since_start(clock), ns(3.0));
    EXPECT_DOUBLE_EQ(clock.slept(), 2.5);
    EXPECT_EQ(seen, (std::vector<double>{1002.5, 1003.0}));
}

TEST(FakeClockDriven, TwoWorkersSleepingTwentySecondsAtOnceEndAtPlusTwenty) {
    FakeClock clock(FakeClock::driven);
    std::vector<std::int64_t> woke(2, -1);
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back([&, i, work = ClockWork(clock)] {
            clock.sleep(20.0);
            woke[i] = since_start(clock);
        });
    clock.run_until_idle();
    EXPECT_EQ(clock.sleepers(), 2);
    EXPECT_EQ(since_start(clock), 0) << "nobody moved time yet";

    clock.run_for(30.0);
    for (auto& t : workers) t.join();
    EXPECT_EQ(woke, (std::vector<std::int64_t>{ns(20.0), ns(20.0)}));
    EXPECT_EQ(since_start(clock), ns(30.0));
    EXPECT_EQ(clock.active_jobs(), 0);
}

// Two workers polling at different rates, as two saves waiting for their
// files do: one polls every 0.15 s for 12 s, the other alternates 0.2 s and
// 0.35 s waits. Returns every wake-up as (time, worker), in time order.
std::vector<std::pair<std::int64_t, int>> two_worker_timeline() {
    FakeClock clock(FakeClock::driven);
    std::mutex mutex;
    std::vector<std::pair<std::int64_t, int>> timeline;
    auto note = [&](int who) {
        std::lock_guard lock(mutex);
        timeline.emplace_back(since_start(clock), who);
    };
    std::thread first([&, work = ClockWork(clock)] {
        const double start = clock.monotonic();
        while (clock.monotonic() - start < 12.0) {
            clock.sleep(0.15);
            note(1);
        }
    });
    std::thread second([&, work = ClockWork(clock)] {
        for (int i = 0; i < 20; ++i) {
            clock.sleep(i % 2 ? 0.35 : 0.2);
            note(2);
        }
    });
    clock.run_for(15.0);
    first.join();
    second.join();
    // Wake-ups at the same instant may be noted in either order.
    std::sort(timeline.begin(), timeline.end());
    return timeline;
}

TEST(FakeClockDriven, TwoWorkerScenarioGivesTheSameTimelineEveryRun) {
    const auto reference = two_worker_timeline();
    const auto polls = std::count_if(reference.begin(), reference.end(),
                                     [](const auto& e) { return e.second == 1; });
    EXPECT_EQ(polls, 80) << "12 s polled every 0.15 s, unaffected by the other worker";
    EXPECT_EQ(reference.back(), std::make_pair(ns(12.0), 1));
    for (int run = 0; run < 200; ++run) {
        const auto again = two_worker_timeline();
        ASSERT_EQ(again, reference) << "run " << run;
    }
}

TEST(FakeClockDriven, RunForWakesExactlyTheSleepersDue) {
    FakeClock clock(FakeClock::driven);
    std::atomic<int> done{0};
    std::thread soon([&, work = ClockWork(clock)] {
        clock.sleep(5.0);
        ++done;
    });
    std::thread late([&, work = ClockWork(clock)] {
        clock.sleep(10.0);
        ++done;
    });
    clock.run_for(7.0);
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(clock.sleepers(), 1);
    EXPECT_EQ(clock.next_deadline(), std::optional<double>(1010.0));
    EXPECT_EQ(since_start(clock), ns(7.0));
    clock.run_for(3.0);
    soon.join();
    late.join();
    EXPECT_EQ(done.load(), 2);
}

TEST(FakeClockDriven, ListenersAndScheduledCallsFireInDeadlineOrder) {
    FakeClock clock(FakeClock::driven);
    std::vector<std::pair<std::string, std::int64_t>> fired;
    clock.at(3.0, [&] { fired.emplace_back("at 3", since_start(clock)); });
    clock.at(1.0, [&] { fired.emplace_back("at 1", since_start(clock)); });
    clock.at(2.0, [&] { fired.emplace_back("at 2 first", since_start(clock)); });
    clock.at(2.0, [&] { fired.emplace_back("at 2 second", since_start(clock)); });
    // A listener with its own timetable: due at +0.5 and +2.5.
    std::vector<std::int64_t> timetable{FakeClock::to_ns(1000.5), FakeClock::to_ns(1002.5)};
    clock.add_listener(
        [&](double) {
            while (!timetable.empty() && timetable.front() <= clock.monotonic_ns()) {
                fired.emplace_back("listener", since_start(clock));
                timetable.erase(timetable.begin());
            }
        },
        [&]() -> std::optional<std::int64_t> {
            if (timetable.empty()) return std::nullopt;
            return timetable.front();
        });
    clock.run_for(10.0);
    const std::vector<std::pair<std::string, std::int64_t>> expected{
        {"listener", ns(0.5)},    {"at 1", ns(1.0)},     {"at 2 first", ns(2.0)},
        {"at 2 second", ns(2.0)}, {"listener", ns(2.5)}, {"at 3", ns(3.0)},
    };
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(since_start(clock), ns(10.0));
}

TEST(FakeClockDriven, WhatIsDueAtAnInstantHappensBeforeTheSleepersDueThenLook) {
    FakeClock clock(FakeClock::driven);
    std::atomic<bool> written{false};
    clock.at(0.5, [&] { written = true; });
    bool seen = false;
    std::thread worker([&, work = ClockWork(clock)] {
        clock.sleep(0.5);
        seen = written.load();
    });
    clock.run_for(1.0);
    worker.join();
    EXPECT_TRUE(seen);
}

TEST(FakeClockDriven, StopUnblocksSleepersAndLaterSleepsReturnAtOnce) {
    FakeClock clock(FakeClock::driven);
    std::atomic<bool> woke{false};
    std::thread worker([&, work = ClockWork(clock)] {
        clock.sleep(100.0);
        woke = true;
        clock.sleep(100.0);  // after stop: returns at once
    });
    clock.run_until_idle();
    ASSERT_EQ(clock.sleepers(), 1);
    clock.stop();
    worker.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(since_start(clock), 0) << "stopping moves no time";
    clock.sleep(5.0);
    clock.run_for(5.0);
    EXPECT_EQ(since_start(clock), 0);
}

TEST(FakeClockDriven, DriverThreadSleepStepsThroughTheWorkersDeadlines) {
    FakeClock clock(FakeClock::driven);
    std::atomic<bool> finished{false};
    std::vector<std::int64_t> steps;
    std::thread worker([&, work = ClockWork(clock)] {
        for (int i = 0; i < 3; ++i) {
            clock.sleep(0.4);
            steps.push_back(since_start(clock));
        }
        finished = true;
    });
    // A synchronous wait on the GUI thread: poll until the worker is done.
    int polls = 0;
    while (!finished) {
        clock.sleep(0.25);
        ++polls;
    }
    worker.join();
    EXPECT_EQ(steps, (std::vector<std::int64_t>{ns(0.4), ns(0.8), ns(1.2)}));
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(since_start(clock), ns(1.25));
}

TEST(FakeClockDriven, AJobThatNeverSleepsOnTheClockFailsTheWaitInsteadOfHanging) {
    FakeClock clock(FakeClock::driven);
    clock.set_idle_timeout(0.05);
    clock.work_begins();  // a job stuck on something other than the clock
    EXPECT_THROW(clock.run_until_idle(), FakeClock::Stuck);
    EXPECT_THROW(clock.run_for(1.0), FakeClock::Stuck);
    clock.work_ends();
    EXPECT_NO_THROW(clock.run_for(1.0));
}

TEST(FakeClockDriven, OnlyTheDriverMovesTime) {
    FakeClock clock(FakeClock::driven);
    bool refused = false;
    std::thread other([&] {
        try {
            clock.run_for(1.0);
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(since_start(clock), 0);
}

TEST(RealTimeDriver, MovesADrivenClockWithRealTime) {
    FakeClock clock;
    std::atomic<std::int64_t> woke{-1};
    {
        // Fifty times real speed: a virtual second takes 20 ms.
        sim::RealTimeDriver driver(clock, 50.0, 0.005);
        std::thread worker([&, work = ClockWork(clock)] {
            clock.sleep(1.0);
            woke = since_start(clock);
        });
        clock.sleep(0.5);  // this thread is no driver here: it waits like the worker
        EXPECT_GE(since_start(clock), ns(0.5));
        worker.join();
    }
    EXPECT_GE(woke.load(), ns(1.0));
    // Real time paces it: seconds of real time at most, not a jump to the end.
    EXPECT_LT(woke.load(), ns(600.0));
    EXPECT_TRUE(clock.stopped()) << "a clock without its driver lets sleepers go";
}

}  // namespace
}  // namespace nolu
