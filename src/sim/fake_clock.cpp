/*
 * Implements a virtual clock whose monotonic and wall times are integer nanoseconds guarded by one
 * mutex, with the condition variable changed_ waking sleepers and idle waiters. Time moves only
 * through move_to, which shifts both clocks by the same delta, runs due at() calls, runs the
 * listeners, and then wakes the sleepers whose deadlines have passed. run_until repeatedly finds
 * the earliest deadline among sleepers, calls and listeners' next_due and steps to it; when pacing
 * is on in driven mode, it first waits until every active job is blocked. RealTimeDriver's thread
 * feeds scaled real elapsed time into run_for or advance_unpaced.
 */
#include "sim/fake_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace nolu::sim {

namespace {

// Converts integer nanoseconds back to seconds.
double seconds_of(std::int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// A driver that keeps stepping without time moving is looping on a
// listener that asks for a time it never consumes.
constexpr int MAX_STEPS_IN_PLACE = 100000;

}  // namespace

// Rounds to the nearest nanosecond rather than truncating, so a product a hair below a whole count
// is not one short; 1.5 gives 1500000000.
std::int64_t FakeClock::to_ns(double seconds) {
    return static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

// Waiting for idle jobs is capped at 20 s of real time unless set_idle_timeout changes it.
FakeClock::FakeClock(double mono, double wall)
    : mono_(to_ns(mono)), wall_(to_ns(wall)), idle_timeout_ns_(to_ns(20.0)) {}

FakeClock::FakeClock(Mode mode, double mono, double wall) : FakeClock(mono, wall) {
    if (mode == driven) set_driven(true);
}

FakeClock::~FakeClock() = default;

double FakeClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return seconds_of(mono_);
}

std::int64_t FakeClock::monotonic_ns() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

double FakeClock::wall() const {
    std::lock_guard lock(mutex_);
    return seconds_of(wall_);
}

QDateTime FakeClock::local_now() const {
    std::int64_t wall_ns;
    {
        std::lock_guard lock(mutex_);
        wall_ns = wall_;
    }
    // Floor division: whole milliseconds at or before the instant.
    std::int64_t ms = wall_ns / 1000000;
    // Division truncates toward zero, so negative instants step down one: -1500000 ns gives -1
    // then -2 ms, which is at or before the instant.
    if (wall_ns % 1000000 < 0) --ms;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
}

// The caller must hold mutex_.
bool FakeClock::on_driver_locked() const {
    return driven_ && std::this_thread::get_id() == driver_;
}

void FakeClock::require_driver(const char* what) const {
    std::lock_guard lock(mutex_);
    if (driven_ && std::this_thread::get_id() != driver_) {
        const std::string message =
            std::string("FakeClock: ") + what + " called on a thread that is not the driver";
        std::fprintf(stderr, "%s\n", message.c_str());
        throw std::logic_error(message);
    }
}

// Negative durations count as zero. Once stopped, nothing is counted or moved, while zero is
// counted in slept_ but moves nothing. Free mode jumps time directly, and the driver steps through
// deadlines as run_for does.
void FakeClock::sleep(double seconds) {
    const std::int64_t ns = std::max<std::int64_t>(0, to_ns(seconds));
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    slept_ += ns;
    if (ns == 0) return;
    if (!driven_) {
        const std::int64_t target = mono_ + ns;
        lock.unlock();
        move_to(target);
        return;
    }
    if (on_driver_locked()) {
        const std::int64_t target = mono_ + ns;
        lock.unlock();
        run_until(target, true);
        return;
    }
    // The Sleeper lives on this thread's stack and the map holds only its address, so it is erased
    // before return. Its seq comes from the counter shared with at() calls.
    Sleeper self{mono_ + ns, next_seq_++};
    sleepers_.emplace(self.seq, &self);
    ++blocked_;
    // Notifying lets the driver's wait_idle see that one more job is blocked.
    changed_.notify_all();
    // woken is set only by move_to, set_driven(false) or stop(), each of which decrements blocked_
    // as it sets it.
    changed_.wait(lock, [&] { return self.woken; });
    sleepers_.erase(self.seq);
}

void FakeClock::work_begins() {
    std::lock_guard lock(mutex_);
    ++active_jobs_;
}

void FakeClock::work_ends() {
    std::lock_guard lock(mutex_);
    --active_jobs_;
    changed_.notify_all();
}

void FakeClock::set_driven(bool driven) {
    if (driven) {
        set_driver(std::this_thread::get_id());
        return;
    }
    std::lock_guard lock(mutex_);
    driven_ = false;
    driver_ = {};
    // Nobody is left to move time for them.
    for (auto& [seq, sleeper] : sleepers_) {
        // Only unwoken sleepers are still counted in blocked_, so only they decrement it, keeping
        // it equal to the number still waiting.
        if (!sleeper->woken) --blocked_;
        sleeper->woken = true;
    }
    changed_.notify_all();
}

void FakeClock::set_driver(std::thread::id driver) {
    std::lock_guard lock(mutex_);
    driven_ = true;
    driver_ = driver;
}

bool FakeClock::is_driven() const {
    std::lock_guard lock(mutex_);
    return driven_;
}

void FakeClock::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [seq, sleeper] : sleepers_) {
        if (!sleeper->woken) --blocked_;
        sleeper->woken = true;
    }
    changed_.notify_all();
}

