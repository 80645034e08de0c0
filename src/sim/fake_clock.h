#pragma once
// A clock for tests and for the demo: virtual time that only moves when told.
//
// Time is held as integer nanoseconds, so two deadlines made from the same
// sums compare equal. Safe to use from several threads. Two modes:
//
// FREE mode (the default), for single-threaded tests: sleep(d) moves time on
// by d at once and runs the listeners, so a 20 s wait costs nothing.
//
// DRIVEN mode (`clock.set_driven(true)`, or `FakeClock clock(FakeClock::driven)`),
// for code with worker threads. One thread is the driver: the thread that
// called set_driven(true) (normally the test's thread; RealTimeDriver makes
// its own thread the driver).
//   - sleep(d) on a non-driver thread records a deadline now+d and blocks
//     until the driver moves time to it (or stop()).
//   - sleep(d) on the driver thread moves time itself to its deadline,
//     exactly like run_for(d): stepping through other sleepers' earlier
//     deadlines and listener events in order, waiting for the jobs at each
//     step, so a synchronous wait on the GUI thread works.
//   - run_for(seconds): advances to now+seconds deadline by deadline. At each
//     step it waits until every active job is asleep on the clock or
//     finished, jumps to the earliest deadline (sleepers, listener events and
//     at() calls), wakes exactly the sleepers due then, and runs the
//     listeners on the driver thread. Ends at now+seconds after everything
//     due by then has happened and the jobs are idle again.
//   - run_until_idle(): waits until every active job is asleep or finished,
//     without moving time.
//   - Active jobs are counted between Clock::work_begins() and
//     Clock::work_ends() (see ClockWork in clock.h). A job blocked in sleep()
//     does not count as running. A thread that sleeps on the clock without
//     being counted is not waited for after it wakes.
//   - Waiting for idle has a real-time cap (20 s by default,
//     set_idle_timeout()); past it the wait throws FakeClock::Stuck with a
//     message (and prints it), so a test never hangs. The driver thread must
//     not itself be counted as a running job while it waits (it would wait
//     for itself and hit the cap).
//   - stop() wakes every sleeper. From then on sleep() returns at once
//     without moving time, on every thread and in both modes, and
//     run_for()/run_until_idle() return at once: teardown never hangs on the
//     clock. (A job that polls until a deadline would keep polling with time
//     standing still, so stop the jobs' own work first, then the clock.)
//
// Listeners run on the thread that moves time (the driver in driven mode)
// with the new monotonic time. A listener may say when it next wants to run
// (`next_due`, in monotonic nanoseconds); run_for stops at that time to run
// it. The simulated desktop fires its scripted events from such a listener.

#include <QDateTime>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "clock.h"

namespace nolu::sim {

class FakeClock : public Clock {
  public:
    // A wait for idle jobs ran past its real-time cap.
    struct Stuck : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    enum Mode { free, driven };

    // monotonic starts at `mono`; wall at `wall` (2025-03-14 09:30:05 UTC by default).
    explicit FakeClock(double mono = 1000.0, double wall = 1741944605.0);
    // Driven from the constructing thread when mode is `driven`.
    explicit FakeClock(Mode mode, double mono = 1000.0, double wall = 1741944605.0);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    double monotonic() const override;
    double wall() const override;
    // Local time of wall(); the test environment runs with TZ=UTC.
    QDateTime local_now() const override;
    void sleep(double seconds) override;
    void work_begins() override;
    void work_ends() override;

    // Switches modes. Turning it on makes the calling thread the driver.
    // Turning it off (only while no thread sleeps on the clock) returns to
    // free mode.
    void set_driven(bool driven);
    // As set_driven(true), with another thread as the driver (RealTimeDriver).
    void set_driver(std::thread::id driver);
    bool is_driven() const;

    // Driven mode: see above. Free mode: moves time the same way, deadline by
    // deadline (there is no one to wait for). Only the driver may call these
    // in driven mode.
    void run_for(double seconds);
    void run_until_idle();
    // As run_for, but moves on without waiting for the jobs at each step:
    // what a real-time pacer does (a job gets the time that really passed).
    void advance_unpaced(double seconds);
    // The earliest pending deadline (sleepers, listener events, at() calls),
    // in monotonic seconds.
    std::optional<double> next_deadline() const;

