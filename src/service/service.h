#pragma once
// ZudeVoroService: the auto-save engine.
//
// A QObject that lives in the GUI thread. Its heartbeat (a QTimer) detects the
// running DAWs, follows the project each one has open, prompts for projects
// that were never saved, decides when a DAW is due and hands the save to one
// of two pool threads ("nolu-save-1", "nolu-save-2"). Everything the user
// sees leaves the engine as a signal; signals emitted in a pool thread reach
// their receivers queued, in the GUI thread.
//
// Shared records: the shell owns one AppConfig and one RuntimeState and lends
// both for the life of the engine. The window edits the AppConfig in place on
// the GUI thread; a pool job never reads it, it gets its own copy when it is
// handed out. The RuntimeState is written by the GUI thread and the jobs:
// every access to it goes through engine_mutex(), which the shell and the
// completion flow take too when they change the record.
//
// Stopping never waits for a DAW: stop() drops the jobs that have not begun
// and returns; a job that is inside a save gives up at its next wait. The
// destructor joins the pool threads, which therefore costs at most the one
// step a job was in when it was told to give up.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "backup/backup.h"
#include "clock.h"
#include "logging_setup.h"
#include "models.h"
#include "windows/voro_automation.h"

namespace nolu {

inline constexpr int ACTIVE_TICK_MS = 200;
inline constexpr int IDLE_TICK_MS = 5000;
inline constexpr double PROJECT_LOAD_GRACE_SECONDS = 30.0;
inline constexpr double PROJECT_LOAD_PROBE_SECONDS = 3.0;
// A synchronous save (quit, log-off, update) waits at most this long, in all,
// for periodic jobs already running on the DAWs it is about to save.
inline constexpr double EMERGENCY_JOB_WAIT_SECONDS = 15.0;
// A title in its never-saved form must hold across probes this far apart
// before the known project is let go: a DAW that only blinks its title while
// loading keeps its project.
inline constexpr double UNTITLED_TITLE_CONFIRM_SECONDS = 0.5;
// After a wake from sleep, a save that was due (or falls due within
// RESUME_DUE_WINDOW_SECONDS) runs this long after the wake: the disk and the
// DAW get a moment, and a laptop that sleeps often is still saved.
inline constexpr double RESUME_SAVE_DELAY_SECONDS = 10.0;
inline constexpr double RESUME_DUE_WINDOW_SECONDS = 15.0;
// A save failure that persists is reported again (log and notification)
// this often.
inline constexpr double FAILURE_REPORT_SECONDS = 300.0;

// The emergency reasons that the callers pass.
inline const QString REASON_AC_LOST = QStringLiteral("Mất nguồn AC");
inline const QString REASON_WINDOWS_ENDING = QStringLiteral("Windows đang tắt hoặc khởi động lại");
inline const QString REASON_UPDATE = QStringLiteral("Chuẩn bị cập nhật phần mềm");
inline const QString REASON_BEFORE_COMPLETION =
    QStringLiteral("Lưu lần cuối trước khi đánh dấu hoàn thành");
// "Thoát {app_name}".
QString quit_reason();

// Thrown inside a pool job by its clock once the engine was stopped: the job
// abandons what it was doing without reporting anything.
struct WaitAbandoned {};

class ZudeVoroService : public QObject {
    Q_OBJECT

  public:
    using Path = std::filesystem::path;
    using OptPath = std::optional<std::filesystem::path>;

    // `config` and `state` are the shell's instances and must outlive the
    // engine; `clock` times everything the engine and its jobs do. Reads the
    // mains-power status once. The heartbeat is set up idle, not started.
    ZudeVoroService(AppConfig& config, RuntimeState& state, Logger& logger, Clock& clock,
                    QObject* parent = nullptr);
    // Stops, then joins the pool threads (see the file comment).
    ~ZudeVoroService() override;
    ZudeVoroService(const ZudeVoroService&) = delete;
    ZudeVoroService& operator=(const ZudeVoroService&) = delete;

