#include "app/shell.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QMetaType>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>

#include "app/dialog_links.h"
#include "app/instance_lock.h"
#include "app/system_messages.h"
#include "build_flags.h"
#include "config.h"
#include "constants.h"
#include "font_runtime.h"
#include "json_io.h"
#include "logging_setup.h"
#include "service/service.h"
#include "text_util.h"
#include "theme.h"
#include "ui/assets.h"
#include "ui/first_run_dialog.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"
#include "windows/startup.h"
#include "windows/winapi.h"

namespace nolu::app {

namespace {

QString app_name() {
    return QString::fromUtf8(APP_NAME);
}

constexpr std::size_t MAX_NOTICES_KEPT = 50;

}  // namespace

LaunchOptions parse_command_line(const QStringList& arguments) {
    LaunchOptions options;
    // The first entry is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--minimized") options.minimized = true;
        if (argument == u"--show") options.show = true;
        if (argument == u"--demo") options.demo = true;
        if (argument == u"--quit") options.quit = true;
    }
    return options;
}

QString timed_log_line(const QDateTime& local_now, const QString& text) {
    return local_now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + text;
}

namespace {

const QString ELLIPSIS = QStringLiteral("…");

// A cut never splits a character that UTF-16 writes as two units.
qsizetype safe_cut(const QString& text, qsizetype at) {
    if (at > 0 && at < text.size() && text[at].isLowSurrogate()) --at;
    return at;
}

QString cut_end(const QString& text, int limit) {
    return text.left(safe_cut(text, limit - 1)) + ELLIPSIS;
}

// The span of the first path in a text: from a drive ("D:\"), a UNC
// prefix or a leading "/" to the end of the name after its last separator.
std::optional<std::pair<qsizetype, qsizetype>> path_span(const QString& text) {
    static const QRegularExpression start(
        QStringLiteral(R"((?:^|[\s‘“"'(])([A-Za-z]:[\\/]|\\\\|/))"));
    const QRegularExpressionMatch match = start.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const qsizetype from = match.capturedStart(1);
    qsizetype last_separator = -1;
    for (qsizetype i = from; i < text.size(); ++i)
        if (text[i] == u'\\' || text[i] == u'/') last_separator = i;
    qsizetype to = last_separator + 1;
    // The name after the last separator ends at a blank, a quote or the end.
    while (to < text.size() && !text[to].isSpace() && text[to] != u'’' && text[to] != u'”' &&
           text[to] != u'"')
        ++to;
    return std::make_pair(from, to);
}

}  // namespace

QString fit_balloon_text(const QString& text, int limit) {
    if (text.size() <= limit) return text;
    const qsizetype excess = text.size() - limit + 1;  // the "…" takes one
    if (const auto span = path_span(text)) {
        const auto [from, to] = *span;
        // Keep enough of the path to recognise it: its start and its name.
        constexpr qsizetype KEEP_AT_LEAST = 12;
        if (to - from - excess >= KEEP_AT_LEAST) {
            const qsizetype kept = to - from - excess;
            const qsizetype head = safe_cut(text, from + kept / 3) - from;
            qsizetype tail_from = to - (kept - head);
            if (tail_from < text.size() && text[tail_from].isLowSurrogate()) ++tail_from;
            return text.left(from + head) + ELLIPSIS + text.mid(tail_from);
        }
    }
    return cut_end(text, limit);
}

QColor tray_state_colour(ProtectionLevel level) {
    switch (level) {
        case ProtectionLevel::Protecting:
            return QColor(0x1f, 0xa6, 0x4f);
        case ProtectionLevel::Attention:
            return QColor(0xe0, 0x3a, 0x3a);
        case ProtectionLevel::Waiting:
        case ProtectionLevel::Finished:
            break;
    }
    return QColor(0xe8, 0xa3, 0x17);
}

QPoint tray_state_dot_centre(int size) {
    const int radius = std::max(3, size * 22 / 100);
    return {size - radius - 1, size - radius - 1};
}

QIcon tray_state_icon(const QIcon& base, ProtectionLevel level) {
    QIcon icon;
    for (int size : {16, 20, 24, 32, 40, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!base.isNull()) base.paint(&painter, QRect(0, 0, size, size));
        // A light ring keeps the dot readable on a dark task bar and on
        // the program's own image.
        const int radius = std::max(3, size * 22 / 100);
        const QPoint centre = tray_state_dot_centre(size);
        painter.setPen(QPen(QColor(255, 255, 255, 230), std::max(1, size / 16)));
        painter.setBrush(tray_state_colour(level));
        painter.drawEllipse(centre, radius, radius);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString tray_tooltip(const ProtectionSummary& summary, const QDateTime& last_saved_local) {
    // "ĐANG BẢO VỆ" is the badge's shout; a tooltip speaks in sentence case.
    QString state = summary.title.toLower();
    if (!state.isEmpty()) state[0] = state[0].toUpper();
    QStringList lines{app_name(), QStringLiteral("%1 — %2").arg(state, summary.detail)};
    if (summary.last_saved) {
        lines << QStringLiteral("Lưu lần cuối lúc %1 · %2")
                     .arg(last_saved_local.toString(QStringLiteral("HH:mm dd/MM")),
                          summary.last_saved_daw);
    } else {
        lines << QStringLiteral("Chưa có lần lưu nào");
    }
    // Windows shows 127 characters of a tray tooltip.
    return fit_balloon_text(lines.join(QLatin1Char('\n')), 127);
}

Shell::Shell(ShellParts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    Q_ASSERT(parts_.clock);
    qRegisterMetaType<nolu::RunningDaw>("nolu::RunningDaw");
    qRegisterMetaType<QList<nolu::RunningDaw>>("QList<nolu::RunningDaw>");
}

Shell::~Shell() {
    // No message from Windows may reach a shell half taken apart.
    system_messages.reset();
    instance_channel.reset();
    // The engine's pool threads are joined before the records they read go.
    if (service) service->stop();
    service.reset();
    delete tray;
    tray = nullptr;
    window.reset();
}

void Shell::_guarded(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        app_logger().error(QStringLiteral("%1 failed: %2")
                               .arg(QString::fromUtf8(what), QString::fromUtf8(e.what())));
    } catch (...) {
        app_logger().error(QStringLiteral("%1 failed").arg(QString::fromUtf8(what)));
    }
}

std::optional<int> Shell::start(const LaunchOptions& launch) {
    return _start(launch);
}

std::optional<int> Shell::_start(const LaunchOptions& launch) {
    options = launch;
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());

    // Font, names, and a tray program does not end with its last window.
    font_family = configure_application_font(application);
    QCoreApplication::setApplicationName(app_name());
    QCoreApplication::setOrganizationName(QString::fromUtf8(PUBLISHER));
    QApplication::setQuitOnLastWindowClosed(false);

    // The data root, then the single-instance lock inside it.
    std::error_code ec;
    std::filesystem::create_directories(appdata_root(), ec);
    InstanceLock taken = ec ? InstanceLock{InstanceLock::Outcome::unusable, nullptr,
                                           QString::fromStdString(ec.message())}
                            : take_instance_lock(lock_path());
    if (taken.outcome == InstanceLock::Outcome::held) {
        // The notice wears the user's colours like every other box. The
        // settings are only read: they belong to the copy that runs.
        _guarded("Theme for the notice", [&] {
            apply_theme(application, AppConfig::from_dict(_read_json(config_path())).theme);
        });
        // The running copy brings its window forward; the notice says why.
        knock_on_running_copy(instance_channel_name(lock_path()));
        ui::user_prompts().information(nullptr, app_name(),
                                       QStringLiteral("NOLU RAZE DIVE TOOL đang chạy dưới khay "
                                                      "hệ thống."));
        return 0;
    }
    if (taken.outcome == InstanceLock::Outcome::unusable) {
        // Not another copy: saying "already running" would send the user
        // looking for a tray icon that does not exist.
        ui::user_prompts().critical(
            nullptr, app_name(),
            QStringLiteral("Không thể dùng thư mục dữ liệu %1: %2")
                .arg(QDir::toNativeSeparators(to_qstring(appdata_root())), taken.error));
        return 1;
    }
    instance_lock = std::move(taken.lock);

    _load_icons();
    if (application) application->setWindowIcon(icon);

    logger = &setup_logging();
    logger->info(QString::asprintf("UI font configured: %s (%.1f pt)",
                                   font_family.toUtf8().constData(),
                                   QApplication::font().pointSizeF()));
    // Which build wrote the log: an update, or a report, starts from it.
    logger->info(QStringLiteral("Version %1").arg(QString::fromLatin1(VERSION)));
    _listen_for_second_start();

    config = load_config();
    state = load_state();

    theme_mode = apply_theme(application, config.theme);

    // First-run gate: no folder, no program.
    if (!(config.first_run_complete && _has_autosave_root())) {
        ui::FirstRunDialog dialog(config, icon, to_qstring(logo_path));
        if (parts_.run_modal(dialog) != QDialog::Accepted) return 0;
        _save_config_file();
    }

    window = std::make_unique<MainWindow>(config, icon, logo_path, *parts_.clock);
    window->apply_theme_mode(theme_mode);
    if (parts_.decorate_window) parts_.decorate_window(*window);

    service = std::make_unique<ZudeVoroService>(config, state, *logger, *parts_.clock);
    if (parts_.prepare_engine) parts_.prepare_engine(*service);

    _create_tray();
    _connect();
    // The tray shows what the header badge shows; closing the window says
    // once that the tool stays.
    window->installEventFilter(this);
    _refresh_tray();
    _listen_to_system();
    _follow_color_scheme();
    _register_startup();

    _show_tray();
    service->start();

    const QString manifest = !config.update_manifest_url.trimmed().isEmpty()
                                 ? config.update_manifest_url.trimmed()
                                 : QString::fromUtf8(UPDATE_MANIFEST_URL);
    if (config.check_updates && !manifest.isEmpty()) {
        QTimer::singleShot(parts_.silent_update_check_delay_ms, this,
                           [this] { check_for_update(true); });
    }

    _crash_notice();

    if (options.minimized && !options.show && _has_autosave_root()) {
        logger->info(QStringLiteral("Started hidden in the tray"));
        notify(app_name(), QStringLiteral("Tool đang chạy ẩn và chờ FL Studio hoặc Ableton Live."));
    } else {
        logger->info(QStringLiteral("Main window shown at start"));
        show_window();
    }
    return std::nullopt;
}

void Shell::_load_icons() {
    const QString icon_file = ui::asset_path(ui::APP_ICON);
    const QString tray_file = ui::asset_path(ui::TRAY_ICON);
    icon = QFile::exists(icon_file) ? QIcon(icon_file) : QIcon();
    tray_image = QFile::exists(tray_file) ? QIcon(tray_file) : icon;
    logo_path = to_path(ui::asset_path(ui::LOGO));
}

void Shell::_create_tray() {
    tray = new QSystemTrayIcon(tray_image, this);
    tray->setToolTip(app_name());
    tray_menu = std::make_unique<QMenu>();
    open_action = tray_menu->addAction(QStringLiteral("Mở %1").arg(app_name()));
    voro_action = tray_menu->addAction(QStringLiteral("Lưu ngay"));
    folder_action = tray_menu->addAction(QStringLiteral("Mở thư mục project"));
    restore_action = tray_menu->addAction(QStringLiteral("Khôi phục phiên bản"));
    update_action = tray_menu->addAction(QStringLiteral("Kiểm tra cập nhật"));
    tray_menu->addSeparator();
    quit_action = tray_menu->addAction(QStringLiteral("Thoát"));
    tray->setContextMenu(tray_menu.get());
}

void Shell::_connect() {
    MainWindow* w = window.get();
    ZudeVoroService* engine = service.get();

    auto guarded = [this](const char* what, std::function<void()> step) {
        return [this, what, step = std::move(step)] { _guarded(what, step); };
    };

    // Tray menu.
    connect(open_action, &QAction::triggered, this,
            guarded("Show window", [this] { show_window(); }));
    connect(voro_action, &QAction::triggered, this,
            guarded("Save now", [engine] { engine->voro_now(); }));
    connect(folder_action, &QAction::triggered, this,
            guarded("Open project folder", [w] { w->open_folder(); }));
    connect(restore_action, &QAction::triggered, this,
            guarded("Restore", [this] { open_restore(); }));
    connect(update_action, &QAction::triggered, this,
            guarded("Update check", [this] { check_for_update(false); }));
    connect(quit_action, &QAction::triggered, this, guarded("Quit", [this] { quit_app(); }));
    connect(tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A single click does nothing, so a double click never
                // has to be told apart from one.
                if (reason == QSystemTrayIcon::DoubleClick)
                    _guarded("Show window", [this] { show_window(); });
            });

    // Window.
    connect(w, &MainWindow::config_saved, this, [this](const AppConfig& saved) {
        _guarded("Apply settings", [this, &saved] { apply_config(saved); });
    });
    connect(w, &MainWindow::theme_preview_requested, this, [this](const QString& theme) {
        _guarded("Theme preview", [this, theme] { preview_theme(theme); });
    });
    connect(w, &MainWindow::complete_project_requested, this, [this](const QString& key) {
        _guarded("Complete project", [this, key] { complete_project(key); });
    });
    connect(w, &MainWindow::diagnostic_requested, this,
            guarded("Diagnostic export", [this] { export_diagnostics(); }));
    connect(w, &MainWindow::daw_pause_requested, this, [this, engine](const QString& key, bool p) {
        _guarded("Pause", [engine, key, p] { engine->set_daw_paused(key, p); });
    });
    connect(w, &MainWindow::voro_now_requested, this,
            guarded("Save now", [engine] { engine->voro_now(); }));
    connect(w, &MainWindow::restore_requested, this,
            guarded("Restore", [this] { open_restore(); }));
    connect(w, &MainWindow::update_requested, this,
            guarded("Update check", [this] { check_for_update(false); }));

    // Engine. Signals from its pool threads arrive queued in this thread.
    connect(engine, &ZudeVoroService::status_changed, this,
            [this](const QString& key, const QString& status, const QString& detail) {
                _guarded("Status", [&] { show_status(key, status, detail); });
            });
    connect(engine, &ZudeVoroService::event_logged, this, [this](const QString& text) {
        _guarded("Activity log", [this, &text] {
            window->append_log(timed_log_line(parts_.clock->local_now(), text));
        });
    });
    connect(engine, &ZudeVoroService::notification, this,
            [this](const QString& title, const QString& body) {
                _guarded("Notification", [&] { notify(title, body); });
            });
    connect(engine, &ZudeVoroService::untitled_prompt, this, [this](const RunningDaw& daw) {
        _guarded("Untitled prompt", [&] { queue_untitled_prompt(daw); });
    });
    connect(engine, &ZudeVoroService::untitled_prompt_cancelled, this, [this](qint64 pid) {
        _guarded("Untitled prompt withdrawal", [&] { cancel_untitled_prompt(pid); });
    });
    connect(engine, &ZudeVoroService::folder_required, this, [this](const QString& message) {
        _guarded("Folder warning", [&] { folder_required(message); });
    });
    connect(engine, &ZudeVoroService::running_changed, this,
            [this](const QList<RunningDaw>& items) {
                _guarded("Running DAWs", [&] { on_running_changed(items); });
            });
    connect(engine, &ZudeVoroService::completion_suggested, this,
            [this](const QString& path, const QString& key, int days) {
                _guarded("Completion suggestion",
                         [&] { suggest_project_completion(path, key, days); });
            });

    // The untitled-prompt queue.
    UntitledPromptQueue::Hooks hooks;
    hooks.visible_window = [this]() -> QWidget* {
        return window && window->isVisible() ? window.get() : nullptr;
    };
    hooks.has_autosave_root = [this] { return _has_autosave_root(); };
    hooks.choose_folder_now = [this] { return choose_folder_now(); };
    hooks.voro_untitled = [engine](int64_t pid) { engine->voro_untitled(pid); };
    hooks.skip_untitled = [engine](int64_t pid) { engine->skip_untitled(pid); };
    hooks.run_modal = parts_.run_modal;
    hooks.icon = icon;
    prompt_queue = new UntitledPromptQueue(std::move(hooks), this);

    // The cards' "next save" comes from the engine's own schedule, their
    // "last save" from the state file until this run saves.
    w->set_next_due_source([engine](const QString& key) { return engine->next_due(key); });
    OrderedMap<double> saved;
    {
        std::lock_guard lock(engine->engine_mutex());
        saved = state.last_voro_by_daw;
    }
    // Outside the lock: the window asks the engine for its next due times.
    for (const auto& [key, wall] : saved) w->set_last_saved(key, wall);
    connect(w, &MainWindow::protection_changed, this,
            [this] { _guarded("Tray state", [this] { _refresh_tray(); }); });
}

void Shell::_listen_to_system() {
    system_messages = std::make_unique<SystemMessages>();
    ZudeVoroService* engine = service.get();
    connect(system_messages.get(), &SystemMessages::session_ending, this, [this](unsigned message) {
        logger->info(QStringLiteral("Windows is ending the session (%1)")
                         .arg(message == WM_QUERYENDSESSION_ID
                                  ? QStringLiteral("WM_QUERYENDSESSION")
                                  : QStringLiteral("WM_ENDSESSION")));
        _guarded("Shutdown", [this] { on_shutdown_requested(); });
    });
    connect(system_messages.get(), &SystemMessages::suspend_requested, this, [this, engine] {
        logger->info(QStringLiteral("Windows announced a suspend"));
        _guarded("Suspend", [engine] { engine->handle_suspend(); });
    });
    connect(system_messages.get(), &SystemMessages::resume_requested, this, [this, engine] {
        logger->info(QStringLiteral("Windows announced a resume"));
        _guarded("Resume", [engine] { engine->handle_resume(); });
    });
}

void Shell::_listen_for_second_start() {
    instance_channel = std::make_unique<InstanceChannel>();
    connect(instance_channel.get(), &InstanceChannel::knocked, this, [this] {
        // Before the first run is through there is no window yet; the
        // first-run dialog is what the user sees then.
        if (!window || quitting) return;
        logger->info(QStringLiteral("A second start brought the window forward"));
        _guarded("Show window", [this] { show_window(); });
    });
    // An installer about to replace the program asks it to go ("--quit"):
    // the tray's quit, saves included. Before the first run is through
    // there is nothing to save and the first-run dialog simply ends.
    connect(instance_channel.get(), &InstanceChannel::quit_requested, this, [this] {
        if (quitting) return;
        logger->info(QStringLiteral("Asked to quit by another start"));
        if (service) {
            _guarded("Quit", [this] { quit_app(); });
        } else {
            QCoreApplication::exit(0);
        }
    });
    if (!instance_channel->listen(instance_channel_name(lock_path())))
        logger->warning(QStringLiteral("A second start cannot reach this copy: %1")
                            .arg(instance_channel->error()));
}

void Shell::_follow_color_scheme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this, [this] {
        if (config.theme == u"system")
            _guarded("Theme follow", [this] { preview_theme(QStringLiteral("system")); });
    });