    // Moves both clocks forward and runs the listeners. Free mode: one jump,
    // as a sleep would. Driven mode: run_for(seconds).
    void advance(double seconds);
    void set_wall(double wall);

    // Wakes every sleeper; afterwards sleep() returns at once without moving
    // time and run_for()/run_until_idle() return at once.
    void stop();
    bool stopped() const;

    // The real-time cap on a wait for idle jobs.
    void set_idle_timeout(double seconds);

    using Listener = std::function<void(double monotonic_now)>;
    // Monotonic nanoseconds at which the listener next wants to run, if any.
    using NextDue = std::function<std::optional<std::int64_t>()>;
    // Returns an id for remove_listener().
    int add_listener(Listener listener, NextDue next_due = {});
    void remove_listener(int id);

    // Runs `fn` once, on the thread that moves time, when time reaches
    // now + delay. Calls due at the same time run in the order they were made.
    void at(double delay_seconds, std::function<void()> fn);

    // Total seconds slept through sleep() (not advance()).
    double slept() const;
    // Threads blocked in sleep() now (driven mode).
    int sleepers() const;
    // Jobs between work_begins() and work_ends() now.
    int active_jobs() const;

    // Monotonic time in nanoseconds, and the conversion the clock uses.
    std::int64_t monotonic_ns() const;
    static std::int64_t to_ns(double seconds);

  private:
    struct Sleeper {
        std::int64_t deadline;
        std::uint64_t seq;
        bool woken = false;
    };
    struct Call {
        std::int64_t due;
        std::uint64_t seq;
        std::function<void()> fn;
    };

    bool on_driver_locked() const;
    void require_driver(const char* what) const;
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void run_until(std::int64_t target, bool pace);
    void move_to(std::int64_t when);
    std::optional<std::int64_t> earliest_locked() const;
    std::optional<std::int64_t> earliest() const;
    void run_listeners(std::int64_t now);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t mono_;
    std::int64_t wall_;
    std::int64_t slept_ = 0;
    bool driven_ = false;
    bool stopped_ = false;
    std::thread::id driver_{};
    std::int64_t idle_timeout_ns_;
    int active_jobs_ = 0;
    int blocked_ = 0;  // sleepers not yet woken
    std::uint64_t next_seq_ = 1;
    std::map<std::uint64_t, Sleeper*> sleepers_;
    std::vector<Call> calls_;
    int next_id_ = 1;
    std::vector<std::tuple<int, Listener, NextDue>> listeners_;
};

// Paces a driven FakeClock with real time: a thread of its own becomes the
// driver and moves the clock on by the real time elapsed every `period`
// (times `speed`), firing listeners and waking sleepers on the way. With it a
// simulated desktop, the real engine and real QTimers run in real time (the
// demo). Destroying it stops the thread and then stops the clock, so no
// sleeper is left waiting for a driver that is gone. Make it after the
// simulated desktop (so it goes first: its thread runs the desktop's
// listener) and before the engine (so the engine has stopped its jobs
// first: after stop() time stands still, and a job polling for a deadline
// would only spin until the engine tells it to give up).
//
// Unpaced (the demo), a job gets the time that really passed: a job that is
// kept off the processor past its deadline finds the deadline gone, as it
// would in the application. Paced, each step waits until every job is
// asleep on the clock or done (as run_for does), so the jobs still run in
// real time beside the GUI thread but a loaded machine cannot make a wait
// time out; a job stuck on something other than the clock stops the clock.
class RealTimeDriver {
  public:
    enum class Pacing { unpaced, paced };
    explicit RealTimeDriver(FakeClock& clock, double speed = 1.0, double period_seconds = 0.02,
                            Pacing pacing = Pacing::unpaced);
    ~RealTimeDriver();
    RealTimeDriver(const RealTimeDriver&) = delete;
    RealTimeDriver& operator=(const RealTimeDriver&) = delete;

  private:
    void loop();

    FakeClock& clock_;
    double speed_;
    double period_;
    Pacing pacing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ready_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace nolu::sim