bool FakeClock::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void FakeClock::set_idle_timeout(double seconds) {
    std::lock_guard lock(mutex_);
    idle_timeout_ns_ = to_ns(seconds);
}

// The real-time deadline is fixed on entry, so repeated wakeups do not extend it. The jobs are
// idle when each active job is blocked: 2 active with 1 blocked waits, 1 active with 1 blocked
// does not.
void FakeClock::wait_idle(std::unique_lock<std::mutex>& lock) {
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::nanoseconds(idle_timeout_ns_);
    const auto idle = [this] { return stopped_ || active_jobs_ - blocked_ <= 0; };
    while (!idle()) {
        // Idle is re-checked after a timeout because it may have become true just as the wait
        // expired.
        if (changed_.wait_until(lock, give_up) == std::cv_status::timeout && !idle()) {
            std::string deadlines;
            for (const auto& [seq, sleeper] : sleepers_)
                if (!sleeper->woken)
                    deadlines += (deadlines.empty() ? "; sleepers due at " : ", ") +
                                 std::to_string(seconds_of(sleeper->deadline));
            const std::string message =
                "FakeClock: jobs did not become idle within " +
                std::to_string(seconds_of(idle_timeout_ns_)) + " s of real time at monotonic " +
                std::to_string(seconds_of(mono_)) + " (" + std::to_string(active_jobs_) +
                " active, " + std::to_string(blocked_) + " asleep on the clock" + deadlines +
                "): a job waits on something other than the clock, or the driver thread is "
                "itself counted as a job";
            // The lock is released before printing and throwing, so the mutex is not held while
            // the exception propagates.
            lock.unlock();
            std::fprintf(stderr, "%s\n", message.c_str());
            throw Stuck(message);
        }
    }
}

void FakeClock::run_for(double seconds) {
    require_driver("run_for");
    const std::int64_t ns = std::max<std::int64_t>(0, to_ns(seconds));
    run_until(monotonic_ns() + ns, true);
}

void FakeClock::advance_unpaced(double seconds) {
    require_driver("advance_unpaced");
    const std::int64_t ns = std::max<std::int64_t>(0, to_ns(seconds));
    run_until(monotonic_ns() + ns, false);
}

void FakeClock::run_until_idle() {
    require_driver("run_until_idle");
    std::unique_lock lock(mutex_);
    // Free mode returns at once without waiting.
    if (driven_) wait_idle(lock);
}