#endif
}

void Shell::_register_startup() {
    try {
        win::set_startup(config.startup_with_windows, config.start_minimized);
    } catch (const std::exception& e) {
        logger->warning(QString::asprintf("Startup registration failed: %s", e.what()));
    }
}

bool Shell::_tray_available() const {
    return parts_.system_tray_available ? parts_.system_tray_available()
                                        : QSystemTrayIcon::isSystemTrayAvailable();
}

void Shell::_show_tray() {
    tray_available = _tray_available();
    if (tray_available) {
        tray->show();
        return;
    }
    logger->warning(QStringLiteral("No system tray is available; running without a tray icon "
                                   "(looking again for %1 s)")
                        .arg(parts_.tray_retry_ms * parts_.tray_retries / 1000));
    // Without a tray a hidden window could never be brought back: closing
    // it ends the program instead (see eventFilter).
    _retry_tray();
}

void Shell::_retry_tray() {
    if (tray_retries_failed >= parts_.tray_retries) {
        // At log-on the notification area may come up after the programs
        // that start with it, hence the wait; after it, a program started
        // hidden would run with nothing of it on the screen at all.
        if (window && !window->isVisible() && !quitting) {
            logger->warning(QStringLiteral("Still no system tray; showing the main window"));
            show_window();
        }
        return;
    }
    QTimer::singleShot(parts_.tray_retry_ms, this, [this] {
        if (quitting || !tray) return;
        if (_tray_available()) {
            tray_available = true;
            tray->show();
            logger->info(QStringLiteral("System tray available; tray icon shown"));
            return;
        }
        ++tray_retries_failed;
        _retry_tray();
    });
}

