#pragma once
// The one source of time for the engine, the file waits and the DAW
// automation. Tests swap in a fake whose sleep() only advances time.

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
    // Blocks the caller for the given seconds (a fake just moves time on).
    virtual void sleep(double seconds) = 0;
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace nolu