void FakeClock::advance(double seconds) {
    const std::int64_t ns = std::max<std::int64_t>(0, to_ns(seconds));
    if (is_driven()) {
        require_driver("advance");
        run_until(monotonic_ns() + ns, true);
        return;
    }
    // Free mode moves in a single jump, so every call due by the target runs at the final time
    // rather than at its own.
    move_to(monotonic_ns() + ns);
}

// Each pass optionally waits for idle jobs, then steps to the earliest deadline if it is no later
// than the target, or else to the target itself. It ends when time has reached the target and
// nothing is due. For example, with now=10 s, target 15 s and a sleeper at 12 s, it steps to 12,
// then 15, then stops.
void FakeClock::run_until(std::int64_t target, bool pace) {
    int steps_in_place = 0;
    for (;;) {
        std::int64_t now;
        {
            std::unique_lock lock(mutex_);
            if (stopped_) return;
            if (pace && driven_) wait_idle(lock);
            if (stopped_) return;
            now = mono_;
        }
        const std::optional<std::int64_t> next = earliest();
        std::int64_t step;
        if (next && *next <= target)
            step = std::max(*next, now);
        else if (now < target)
            step = target;
        else
            break;
        // Counts consecutive steps that land on the same instant; a deadline that stays due
        // without ever being consumed ends in Stuck.
        if (step == now) {
            if (++steps_in_place > MAX_STEPS_IN_PLACE) {
                const std::string message = "FakeClock: something stays due at monotonic " +
                                            std::to_string(seconds_of(now)) + " and never happens";
                std::fprintf(stderr, "%s\n", message.c_str());
                throw Stuck(message);
            }
        } else {
            steps_in_place = 0;
        }
        move_to(step);
    }
}

// A when at or before the current time moves nothing but still runs what is due now. Calls and
// listeners run outside the lock, so they may call at() or read the clock.
void FakeClock::move_to(std::int64_t when) {
    std::vector<Call> due;
    std::vector<Listener> listeners;
    std::int64_t now;
    {
        std::lock_guard lock(mutex_);
        if (when > mono_) {
            wall_ += when - mono_;
            mono_ = when;
        }
        now = mono_;
        // stable_partition keeps the calls that are not yet due in their original order at the
        // front.
        auto split = std::stable_partition(calls_.begin(), calls_.end(),
                                           [now](const Call& c) { return c.due > now; });
        std::move(split, calls_.end(), std::back_inserter(due));
        calls_.erase(split, calls_.end());
        // Listeners are copied under the lock, so one added during this step first runs on the
        // next.
        for (const auto& entry : listeners_) listeners.push_back(std::get<1>(entry));
    }
    // Ties on due break by seq, so calls due together run in the order at() made them.
    std::sort(due.begin(), due.end(), [](const Call& a, const Call& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    // What the world does at this instant happens before the sleepers due at
    // it look: a worker waiting exactly until a file is written finds it.
    for (auto& call : due) call.fn();
    // Listeners run on every step, whether or not any call was due.
    for (const auto& listener : listeners) listener(seconds_of(now));
    std::lock_guard lock(mutex_);
    for (auto& [seq, sleeper] : sleepers_) {
        if (!sleeper->woken && sleeper->deadline <= now) {
            sleeper->woken = true;
            --blocked_;
        }
    }
    changed_.notify_all();
}

// Requires mutex_ held and ignores the listeners' next_due.
std::optional<std::int64_t> FakeClock::earliest_locked() const {
    std::optional<std::int64_t> best;
    const auto consider = [&best](std::int64_t t) {
        if (!best || t < *best) best = t;
    };
    for (const auto& [seq, sleeper] : sleepers_)
        if (!sleeper->woken) consider(sleeper->deadline);
    for (const auto& call : calls_) consider(call.due);
    return best;
}

std::optional<std::int64_t> FakeClock::earliest() const {
    std::optional<std::int64_t> best;
    std::vector<NextDue> sources;
    {
        std::lock_guard lock(mutex_);
        best = earliest_locked();
        for (const auto& entry : listeners_)
            if (std::get<2>(entry)) sources.push_back(std::get<2>(entry));
    }
    // Listeners answer outside the lock: they may read the clock.
    for (const auto& source : sources)
        if (const auto due = source(); due && (!best || *due < *best)) best = due;
    return best;
}

std::optional<double> FakeClock::next_deadline() const {
    const auto ns = earliest();
    if (!ns) return std::nullopt;
    return seconds_of(*ns);
}

// Only the wall clock changes; later moves add their monotonic delta to this new value.
void FakeClock::set_wall(double wall) {
    std::lock_guard lock(mutex_);
    wall_ = to_ns(wall);
}

int FakeClock::add_listener(Listener listener, NextDue next_due) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only increase, so a removed id is never handed out again.
    const int id = next_id_++;
    listeners_.emplace_back(id, std::move(listener), std::move(next_due));
    return id;
}

void FakeClock::remove_listener(int id) {
    std::lock_guard lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return std::get<0>(entry) == id; });
}

