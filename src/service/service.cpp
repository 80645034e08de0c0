// The engine's frame: construction, the pool and its jobs' clock, start and
// stop, and the helpers over the data shared with the jobs.

#include <QMetaType>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#if defined(__linux__) || defined(__MINGW32__)
#include <pthread.h>
#endif

#include "config.h"
#include "constants.h"
#include "path_safety.h"
#include "project_locator.h"
#include "service/service.h"
#include "service/service_internal.h"
#include "text_util.h"
#include "windows/daw_detector.h"
#include "windows/power.h"

namespace nolu {

using namespace service_detail;
namespace fs = std::filesystem;

QString quit_reason() {
    return u8("Thoát %1").arg(QString::fromUtf8(APP_NAME));
}

namespace service_detail {

QString resolved_key(const fs::path& path) {
    return resolved_project_path(path);
}

QString file_name_of(const fs::path& path) {
    return to_qstring(path.filename());
}
QString stem_of(const fs::path& path) {
    return to_qstring(path.stem());
}
QString path_text(const fs::path& path) {
    return to_qstring(path);
}

std::vector<RunningDaw> in_profile_order(const std::map<QString, RunningDaw>& daws) {
    std::vector<RunningDaw> out;
    for (const DawProfile* profile : DAW_PROFILES) {
        auto it = daws.find(profile->key);
        if (it != daws.end()) out.push_back(it->second);
    }
    return out;
}

}  // namespace service_detail

// ---------------------------------------------------------------------------
// The jobs' clock: the engine's clock, except that once the engine stops
// every wait throws WaitAbandoned, so a job inside a save gives up at its
// next poll instead of holding the process for the rest of a DAW's time-out.

class ZudeVoroService::JobClock final : public Clock {
  public:
    explicit JobClock(Clock& inner) : inner_(inner) {}
    double monotonic() const override { return inner_.monotonic(); }
    double wall() const override { return inner_.wall(); }
    QDateTime local_now() const override { return inner_.local_now(); }
    void sleep(double seconds) override {
        if (abandoned_.load()) throw WaitAbandoned{};
        if (&inner_ == &system_clock()) {
            // Real time: wait on our own condition so that stop() wakes us.
            std::unique_lock lock(mutex_);
            if (seconds > 0)
                cv_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [this] { return abandoned_.load(); });
        } else {
            inner_.sleep(seconds);
        }
        if (abandoned_.load()) throw WaitAbandoned{};
    }
    void work_begins() override { inner_.work_begins(); }
    void work_ends() override { inner_.work_ends(); }
    void abandon() {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        cv_.notify_all();
    }
    Clock& inner() { return inner_; }

  private:
    Clock& inner_;
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// ---------------------------------------------------------------------------
// Two threads and a queue. A job that has not begun when the pool stops is
// dropped (its `drop` runs instead); a running one is never waited for here.

struct ZudeVoroService::Pool {
    struct Job {
        std::function<void()> run;
        std::function<void()> drop;
        // The clock's count of this job; ended after the pool's own count,
        // so a virtual-time driver that sees the job idle also sees it gone.
        std::shared_ptr<std::optional<ClockWork>> work;
    };
    std::mutex mutex;
    std::condition_variable cv;
    std::condition_variable idle;  // a job ended
    std::deque<Job> queue;
    bool stopping = false;
    int running = 0;
    std::vector<std::thread> threads;

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                cv.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping) return;
                job = std::move(queue.front());
                queue.pop_front();
                ++running;
            }
            job.run();
            {
                std::lock_guard lock(mutex);
                --running;
            }
            idle.notify_all();
            job.work->reset();
        }
    }
};