void Shell::_crash_notice() {
    bool show = false;
    {
        std::lock_guard lock(service->engine_mutex());
        bool crashed = false;
        for (const auto& [key, flag] : state.possible_crash_by_daw) crashed = crashed || flag;
        show = crashed && !state.last_backup_by_daw.empty();
        if (show) {
            for (auto& item : state.possible_crash_by_daw) item.second = false;
        }
    }
    if (!show) return;
    notify(QStringLiteral("Có bản khôi phục"),
           QStringLiteral("Phiên trước có project đang ở trạng thái chưa lưu khi DAW đóng. Bạn "
                          "có thể mở mục Khôi phục phiên bản."));
    _guarded("Saving the state", [this] { service->save_state(); });
}

bool Shell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && !_first_paint_logged && window &&
        watched == window.get()) {
        _first_paint_logged = true;
        // The window is painted before its children; the line waits until
        // the whole picture is drawn.
        QTimer::singleShot(0, this, [this] {
            if (logger) logger->info(QStringLiteral("Main window first painted"));
        });
    }
    if (event->type() == QEvent::Close && window && watched == window.get() && tray_available &&
        !quitting && !window->close_allowed()) {
        _guarded("Close notice", [this] { _close_notice(); });
    }
    if (event->type() == QEvent::Close && window && watched == window.get() && !tray_available &&
        !quitting) {
        // The window hides itself after this; quit once it has.
        QTimer::singleShot(0, this, [this] {
            if (!tray_available && !quitting && window && !window->isVisible())
                _guarded("Quit", [this] { quit_app(); });
        });
    }
    return QObject::eventFilter(watched, event);
}

