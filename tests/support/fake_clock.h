#pragma once
// A clock for tests: time stands still until someone sleeps or advances it.
// sleep() moves time forward and runs the listeners (the simulated desktop
// fires its scripted events from one), so a 20 s wait costs nothing.
// Safe to use from several threads.

#include <functional>
#include <mutex>
#include <vector>

#include "clock.h"

namespace nolu::test {

class FakeClock : public Clock {
  public:
    // monotonic starts at `mono`; wall at `wall` (2025-03-14 09:30:05 UTC by default).
    explicit FakeClock(double mono = 1000.0, double wall = 1741944605.0);

    double monotonic() const override;
    double wall() const override;
    // Local time of wall(); the test environment runs with TZ=UTC.
    QDateTime local_now() const override;
    void sleep(double seconds) override;

    // Moves both clocks forward and runs the listeners with the new
    // monotonic time. Listeners run outside the clock's lock.
    void advance(double seconds);
    void set_wall(double wall);

    using Listener = std::function<void(double monotonic_now)>;
    // Returns an id for remove_listener().
    int add_listener(Listener listener);
    void remove_listener(int id);

    // Total seconds slept through sleep() (not advance()).
    double slept() const;

  private:
    mutable std::mutex mutex_;
    double mono_;
    double wall_;
    double slept_ = 0.0;
    int next_id_ = 1;
    std::vector<std::pair<int, Listener>> listeners_;
};

}  // namespace nolu::test