namespace {

// The name shows in debuggers and crash reports ("nolu-save-1").
void name_this_thread(const char* name) {
#if defined(__linux__) || defined(__MINGW32__)
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

}  // namespace

ZudeVoroService::ZudeVoroService(AppConfig& config_, RuntimeState& state_, Logger& logger_,
                                 Clock& clock, QObject* parent)
    : QObject(parent),
      config(config_),
      state(state_),
      logger(logger_),
      _clock(clock),
      _job_clock(std::make_unique<JobClock>(clock)),
      _executor(std::make_shared<Pool>()) {
    qRegisterMetaType<RunningDaw>("nolu::RunningDaw");
    qRegisterMetaType<QList<RunningDaw>>("QList<nolu::RunningDaw>");
    _last_ac = win::on_ac_power();
    _timer.setInterval(_idle_tick_ms);
    connect(&_timer, &QTimer::timeout, this, [this] {
        if (!_heartbeat_held) _tick();
    });
    // Every status line leaves from the GUI thread (jobs hand theirs over),
    // so the engine always knows what each card shows. Connected first, it
    // runs before any other receiver.
    connect(this, &ZudeVoroService::status_changed, this,
            [this](const QString& key, const QString& status, const QString& detail) {
                _shown[key] = {status, detail};
            });
    // A job's status line, handed over from its pool thread the way every
    // signal of a job travels (queued), shown in the GUI thread.
    connect(
        this, &ZudeVoroService::_job_status_posted, this,
        [this](const RunningDaw& daw, const QString& status, const QString& detail,
               bool first_voro) {
            {
                std::lock_guard lock(_mutex);
                auto it = _pending_outcomes.find(daw.key);
                if (it != _pending_outcomes.end() && --it->second <= 0) _pending_outcomes.erase(it);
            }
            _show_job_status(daw, status, detail, first_voro);
        },
        Qt::QueuedConnection);
    for (int i = 1; i <= 2; ++i) {
        _executor->threads.emplace_back([pool = _executor, i] {
            const std::string name = "nolu-save-" + std::to_string(i);
            name_this_thread(name.c_str());
            pool->loop();
        });
    }
}

namespace {
// How long the destructor waits, in real time, for a job that was told to
// give up but is stuck in one system call (a network share that stopped
// answering, say). Past it the thread is left to the process's exit.
constexpr auto JOIN_BOUND = std::chrono::seconds(5);
}  // namespace

ZudeVoroService::~ZudeVoroService() {
    stop();
    // Every wait of a running job now throws, so a job ends within the single
    // step (a file read, a window message) it was in; a step that never
    // returns must not keep the program from quitting.
    bool ended = false;
    {
        std::unique_lock lock(_executor->mutex);
        ended =
            _executor->idle.wait_for(lock, JOIN_BOUND, [this] { return _executor->running == 0; });
    }
    for (std::thread& t : _executor->threads) {
        if (!t.joinable()) continue;
        if (ended) {
            t.join();
        } else {
            t.detach();
        }
    }
    if (!ended)
        logger.warning(
            u8("A save job did not end within %1 s of quitting; leaving it to the exit.")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(JOIN_BOUND).count()));
}

void ZudeVoroService::start() {
    _detect(_clock.monotonic());
    _timer.setInterval(_idle_tick_ms);
    if (!_running.empty()) _timer.setInterval(_active_tick_ms);
    _timer.start();
    emit event_logged(u8("%1 đã khởi động và đang chờ FL Studio hoặc Ableton Live.")
                          .arg(QString::fromUtf8(APP_NAME)));
}

void ZudeVoroService::stop(double grace_seconds) {
    _timer.stop();
    std::vector<Pool::Job> dropped;
    {
        std::lock_guard lock(_executor->mutex);
        if (_executor->stopping) return;
        _executor->stopping = true;
        _stopped = true;
        for (auto& job : _executor->queue) dropped.push_back(std::move(job));
        _executor->queue.clear();
    }
    _executor->cv.notify_all();
    for (auto& job : dropped) job.drop();
    // A save that is under way is usually a second or two from its copy:
    // let it land before its waits are cut short.
    if (grace_seconds > 0) _wait_for_jobs(_clock.monotonic() + grace_seconds);
    _job_clock->abandon();
}

void ZudeVoroService::_wait_for_jobs(double deadline) {
    // Polled on the engine's clock: on virtual time the driver's own sleep
    // moves time, so the jobs get to run.
    while (jobs_in_flight() > 0 && _clock.monotonic() < deadline) _clock.sleep(0.05);
}