void Shell::_close_notice() {
    // Said once per user, not once per run: a marker in the data root.
    const std::filesystem::path marker = appdata_root() / "close_notice_shown";
    std::error_code ec;
    if (std::filesystem::exists(marker, ec)) return;
    notify(
        QStringLiteral("Tool vẫn chạy dưới khay hệ thống"),
        QStringLiteral("Đóng cửa sổ không tắt tự động lưu. Nhấp đúp biểu tượng ở khay để mở lại; "
                       "chọn “Thoát” trong menu của biểu tượng để tắt hẳn."));
    try {
        write_file_atomic(marker, std::string());
    } catch (const std::exception& e) {
        app_logger().warning(QStringLiteral("Could not remember the close notice: %1")
                                 .arg(QString::fromUtf8(e.what())));
    }
}

void Shell::_refresh_tray() {
    if (!tray || !window) return;
    const ProtectionSummary summary = window->protection_summary();
    if (tray_level != summary.level) {
        tray_level = summary.level;
        tray->setIcon(tray_state_icon(tray_image, summary.level));
    }
    QDateTime saved_local;
    if (summary.last_saved) {
        const Clock& c = clock();
        saved_local = c.local_now().addMSecs(
            static_cast<qint64>(std::llround((*summary.last_saved - c.wall()) * 1000.0)));
    }
    const QString tip = tray_tooltip(summary, saved_local);
    if (tray->toolTip() != tip) tray->setToolTip(tip);
}

