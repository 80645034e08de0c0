/*
 * Implements a test clock whose monotonic and wall readings move only through sleep(), advance()
 * or set_wall(). Every member takes the one mutex. advance() copies the listeners while holding it
 * and calls them after releasing it, so a listener may read the clock or add and remove listeners
 * without blocking on that non-recursive mutex.
 */
#include "support/fake_clock.h"

#include <cmath>

namespace nolu::test {

FakeClock::FakeClock(double mono, double wall) : mono_(mono), wall_(wall) {}

double FakeClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

double FakeClock::wall() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

QDateTime FakeClock::local_now() const {
    // floor rounds toward the earlier millisecond, so a wall time of 12.9999 s becomes 12999 ms.
    const auto ms = static_cast<qint64>(std::floor(wall() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

void FakeClock::sleep(double seconds) {
    {
        std::lock_guard lock(mutex_);
        // A negative or zero sleep adds nothing here, and advance() also treats it as zero.
        slept_ += seconds > 0 ? seconds : 0;
    }
    advance(seconds);
}

void FakeClock::advance(double seconds) {
    if (seconds < 0) seconds = 0;
    std::vector<Listener> to_call;
    double now;
    {
        std::lock_guard lock(mutex_);
        mono_ += seconds;
        wall_ += seconds;
        now = mono_;
        for (const auto& [id, listener] : listeners_) to_call.push_back(listener);
    }
    // The copy is used, so a listener removed by an earlier listener in this loop is still called
    // this time.
    for (const auto& listener : to_call) listener(now);
}

void FakeClock::set_wall(double wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

int FakeClock::add_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    const int id = next_id_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void FakeClock::remove_listener(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& item) { return item.first == id; });
}

double FakeClock::slept() const {
    std::lock_guard lock(mutex_);
    return slept_;
}

}  // namespace nolu::test
