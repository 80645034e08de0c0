#pragma once
// The application shell: start-up in its fixed order, the single-instance
// lock, the tray icon and its menu, and every connection between the engine,
// the main window and the dialogs. It owns the few operations that need all
// of them at once: quitting, applying settings, choosing a folder, opening
// the restore dialog.
//
// `main` (app_main.cpp) creates the Qt application, a Shell and runs the event
// loop; tests create a Shell inside their own application and call `start`
// and the operations directly. Everything here runs in the GUI thread, and
// no exception leaves one of its slots: a failure becomes a message box or a
// log line.

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/prompt_queue.h"
#include "app/update.h"
#include "clock.h"
#include "models.h"
#include "ui/main_window.h"

class QAction;
class QLockFile;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace nolu {
class Logger;
class MainWindow;
class ZudeVoroService;
namespace win {
class WinApi;
}
}  // namespace nolu

namespace nolu::app {

class InstanceChannel;
class SystemMessages;

// Shown by Windows to a user who logs off while the program saves.
inline const QString SHUTDOWN_BLOCK_REASON =
    QStringLiteral("Đang lưu project trước khi đăng xuất…");

// The command line: plain flags anywhere on the line, the rest ignored.
struct LaunchOptions {
    bool minimized = false;  // "--minimized"
    bool show = false;       // "--show"
    bool demo = false;       // "--demo": the simulated desktop (see demo/)
    // "--quit": asks the running copy to quit and ends; nothing starts.
    bool quit = false;

    bool operator==(const LaunchOptions&) const = default;
};
LaunchOptions parse_command_line(const QStringList& arguments);

// An update found by the update check and not installed yet.
struct PendingUpdate {
    std::optional<UpdateInfo> info;  // absent: none pending
    bool notified = false;
};

// What the program, the demo or a test plugs into the shell.
struct ShellParts {
    // Times the engine and the window. Required; must outlive the shell.
    Clock* clock = nullptr;
    // Runs the shell's own modal dialogs (first run, untitled prompt).
    ModalRunner run_modal = exec_modal;
    // Opens the restore dialog on a backup folder over `parent`, giving it the
    // engine's is-open query and close request. Absent: the program's own.
    std::function<void(const std::filesystem::path& root, QWidget* parent,
                       std::function<bool(const std::filesystem::path&)> is_project_open,
                       std::function<bool(const std::filesystem::path&, double)> close_project)>
        restore_dialog;
    // Runs after the main window exists, before it is shown (the demo marks
    // its window here).
    std::function<void(MainWindow&)> decorate_window;
    // Runs after the engine exists, before it starts.
    std::function<void(ZudeVoroService&)> prepare_engine;
    // How long after start-up the silent update check runs (when armed).
    int silent_update_check_delay_ms = 3500;
    // The surface that acts on the program's own windows (the reason shown
    // while a log-off waits for the save). Absent: the installed platform
    // surface. The demo keeps the system's here, its DAWs being simulated.
    win::WinApi* own_windows = nullptr;
    // Whether the notification area exists now. Absent: Qt's answer.
    std::function<bool()> system_tray_available;
    // How often, and how many times, a missing notification area is looked
    // for again before a hidden window is shown instead.
    int tray_retry_ms = 5000;
    int tray_retries = 5;
};

class Shell : public QObject {
    Q_OBJECT

  public:
    explicit Shell(ShellParts parts, QObject* parent = nullptr);
    ~Shell() override;

    // Start-up after the Qt application exists. Gives the exit code when the
    // process should end now (another copy runs, the first run was left), or
    // nothing when the event loop should run.
    std::optional<int> start(const LaunchOptions& options);

    // ---- operations
    void show_window();
    void notify(const QString& title, const QString& body);
    void apply_config(const nolu::AppConfig& new_config);
    bool choose_folder_now();
    void open_restore();
    void preview_theme(const QString& theme_name);
    void folder_required(const QString& message);
    void on_running_changed(const QList<nolu::RunningDaw>& items);
    // Saves, stops the engine, writes the state and ends the event loop.
    void quit_app();
    // The same quit for a caller that has just saved (an update about to
    // install): the engine is stopped and the state written all the same.
    void quit_after_save(const QString& reason);
    // Windows ends the log-on: the same quit with its own reason, once,
    // with a shutdown-block reason standing while it saves.
    void on_shutdown_requested();

    // Wired here, built with their own flows.
    void check_for_update(bool silent);
    void complete_project(const QString& key);
    void suggest_project_completion(const QString& path, const QString& key, int days);
    void export_diagnostics();