    // ---- lifecycle (GUI thread) ----
    // Detects once at once, starts the heartbeat, announces the start.
    void start();
    // Stops the heartbeat and drops the jobs that have not begun. Jobs that
    // are running get up to `grace_seconds` (on the engine's clock) to end
    // before every wait of theirs is told to give up; idempotent.
    void stop(double grace_seconds = 0.0);
    // Takes the given settings (a copy of them, unless it is the shared
    // record itself) and lets every running DAW fall due 15 s after the
    // next tick.
    void update_config(const AppConfig& config);

    // ---- queries (GUI thread) ----
    QList<RunningDaw> running_daws() const;  // profile order
    bool has_running_daws() const;
    // The known project of that DAW when it is still a valid project file.
    OptPath current_project(const QString& key) const;
    bool is_project_open(const Path& path) const;

    // ---- user commands (GUI thread) ----
    void set_daw_paused(const QString& key, bool paused);
    // "Lưu ngay".
    void voro_now();
    // Runs a manual save in the calling thread; true when the project file
    // exists and settled afterwards.
    bool voro_project_sync(const QString& key, const QString& reason);
    // Answers of the untitled prompt, by the prompt's process id.
    void voro_untitled(int64_t pid);
    void skip_untitled(int64_t pid);
    // True when the mark was set (the DAW has exactly that project open).
    bool mark_project_completed(const QString& key, const Path& path);
    // Asks the DAW holding `path` to close its window and waits up to
    // `timeout` seconds; true when the project is not open (any more).
    bool request_close_project(const Path& path, double timeout = 20.0);

    // ---- power (GUI thread) ----
    void handle_suspend();
    void handle_resume();
    // Hands an emergency save of every protected DAW to the pool.
    void emergency_voro(const QString& reason);
    // Saves every DAW in the calling thread, one after the other; returns
    // when they are done. A periodic job already running on a DAW is waited
    // for (EMERGENCY_JOB_WAIT_SECONDS in all) and the DAW is then saved
    // anyway. Runs even while suspended.
    void emergency_voro_sync(const QString& reason);

    // ---- the shared state record ----
    // Guards every read-modify-write of the RuntimeState (and the engine's
    // own shared data). Hold it only for short steps; never emit a signal
    // or call into the engine while holding it.
    std::mutex& engine_mutex() const { return _mutex; }
    // Writes state.json from a copy taken under the engine mutex. Writes are
    // ordered: a later call never loses to an earlier one. Throws what
    // voro_state throws.
    void save_state();

    // ---- seams for tests and benchmarks ----
    int heartbeat_interval_ms() const { return _timer.interval(); }
    bool heartbeat_running() const { return _timer.isActive(); }
    // While held, the heartbeat timer keeps its cadence and running state but
    // its timeouts are dropped: a driver on virtual time calls _tick() itself,
    // so no tick lands at a moment picked by the wall clock.
    void hold_heartbeat_timer(bool held) { _heartbeat_held = held; }
    bool is_suspended() const { return _paused; }
    // Jobs queued or running in the pool.
    int jobs_in_flight() const;
    // The DAW keys that have a job in flight.
    std::set<QString> busy_keys() const;
    // Monotonic due time of a DAW key (nullopt: none).
    std::optional<double> next_due(const QString& key) const;
    // The status line the engine last sent for a DAW key (status, detail).
    std::optional<std::pair<QString, QString>> shown_status(const QString& key) const;

  signals:
    void status_changed(const QString& key, const QString& status, const QString& detail);
    void event_logged(const QString& text);
    void notification(const QString& title, const QString& body);
    void running_changed(const QList<nolu::RunningDaw>& daws);
    void untitled_prompt(const nolu::RunningDaw& daw);
    void untitled_prompt_cancelled(qint64 pid);
    void folder_required(const QString& message);
    void completion_suggested(const QString& path, const QString& key, int days);
    // A job's status line on its way to the GUI thread (queued to the engine
    // itself; see _emit_job_status).
    void _job_status_posted(const nolu::RunningDaw& daw, const QString& status,
                            const QString& detail, bool first_voro);

  public:
    // ---- internal steps, public for the scenario tests and benchmarks ----
    // Heartbeat and detection.
    void _tick();
    void _detect(double now);
    void _promote_to_active();
    void _demote_to_idle();
    bool _profile_enabled(const QString& key) const;
    bool _notifications_enabled(bool error) const;