bool Shell::_has_autosave_root() const {
    return !config.autosave_root.trimmed().isEmpty();
}

bool Shell::_save_config_file() {
    try {
        voro_config(config);
        return true;
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        app_logger().error(QStringLiteral("Saving the settings failed: %1").arg(error));
        ui::user_prompts().critical(window ? window.get() : nullptr,
                                    QStringLiteral("Không lưu được thiết lập"),
                                    QStringLiteral("Không thể ghi tệp thiết lập: %1").arg(error));
        return false;
    }
}

void Shell::_apply_theme_to_window(const QString& setting) {
    theme_mode = apply_theme(qobject_cast<QApplication*>(QCoreApplication::instance()), setting);
    if (window) window->apply_theme_mode(theme_mode);
    // A rebuilt window gets every card's next line, repeated or not.
    _shown_status.clear();
}

void Shell::show_status(const QString& key, const QString& status, const QString& detail) {
    // While a DAW is protected the engine repeats its line after every
    // detection, twice a second; redrawing a card for an unchanged line is
    // most of what the program would otherwise do all day.
    auto line = std::make_pair(status, detail);
    auto it = _shown_status.find(key);
    if (it != _shown_status.end() && it->second == line) return;
    _shown_status[key] = std::move(line);
    if (window) window->update_status(key, status, detail);
}