void ZudeVoroService::_submit(std::function<void(const JobContext&)> job, const QString& key) {
    // The job gets its own copy of the settings: the window may change the
    // shared record while the job runs.
    auto ctx = std::make_shared<JobContext>(JobContext{config, *_job_clock});
    // The clock counts the job from its hand-out to its end (or drop), so a
    // virtual-time driver never sees a queued job as idle.
    auto work = std::make_shared<std::optional<ClockWork>>(std::in_place, _clock);
    Pool::Job item;
    item.work = work;
    item.run = [ctx, job = std::move(job)] {
        try {
            job(*ctx);
        } catch (const WaitAbandoned&) {
            // Stopped while waiting: the engine is going away, report nothing.
        } catch (...) {
            // The jobs report their own errors; nothing may escape a pool thread.
        }
    };
    item.drop = [this, key, work] {
        _release_busy(key);
        work->reset();
    };
    bool refused = false;
    {
        std::lock_guard lock(_executor->mutex);
        if (_executor->stopping) {
            refused = true;
        } else {
            _executor->queue.push_back(std::move(item));
        }
    }
    if (refused) {
        item.drop();
        return;
    }
    _executor->cv.notify_one();
}

int ZudeVoroService::jobs_in_flight() const {
    std::lock_guard lock(_executor->mutex);
    return static_cast<int>(_executor->queue.size()) + _executor->running;
}

std::set<QString> ZudeVoroService::busy_keys() const {
    std::lock_guard lock(_busy_lock);
    return _busy;
}

std::optional<double> ZudeVoroService::next_due(const QString& key) const {
    std::lock_guard lock(_mutex);
    auto it = _next_due.find(key);
    if (it == _next_due.end()) return std::nullopt;
    return it->second;
}

std::optional<std::pair<QString, QString>> ZudeVoroService::shown_status(const QString& key) const {
    auto it = _shown.find(key);
    if (it == _shown.end()) return std::nullopt;
    return it->second;
}

bool ZudeVoroService::_try_mark_busy(const QString& key) {
    std::lock_guard lock(_busy_lock);
    return _busy.insert(key).second;
}

void ZudeVoroService::_release_busy(const QString& key) {
    std::lock_guard lock(_busy_lock);
    _busy.erase(key);
}

double ZudeVoroService::_interval_seconds() const {
    return static_cast<double>(std::max<int64_t>(1, config.interval_minutes)) * 60.0;
}

std::optional<RunningDaw> ZudeVoroService::_running_copy(const QString& key) const {
    std::lock_guard lock(_mutex);
    auto it = _running.find(key);
    if (it == _running.end()) return std::nullopt;
    return it->second;
}

bool ZudeVoroService::_runs_same_process(const RunningDaw& daw) const {
    std::optional<RunningDaw> current = _running_copy(daw.key);
    return current && current->pid == daw.pid;
}

bool ZudeVoroService::_process_ended(const RunningDaw& daw) {
    try {
        const std::vector<win::ProcessEntry> list = win::platform().processes();
        if (list.empty()) return false;  // nothing to tell by
        return std::none_of(list.begin(), list.end(),
                            [&](const win::ProcessEntry& e) { return e.pid == daw.pid; });
    } catch (const win::PlatformError&) {
        return false;
    }
}

ZudeVoroService::OptPath ZudeVoroService::_known_project(int64_t pid) const {
    std::lock_guard lock(_mutex);
    auto it = _active_project_by_pid.find(pid);
    if (it == _active_project_by_pid.end()) return std::nullopt;
    return it->second;
}

void ZudeVoroService::_set_due(const QString& key, double when) {
    std::lock_guard lock(_mutex);
    _next_due[key] = when;
}

void ZudeVoroService::_set_due_at_least(const QString& key, double when) {
    std::lock_guard lock(_mutex);
    auto it = _next_due.find(key);
    const double current = it == _next_due.end() ? 0.0 : it->second;
    _next_due[key] = std::max(current, when);
}

void ZudeVoroService::save_state() {
    // One writer at a time, each with a copy taken after the previous write:
    // the file always ends with the newest copy.
    std::lock_guard order(_state_write_lock);
    RuntimeState copy;
    {
        std::lock_guard lock(_mutex);
        copy = state;
    }
    voro_state(copy);
}

}  // namespace nolu