    // Project sessions.
    OptPath _locate_existing_project(const RunningDaw& daw);
    QString _project_signature(const RunningDaw& daw, const OptPath& project) const;
    void _arm_project_load_guard(const RunningDaw& daw, double now, const OptPath& project = {});
    int64_t _project_load_guard_remaining(const RunningDaw& daw, double now) const;
    bool _project_load_guard_active(const RunningDaw& daw, double now);
    bool _should_probe_project(const RunningDaw& daw, double now);
    void _refresh_project_load_guard(const RunningDaw& daw, const OptPath& project, double now);
    void _update_project_session(const RunningDaw& daw, const OptPath& project, double now);
    bool _clear_session(const RunningDaw& daw, bool closed);
    void _mark_project_missing(const RunningDaw& daw, const QString& name);
    // "Đang bảo vệ" for a located project, unless the card must keep what it
    // shows: a pause, a save in flight, or the failure of the last save
    // (shown again instead). `fresh`: a new session or project, shown even
    // when the card already reads protected.
    void _show_protecting(const RunningDaw& daw, const QString& detail, bool fresh);
    // The project the DAW has open now: its known project, provided the
    // title does not show a never-saved project or another name.
    OptPath _open_project_now(const RunningDaw& daw) const;
    void _emit_privilege_warning(const RunningDaw& daw);

    // Untitled projects.
    void _handle_untitled_state(const RunningDaw& daw, double now);

    // Saves.
    void _schedule_voro(const RunningDaw& daw, bool manual = false,
                        const QString& emergency_reason = {}, bool first_voro = false);
    // Runs the save in the calling thread with the current settings. The
    // caller has put the key into the busy set; the worker takes it out.
    bool _voro_worker(const RunningDaw& daw, bool manual = false,
                      const QString& emergency_reason = {}, bool first_voro = false);
    static QString _backup_message(const backup::BackupResult& backup);
    // After a new copy: records it as the DAW's last backup and trims the
    // store to the size limit, sparing that copy. Logs what was removed and
    // answers the status suffix when the limit could not be met (empty
    // otherwise); `notify` also raises the over-limit notification.
    QString _record_copy_and_trim(const AppConfig& cfg, const RunningDaw& daw,
                                  const std::filesystem::path& root,
                                  const backup::BackupResult& copy, bool notify);
    OptPath _usable_root();
    void _warn_folder(const QString& message);

    // Hand-saved projects.
    OptPath _find_manually_saved_project(const RunningDaw& daw, const OptPath& open_project);
    void _resume_after_manual_voro(const RunningDaw& daw, const Path& project);
    void _register_manual_voro_worker(const RunningDaw& daw, const Path& project);

    // Power and completion.
    void _check_power(double now);
    void _check_completion_suggestions(double now);

  private:
    class JobClock;
    struct Pool;
    // What a job works with: its own copy of the settings and a clock that
    // gives up once the engine stops.
    struct JobContext {
        AppConfig config;
        Clock& clock;
    };