// ---------------------------------------------------------------- operations

void Shell::show_window() {
    if (!window) return;
    window->showNormal();
    window->raise();
    window->activateWindow();
}

void Shell::notify(const QString& title, const QString& body) {
    notices.emplace_back(title, body);
    // A record for the tests and the tray-less case, not a history: a
    // program that runs for weeks keeps only the latest.
    if (notices.size() > MAX_NOTICES_KEPT) notices.erase(notices.begin());
    if (tray && tray_available)
        tray->showMessage(fit_balloon_text(title, BALLOON_TITLE_LIMIT),
                          fit_balloon_text(body, BALLOON_TEXT_LIMIT), QSystemTrayIcon::Information,
                          2500);
}

void Shell::apply_config(const AppConfig& new_config) {
    // The window hands over the shared record itself; anything else is
    // copied into it, so every holder keeps seeing one record.
    if (&new_config != &config) config = new_config;
    _save_config_file();
    if (service) service->update_config(config);
    _apply_theme_to_window(config.theme);
    try {
        win::set_startup(config.startup_with_windows, config.start_minimized);
    } catch (const std::exception& e) {
        if (window)
            window->append_log(QStringLiteral("Không thể cập nhật Windows Startup: %1")
                                   .arg(QString::fromUtf8(e.what())));
    }
}

