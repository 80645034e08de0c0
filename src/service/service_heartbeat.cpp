// The engine's frame: construction, the pool, start and stop, the heartbeat,
// detection, pauses and the shared-state helpers.

#include <QMetaType>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>

#ifdef __linux__
#include <pthread.h>
#endif

#include "config.h"
#include "constants.h"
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
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    if (ec) resolved = abs.lexically_normal();
    return to_qstring(resolved);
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

void clock_work_begins(Clock&) {}
void clock_work_ends(Clock&) {}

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
    };
    std::mutex mutex;
    std::condition_variable cv;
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
            std::lock_guard lock(mutex);
            --running;
        }
    }
};

namespace {

void name_this_thread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

std::vector<RunningDaw> in_profile_order(const std::map<QString, RunningDaw>& daws) {
    std::vector<RunningDaw> out;
    for (const DawProfile* profile : DAW_PROFILES) {
        auto it = daws.find(profile->key);
        if (it != daws.end()) out.push_back(it->second);
    }
    return out;
}

const QStringList& busy_title_tokens() {
    static const QStringList tokens = {
        u8("rendering"), u8("exporting"), u8("collecting"),   u8("freezing"),  u8("recording"),
        u8("đang xuất"), u8("đang ghi"),  u8("export audio"), u8("render to"),
    };
    return tokens;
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
    connect(&_timer, &QTimer::timeout, this, &ZudeVoroService::_tick);
    for (int i = 1; i <= 2; ++i) {
        _executor->threads.emplace_back([pool = _executor, i] {
            const std::string name = "nolu-save-" + std::to_string(i);
            name_this_thread(name.c_str());
            pool->loop();
        });
    }
}

ZudeVoroService::~ZudeVoroService() {
    stop();
    // Every wait of a running job now throws, so this join lasts at most the
    // single step (a file read, a window message) the job was in.
    for (std::thread& t : _executor->threads)
        if (t.joinable()) t.join();
}

void ZudeVoroService::start() {
    _detect(_clock.monotonic());
    _timer.setInterval(_idle_tick_ms);
    if (!_running.empty()) _timer.setInterval(_active_tick_ms);
    _timer.start();
    emit event_logged(u8("%1 đã khởi động và đang chờ FL Studio hoặc Ableton Live.")
                          .arg(QString::fromUtf8(APP_NAME)));
}

void ZudeVoroService::stop() {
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
    _job_clock->abandon();
    for (auto& job : dropped) job.drop();
}

void ZudeVoroService::_submit(std::function<void(const JobContext&)> job, const QString& key) {
    // The job gets its own copy of the settings: the window may change the
    // shared record while the job runs.
    auto ctx = std::make_shared<JobContext>(JobContext{config, *_job_clock});
    clock_work_begins(_clock);
    Clock& clock = _clock;
    Pool::Job item;
    item.run = [this, ctx, job = std::move(job), &clock] {
        try {
            job(*ctx);
        } catch (const WaitAbandoned&) {
            // Stopped while waiting: the engine is going away, report nothing.
        } catch (...) {
        }
        clock_work_ends(clock);
    };
    item.drop = [this, key, &clock] {
        _release_busy(key);
        clock_work_ends(clock);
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
        _release_busy(key);
        clock_work_ends(clock);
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

void ZudeVoroService::_save_state_quietly() {
    try {
        save_state();
    } catch (const std::exception& e) {
        logger.error(u8("Could not write state.json: %1").arg(QString::fromUtf8(e.what())));
    }
}

// ---------------------------------------------------------------------------
// Settings and queries

void ZudeVoroService::update_config(const AppConfig& cfg) {
    if (&cfg != &config) config = cfg;
    std::lock_guard lock(_mutex);
    _next_due.clear();
}

QList<RunningDaw> ZudeVoroService::running_daws() const {
    QList<RunningDaw> out;
    std::lock_guard lock(_mutex);
    for (const RunningDaw& daw : in_profile_order(_running)) out.append(daw);
    return out;
}

bool ZudeVoroService::has_running_daws() const {
    std::lock_guard lock(_mutex);
    return !_running.empty();
}

bool ZudeVoroService::_profile_enabled(const QString& key) const {
    if (key == FL_STUDIO.key) return config.protect_fl_studio;
    if (key == ABLETON_LIVE.key) return config.protect_ableton_live;
    return false;
}

bool ZudeVoroService::_notifications_enabled(bool error) const {
    return _notifications_enabled_with(config, error);
}

bool ZudeVoroService::_notifications_enabled_with(const AppConfig& cfg, bool error) const {
    if (!cfg.notifications) return false;
    QString mode = cfg.notification_mode.toLower();
    if (mode.isEmpty()) mode = QStringLiteral("all");
    if (mode == QStringLiteral("none")) return false;
    if (error) return true;
    return mode == QStringLiteral("all");
}

void ZudeVoroService::_promote_to_active() {
    if (_timer.interval() != _active_tick_ms) _timer.setInterval(_active_tick_ms);
}

void ZudeVoroService::_demote_to_idle() {
    if (_timer.interval() != _idle_tick_ms) _timer.setInterval(_idle_tick_ms);
}

// ---------------------------------------------------------------------------
// The heartbeat

void ZudeVoroService::_tick() {
    try {
        const double now = _clock.monotonic();
        if (now - _last_detect >= 0.5) _detect(now);
        if (_running.empty()) {
            if (now - _last_power_check >= 5.0) _check_power(now);
            return;
        }
        if (now - _last_power_check >= 5.0) _check_power(now);
        if (now - _last_completion_check >= 3600.0) _check_completion_suggestions(now);
        if (_paused) return;
        const double interval = _interval_seconds();
        const double retry = static_cast<double>(config.retry_seconds);

        for (const RunningDaw& daw : in_profile_order(_running)) {
            if (!_profile_enabled(daw.key) || _paused_daws.contains(daw.key)) continue;
            if (auto mark = _completed_in_session_by_pid.find(daw.pid);
                mark != _completed_in_session_by_pid.end()) {
                emit status_changed(daw.key, u8("Đã hoàn thành"), path_text(mark->second));
                continue;
            }
            if (daw.privilege_mismatch) {
                _emit_privilege_warning(daw);
                _set_due(daw.key, now + 15.0);
                continue;
            }
            std::optional<double> due = next_due(daw.key);
            if (!due) {
                _set_due(daw.key, now + 15.0);
                continue;
            }
            if (now < *due) continue;
            if (_project_load_guard_active(daw, now)) continue;
            const OptPath project = _locate_existing_project(daw);
            _refresh_project_load_guard(daw, project, now);
            if (_project_load_guard_active(daw, now)) continue;
            if (looks_untitled(daw, project)) {
                _handle_untitled_state(daw, now);
                _set_due(daw.key, now + 1.0);
                continue;
            }
            if (_skipped_pids.contains(daw.pid)) {
                if (OptPath found = _find_manually_saved_project(daw, project)) {
                    _resume_after_manual_voro(daw, *found);
                    _set_due(daw.key, now + interval);
                    continue;
                }
            }
            if (!project) {
                const QString name = title_stem(daw.window_title, daw.extension);
                if (!name.isEmpty()) _mark_project_missing(daw, name);
                _set_due(daw.key, now + 5.0);
                continue;
            }
            const QString title = daw.window_title.toLower();
            const bool busy_title =
                std::any_of(busy_title_tokens().begin(), busy_title_tokens().end(),
                            [&](const QString& token) { return title.contains(token); });
            if (busy_title) {
                emit status_changed(daw.key, u8("Đang chờ"), u8("DAW đang xuất hoặc ghi âm"));
                _set_due(daw.key, now + std::max(10.0, retry));
                continue;
            }
            // The due time is set before the hand-out so that a job that
            // ends quickly leaves its own retry time behind.
            _set_due(daw.key, now + interval);
            _schedule_voro(daw);
        }
    } catch (const std::exception& e) {
        // The rest of this tick is abandoned; the next one starts afresh.
        logger.error(u8("Heartbeat step failed: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ZudeVoroService::_detect(double now) {
    _last_detect = now;
    std::map<QString, RunningDaw> found;
    for (const RunningDaw& daw : win::detect_running_daws())
        if (_profile_enabled(daw.key)) found[daw.key] = daw;

    bool crash_changed = false;
    for (const RunningDaw& previous : in_profile_order(_last_running)) {
        if (found.contains(previous.key)) continue;
        crash_changed = _clear_session(previous, true) || crash_changed;
        _paused_daws.erase(previous.key);
        emit status_changed(previous.key, u8("Đã đóng"), u8("DAW đã đóng"));
        emit event_logged(
            u8("%1 đã đóng. Các bản backup cục bộ vẫn được giữ lại.").arg(previous.display_name));
    }

    {
        std::lock_guard lock(_mutex);
        _running = found;
    }
    if (found.empty()) {
        _demote_to_idle();
    } else {
        _promote_to_active();
    }

    for (const RunningDaw& daw : in_profile_order(found)) {
        auto prev_it = _last_running.find(daw.key);
        const bool had_previous = prev_it != _last_running.end();
        const bool new_process = !had_previous || prev_it->second.pid != daw.pid;
        const bool title_changed = had_previous && prev_it->second.window_title != daw.window_title;

        if (had_previous && prev_it->second.pid != daw.pid) {
            _clear_session(prev_it->second, false);
            emit event_logged(u8("%1: đã chuyển sang cửa sổ đang hoạt động — %2")
                                  .arg(daw.display_name, daw.window_title));
        }
        if (new_process) {
            emit event_logged(u8("Đã phát hiện %1: %2").arg(daw.display_name, daw.window_title));
            _arm_project_load_guard(daw, now);
        }
        if (daw.instance_count > 1) {
            auto it = _multiple_instance_count.find(daw.key);
            if (it == _multiple_instance_count.end() || it->second != daw.instance_count) {
                emit event_logged(u8("%1: phát hiện %2 cửa sổ. Tool chỉ bảo vệ cửa sổ đang hoạt "
                                     "động để tránh lưu nhầm project.")
                                      .arg(daw.display_name)
                                      .arg(daw.instance_count));
            }
            _multiple_instance_count[daw.key] = daw.instance_count;
        } else {
            _multiple_instance_count.erase(daw.key);
        }
        if (daw.privilege_mismatch) {
            _emit_privilege_warning(daw);
            continue;
        }
        OptPath project;
        if (_should_probe_project(daw, now)) project = _locate_existing_project(daw);
        if (project || title_changed) _refresh_project_load_guard(daw, project, now);
        if (_skipped_pids.contains(daw.pid)) {
            if (OptPath manual = _find_manually_saved_project(daw, project)) {
                _resume_after_manual_voro(daw, *manual);
                continue;
            }
        }
        _update_project_session(daw, project, now);
    }

    _last_running = found;
    QList<RunningDaw> list;
    for (const RunningDaw& daw : in_profile_order(found)) list.append(daw);
    emit running_changed(list);
    if (crash_changed) save_state();
}

// ---------------------------------------------------------------------------
// User pause

void ZudeVoroService::set_daw_paused(const QString& key, bool paused) {
    std::optional<RunningDaw> daw;
    if (auto it = _running.find(key); it != _running.end()) daw = it->second;
    if (paused) {
        _paused_daws.insert(key);
        if (daw) {
            const OptPath known = _known_project(daw->pid);
            emit status_changed(
                key, u8("Tạm dừng"),
                known ? path_text(*known) : u8("Zude Voro đã tạm dừng cho DAW này"));
            emit event_logged(
                u8("%1: đã tạm dừng Zude Voro theo yêu cầu người dùng.").arg(daw->display_name));
        }
        return;
    }
    _paused_daws.erase(key);
    _set_due(key, _clock.monotonic() + _interval_seconds());
    if (daw) {
        if (OptPath project = _locate_existing_project(*daw))
            emit status_changed(key, u8("Đang bảo vệ"), path_text(*project));
        emit event_logged(u8("%1: đã tiếp tục Zude Voro.").arg(daw->display_name));
    }
}

}  // namespace nolu
