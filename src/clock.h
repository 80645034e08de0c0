#pragma once
// The one source of time for the engine, the file waits and the DAW
// automation. It is always passed explicitly: code that waits takes a Clock&
// so tests can run it on virtual time (tests/support/fake_clock.h).

#include <QDateTime>

namespace nolu {

class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed start (system start for the real
    // clock); only differences mean anything.
    virtual double monotonic() const = 0;
    // Wall-clock seconds since the Unix epoch, with fraction.
    virtual double wall() const = 0;
    // The current local date and time.
    virtual QDateTime local_now() const = 0;
    // Blocks the caller for the given seconds (a fake waits for virtual time).
    virtual void sleep(double seconds) = 0;

    // A background job (a save on a pool thread) runs between these two
    // calls. The real clock ignores them; a virtual-time clock counts the
    // jobs so it moves time only once every running job is asleep on the
    // clock or finished, which keeps the timeline identical from run to run.
    // The two calls may come from different threads: calling work_begins()
    // when the job is handed to the pool (and work_ends() on the worker when
    // it is done) leaves no moment in which a queued job looks idle. Every
    // work_begins() needs exactly one work_ends(); use ClockWork. A Clock that
    // wraps another (to make waits cancellable, say) must pass both on.
    virtual void work_begins() {}
    virtual void work_ends() {}
};

// Marks one background job for the clock, from construction to destruction.
// Movable, so it can be made on the thread that hands out the job and moved
// into the job itself:
//     pool.start([work = std::make_shared<ClockWork>(clock)] { ... });
class ClockWork {
  public:
    explicit ClockWork(Clock& clock) : clock_(&clock) { clock_->work_begins(); }
    ~ClockWork() {
        if (clock_) clock_->work_ends();
    }
    ClockWork(ClockWork&& other) noexcept : clock_(other.clock_) { other.clock_ = nullptr; }
    ClockWork& operator=(ClockWork&& other) noexcept {
        if (this != &other) {
            if (clock_) clock_->work_ends();
            clock_ = other.clock_;
            other.clock_ = nullptr;
        }
        return *this;
    }
    ClockWork(const ClockWork&) = delete;
    ClockWork& operator=(const ClockWork&) = delete;

  private:
    Clock* clock_;
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace nolu