bool Shell::choose_folder_now() {
    ui::FirstRunDialog dialog(config, icon, to_qstring(logo_path), window.get());
    if (parts_.run_modal(dialog) != QDialog::Accepted) return false;
    if (window && window->root_edit) window->root_edit->setText(config.autosave_root);
    apply_config(config);
    return true;
}

void Shell::open_restore() {
    if (!_has_autosave_root()) choose_folder_now();
    const auto root = config.root_path();
    if (!root) return;
    auto is_open = [this](const std::filesystem::path& path) {
        return service && service->is_project_open(path);
    };
    auto close_project = [this](const std::filesystem::path& path, double timeout) {
        return !service || service->request_close_project(path, timeout);
    };
    if (parts_.restore_dialog) {
        parts_.restore_dialog(*root, window.get(), is_open, close_project);
    } else {
        auto open_projects = [this] {
            std::vector<std::filesystem::path> open;
            if (!service) return open;
            for (const RunningDaw& daw : service->running_daws())
                if (const auto project = service->current_project(daw.key))
                    open.push_back(*project);
            return open;
        };
        show_restore_dialog(*root, window.get(), is_open, close_project, open_projects);
    }
    // A restore leaves a safety copy in the store.
    if (window) window->_refresh_storage(true);
}

void Shell::preview_theme(const QString& theme_name) {
    config.theme = theme_name;
    _save_config_file();
    _apply_theme_to_window(theme_name);
}