void FakeClock::at(double delay_seconds, std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    // A negative delay is clamped to now, so the call runs at the next move_to even if time does
    // not advance.
    const std::int64_t due = mono_ + std::max<std::int64_t>(0, to_ns(delay_seconds));
    calls_.push_back(Call{due, next_seq_++, std::move(fn)});
    changed_.notify_all();
}

double FakeClock::slept() const {
    std::lock_guard lock(mutex_);
    return seconds_of(slept_);
}

int FakeClock::sleepers() const {
    std::lock_guard lock(mutex_);
    // Reports blocked_, the sleepers not yet woken, not the size of the map.
    return blocked_;
}

int FakeClock::active_jobs() const {
    std::lock_guard lock(mutex_);
    return active_jobs_;
}

// ---- RealTimeDriver ----------------------------------------------------------------

RealTimeDriver::RealTimeDriver(FakeClock& clock, double speed, double period_seconds,
                               Pacing pacing)
    : clock_(clock), speed_(speed), period_(period_seconds), pacing_(pacing) {
    // Holding mutex_ while the thread starts keeps loop() waiting until set_driver has registered
    // the thread's id; without it the first run_for could fail require_driver.
    std::unique_lock lock(mutex_);
    thread_ = std::thread([this] { loop(); });
    clock_.set_driver(thread_.get_id());
    ready_ = true;
    wake_.notify_all();
}

// The thread is joined before the clock stops, so no call from the loop can overlap stop().
// Stopping then releases any sleeper still waiting for a driver.
RealTimeDriver::~RealTimeDriver() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
    clock_.stop();
}

void RealTimeDriver::loop() {
    using namespace std::chrono;
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return ready_ || quit_; });
    auto last = steady_clock::now();
    // The period becomes a steady_clock duration: 0.02 gives 20 ms.
    const auto period = duration_cast<steady_clock::duration>(duration<double>(period_));
    while (!quit_) {
        wake_.wait_for(lock, period, [this] { return quit_; });
        if (quit_) break;
        const auto now = steady_clock::now();
        // Real time since the last pass, scaled by the speed: 25 ms at speed 4 moves the clock 0.1
        // s. Time spent inside the previous clock call is included.
        const double elapsed = duration<double>(now - last).count() * speed_;
        last = now;
        // The lock is released so the destructor can set quit_ while the clock call runs.
        lock.unlock();
        if (pacing_ == Pacing::unpaced) {
            clock_.advance_unpaced(elapsed);
        } else {
            try {
                clock_.run_for(elapsed);
            } catch (const FakeClock::Stuck&) {
                // Already printed; time stands still from here and the
                // test's own checks report what did not happen.
                clock_.stop();
            }
        }
        lock.lock();
    }
}

}  // namespace nolu::sim