    // Helpers over a given settings copy, usable from any thread.
    OptPath _locate_with(const RunningDaw& daw, const AppConfig& cfg);
    OptPath _usable_root_with(const AppConfig& cfg);
    bool _notifications_enabled_with(const AppConfig& cfg, bool error) const;
    bool _guard_active_with_status(const RunningDaw& daw, double now);
    bool _voro_worker_job(const JobContext& ctx, const RunningDaw& daw, bool manual,
                          const QString& emergency_reason, bool first_voro);
    bool _voro_worker_steps(const JobContext& ctx, const RunningDaw& daw, bool manual,
                            const QString& emergency_reason, bool first_voro);
    void _register_manual_job(const JobContext& ctx, const RunningDaw& daw, const Path& project);
    void _submit(std::function<void(const JobContext&)> job, const QString& key);
    bool _try_mark_busy(const QString& key);
    void _release_busy(const QString& key);
    double _interval_seconds() const;
    std::optional<RunningDaw> _running_copy(const QString& key) const;
    bool _runs_same_process(const RunningDaw& daw) const;
    // The system's process list no longer holds the DAW's process (false
    // when the list cannot be read).
    static bool _process_ended(const RunningDaw& daw);
    OptPath _known_project(int64_t pid) const;
    void _set_due(const QString& key, double when);
    void _set_due_at_least(const QString& key, double when);
    void _remember_failure_and_decide(const QString& key, const QString& message, bool force,
                                      bool* report);
    // A job's status line. From a pool thread it travels to the GUI thread
    // and is shown there only if the DAW still runs the same process, so an
    // outcome that arrives after its DAW closed leaves the card "Đã đóng".
    // Remembers failures so that nothing but a good save replaces them.
    void _emit_job_status(const RunningDaw& daw, const QString& status, const QString& detail,
                          bool first_voro = false);
    void _show_job_status(const RunningDaw& daw, const QString& status, const QString& detail,
                          bool first_voro);
    bool _holds_card(const QString& key) const;
    // Waits on the engine's clock until no job is running or `deadline`.
    void _wait_for_jobs(double deadline);

    AppConfig& config;
    RuntimeState& state;
    Logger& logger;
    Clock& _clock;

    QTimer _timer;
    bool _heartbeat_held = false;
    int _active_tick_ms = ACTIVE_TICK_MS;
    int _idle_tick_ms = IDLE_TICK_MS;
    std::unique_ptr<JobClock> _job_clock;
    std::shared_ptr<Pool> _executor;
    std::set<QString> _busy;
    mutable std::mutex _busy_lock;
    mutable std::mutex _mutex;
    std::mutex _state_write_lock;

    // Per DAW key.
    std::map<QString, RunningDaw> _running;
    std::map<QString, RunningDaw> _last_running;
    std::map<QString, double> _next_due;
    std::map<QString, int> _multiple_instance_count;
    std::map<QString, std::pair<QString, double>> _last_voro_failure;
    std::set<QString> _paused_daws;
    // GUI thread: the last status line sent per key, and the failure of the
    // last save attempt, which stays on the card until a save succeeds.
    std::map<QString, std::pair<QString, QString>> _shown;
    std::map<QString, std::pair<QString, QString>> _failure_by_key;
    // Job status lines on their way to the GUI thread, per key (engine mutex).
    std::map<QString, int> _pending_outcomes;

    // Stamps (monotonic, 0 at start).
    double _last_detect = 0.0;
    double _last_power_check = 0.0;
    double _last_completion_check = 0.0;
    double _folder_warning_at = 0.0;
    std::optional<bool> _last_ac;
    bool _paused = false;  // suspended
    bool _stopped = false;

    // Per DAW process id.
    std::map<int64_t, Path> _active_project_by_pid;
    std::map<int64_t, double> _project_load_guard_until_by_pid;
    std::map<int64_t, QString> _project_signature_by_pid;
    std::map<int64_t, double> _last_project_probe_by_pid;
    std::map<int64_t, double> _last_voro_as_probe_by_pid;
    std::map<int64_t, Path> _completed_in_session_by_pid;
    std::map<int64_t, double> _unknown_since_by_pid;
    std::set<std::pair<int64_t, QString>> _missing_project_notice;
    std::set<int64_t> _privilege_warned_pids;
    std::set<int64_t> _prompted_pids;
    std::set<int64_t> _skipped_pids;
    std::map<int64_t, double> _skipped_since;
    std::map<int64_t, double> _untitled_deadline_by_pid;
    // Since when the title has shown a never-saved project while a project
    // was still known (engine mutex: the jobs locate too).
    std::map<int64_t, double> _untitled_title_since_by_pid;
    // A first save that failed: its new countdown runs silently, so the card
    // keeps the failure until the prompt is offered again.
    std::set<int64_t> _first_voro_failed_pids;
    // Completion marks of processes whose window is not the active one just
    // now (another instance of the same DAW has the focus): restored when
    // the process becomes the active one again.
    std::map<int64_t, std::pair<QString, Path>> _completed_elsewhere_by_pid;
};

}  // namespace nolu