void Shell::folder_required(const QString& message) {
    show_window();
    if (window) window->show_folder_required(message);
}

void Shell::on_running_changed(const QList<RunningDaw>& items) {
    if (!items.isEmpty()) {
        pending_update.notified = false;
        return;
    }
    if (pending_update.info && !pending_update.notified) {
        pending_update.notified = true;
        notify(QStringLiteral("Bản cập nhật đã sẵn sàng"),
               QStringLiteral("DAW đã đóng. Mở mục Cập nhật để cài phiên bản %1.")
                   .arg(pending_update.info->version));
    }
}

win::WinApi& Shell::_own_windows() const {
    return parts_.own_windows ? *parts_.own_windows : win::platform();
}

void Shell::quit_app() {
    _quit(quit_reason());
}

void Shell::quit_after_save(const QString& reason) {
    _quit(reason, false);
}

void Shell::_quit(const QString& reason, bool save_first) {
    quitting = true;
    if (logger) logger->info(QStringLiteral("Quitting: %1").arg(reason));
    // Each step on its own: a failed save must not keep the program running.
    if (service) {
        if (save_first)
            _guarded("Saving before quitting", [&] { service->emergency_voro_sync(reason); });
        // A save still under way (a first save, a hand-saved project's
        // copy) gets the same bounded wait before it is abandoned.
        _guarded("Stopping the engine", [this] { service->stop(EMERGENCY_JOB_WAIT_SECONDS); });
        // What the engine learned this session survives a quit without a save.
        _guarded("Saving the state", [this] { service->save_state(); });
    }
    if (window) window->allow_close();
    if (tray) tray->hide();
    QCoreApplication::quit();
    // The last word of an orderly quit: after it nothing is left to lose,
    // even when Windows ends the process right away.
    if (logger) logger->info(QStringLiteral("Quit finished; engine stopped, state saved"));
    emit quit_done();
}

void Shell::on_shutdown_requested() {
    // Windows sends WM_QUERYENDSESSION and then WM_ENDSESSION, and may do so
    // while a quit is saving already: one save round is enough, and a second
    // one would only keep the log-off waiting.
    if (quitting) return;
    const win::Hwnd own = system_messages ? system_messages->window_id() : 0;
    bool blocking = false;
    if (own) {
        _guarded("Shutdown block reason", [&] {
            blocking = _own_windows().shutdown_block_reason_create(own, SHUTDOWN_BLOCK_REASON);
        });
    }
    if (logger)
        logger->info(blocking ? QStringLiteral("Log-off held with a reason while saving")
                              : QStringLiteral("Log-off goes on without a reason shown"));
    _quit(REASON_WINDOWS_ENDING);
    if (blocking)
        _guarded("Shutdown block reason",
                 [&] { _own_windows().shutdown_block_reason_destroy(own); });
}

void Shell::check_for_update(bool silent) {
    _guarded("Update check", [&] { run_update_check(*this, silent); });
}

void Shell::complete_project(const QString& key) {
    _guarded("Complete project", [&] { run_complete_project(*this, key); });
    // A FINAL copy and the cleanup of older ones change the store.
    if (window) window->_refresh_storage(true);
}

void Shell::suggest_project_completion(const QString& path, const QString& key, int days) {
    _guarded("Completion suggestion", [&] { run_completion_suggestion(*this, path, key, days); });
    if (window) window->_refresh_storage(true);
}

void Shell::export_diagnostics() {
    _guarded("Diagnostic export", [&] { run_diagnostic_export(*this); });
}

void Shell::queue_untitled_prompt(const RunningDaw& daw) {
    if (prompt_queue) prompt_queue->queue_untitled_prompt(daw);
}

void Shell::cancel_untitled_prompt(qint64 pid) {
    if (prompt_queue) prompt_queue->cancel_untitled_prompt(pid);
}

void Shell::process_prompt_queue() {
    if (prompt_queue) prompt_queue->process_prompt_queue();
}

}  // namespace nolu::app