    // Shows a status line on its DAW card; a line equal to the card's last
    // one is not drawn again. Everything that writes a card goes through it.
    void show_status(const QString& key, const QString& status, const QString& detail);

    // The untitled-prompt queue's operations.
    void queue_untitled_prompt(const nolu::RunningDaw& daw);
    void cancel_untitled_prompt(qint64 pid);
    void process_prompt_queue();

    // The clock the engine and the simulated desktop share (the real one in
    // production); the completion flow's settle waits use it too.
    Clock& clock() const { return *parts_.clock; }

    // ---- what start-up made, for the demo and the tests
    LaunchOptions options;
    QIcon icon;
    QIcon tray_image;
    std::filesystem::path logo_path;
    std::unique_ptr<QLockFile> instance_lock;
    std::unique_ptr<InstanceChannel> instance_channel;
    Logger* logger = nullptr;
    AppConfig config;
    RuntimeState state;
    QString theme_mode;
    QString font_family;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<ZudeVoroService> service;
    // The hidden window that hears the end of the log-on, sleep and wake.
    std::unique_ptr<SystemMessages> system_messages;
    QSystemTrayIcon* tray = nullptr;
    std::unique_ptr<QMenu> tray_menu;
    QAction* open_action = nullptr;     // "Mở {app_name}"
    QAction* voro_action = nullptr;     // "Lưu ngay"
    QAction* folder_action = nullptr;   // "Mở thư mục project"
    QAction* restore_action = nullptr;  // "Khôi phục phiên bản"
    QAction* update_action = nullptr;   // "Kiểm tra cập nhật"
    QAction* quit_action = nullptr;     // "Thoát"
    PendingUpdate pending_update;
    UntitledPromptQueue* prompt_queue = nullptr;
    // The latest notices shown (or meant for the tray when there is none),
    // oldest first.
    std::vector<std::pair<QString, QString>> notices;
    bool tray_available = false;
    // quit_app ran at least once.
    bool quitting = false;
    // How many times the tray was looked for again and not found.
    int tray_retries_failed = 0;
    // The state the tray icon shows now.
    std::optional<ProtectionLevel> tray_level;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // quit_app finished: the engine is stopped and the event loop told to end.
    void quit_done();

  private:
    std::optional<int> _start(const LaunchOptions& options);
    void _load_icons();
    void _create_tray();
    void _connect();
    void _follow_color_scheme();
    void _register_startup();
    void _listen_to_system();
    void _listen_for_second_start();
    void _show_tray();
    void _retry_tray();
    // Icon and tooltip follow the window's badge.
    void _refresh_tray();
    // The first close of the window says, once ever, that the tool goes on
    // in the tray.
    void _close_notice();
    bool _tray_available() const;
    void _quit(const QString& reason, bool save_first = true);
    win::WinApi& _own_windows() const;
    void _crash_notice();
    void _apply_theme_to_window(const QString& setting);
    // Saves config.json; a failure is logged and shown, never thrown.
    bool _save_config_file();
    bool _has_autosave_root() const;
    // Runs `step` and turns any exception into an ERROR log line.
    void _guarded(const char* what, const std::function<void()>& step);

    ShellParts parts_;
    // The log names the first picture of the window once, so a slow start
    // can be told from a slow store.
    bool _first_paint_logged = false;
    // The last status line shown on each DAW card.
    std::map<QString, std::pair<QString, QString>> _shown_status;
};

// The activity-log line for an engine event: "{HH:MM:SS}  {text}".
QString timed_log_line(const QDateTime& local_now, const QString& text);

// Windows cuts a balloon's title after 63 characters and its text after 255
// (UTF-16 units, as QString counts). A longer notice is fitted: a path in it
// loses its middle ("D:\Music\…\Beat.flp"), anything else its end, each
// marked with "…".
inline constexpr int BALLOON_TITLE_LIMIT = 63;
inline constexpr int BALLOON_TEXT_LIMIT = 255;
QString fit_balloon_text(const QString& text, int limit);

// The tray icon for a state: the program's image with a dot in the badge's
// colour at its lower right (green protecting, amber waiting or finished,
// red attention).
QColor tray_state_colour(ProtectionLevel level);
QIcon tray_state_icon(const QIcon& base, ProtectionLevel level);
// Where the dot sits in a square pixmap of `size` pixels: its centre.
QPoint tray_state_dot_centre(int size);
// The tray's tooltip: the program, the state, the last save.
QString tray_tooltip(const ProtectionSummary& summary, const QDateTime& last_saved_local);

}  // namespace nolu::app
