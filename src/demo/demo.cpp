// The demo: the whole program — window, tray, engine, backup store — on a
// simulated desktop where a scripted FL Studio and Ableton Live work on real
// project files in a temporary folder. The user "edits" every few seconds
// (the title gets its "*"), the DAWs save when the engine sends the save
// command, and a little later FL Studio starts a new, never-saved project
// so the name prompt shows. Time is virtual but paced with real time.
//
// Everything lives below one demo folder: the data root (LOCALAPPDATA points
// there, so the user's own settings are never read or written), the
// autosave root with its backup store, and the DAWs' project files.

#include "demo/demo.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "app/shell.h"
#include "config.h"
#include "constants.h"
#include "environment.h"
#include "logging_setup.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "text_util.h"
#include "ui/main_window.h"

namespace nolu::demo {

namespace fs = std::filesystem;

namespace {

// How often the simulated user changes something in each DAW.
constexpr int EDIT_EVERY_MS = 4000;
// When FL Studio starts a new project that was never saved, in the demo's
// own time: after the first copies of both projects have landed.
constexpr double NEW_PROJECT_AFTER_SECONDS = 75.0;
// How often the window's side looks at the demo's clock for its next step.
constexpr int TIMELINE_POLL_MS = 100;
// How soon a folder the program asked to show opens.
constexpr int SHELL_OPEN_POLL_MS = 500;
// How long a closed DAW stays closed.
constexpr int REOPEN_AFTER_MS = 4000;
// How finely the virtual clock follows real time.
constexpr double PACING_PERIOD_SECONDS = 0.05;

// The demo's own timers and buttons: a failure is logged, never thrown
// into the event loop.
template <typename Fn>
void safely(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        app_logger().error(QStringLiteral("Demo step failed: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        app_logger().error(QStringLiteral("Demo step failed"));
    }
}

// How fast the demo's clock runs against real time: 1 for people, more for
// the test that starts the real program and waits for its first copies.
// The engine's clock and the DAWs' scripted moments speed up; the window's
// timers and the simulated user's edits keep real time.
double demo_speed() {
    bool ok = false;
    const double speed = qEnvironmentVariable("NOLU_DEMO_SPEED").toDouble(&ok);
    return ok ? std::clamp(speed, 1.0, 20.0) : 1.0;
}

fs::path make_demo_folder() {
    if (const QString given = qEnvironmentVariable("NOLU_DEMO_DIR"); !given.isEmpty()) {
        const fs::path folder = to_path(QDir::toNativeSeparators(given));
        std::error_code ec;
        fs::create_directories(folder, ec);
        return fs::absolute(folder, ec);
    }
#ifdef _WIN32
    // No mkdtemp: a name from the time is unique enough for one user.
    // Qt spells the temporary folder with "/"; the demo's paths are shown to
    // the user, so they take the system's own separators throughout.
    const fs::path folder =
        to_path(QDir::toNativeSeparators(QDir::tempPath())) /
        ("nolu-demo-" + std::to_string(static_cast<long long>(std::time(nullptr))));
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
#else
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/nolu-demo-XXXXXX"));
    if (char* made = ::mkdtemp(pattern.data())) return fs::path(made);
    return to_path(QDir::tempPath()) / "nolu-demo";
#endif
}

// Writes a small project file with a header in the style of the DAW's own
// files, unless the file is there already (a demo folder used again).
void write_project(const fs::path& file, const std::string& header, const QString& title) {
    std::error_code ec;
    if (fs::exists(file, ec)) return;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out << header << "\n"
        << "title: " << title.toStdString() << "\n"
        << "tempo: 124\n"
        << "tracks: drums, bass, keys, lead, vocal chop\n";
}

class Demo final : public app::StandIn {
  public:
    Demo() {
        base_ = make_demo_folder();
        // The program's data root lives in the demo folder, whatever the
        // environment said: a demo never touches the user's own settings.
        // Set as wide text: the demo folder lies in the user's temporary
        // folder, whose path holds the user's name, often in Vietnamese.
        set_environment_variable("LOCALAPPDATA", to_qstring(base_ / "AppData"));
        root_ = base_ / "NOLU Projects";
        fl_project_ = base_ / "Music" / "FL Studio" / "Neon Nights.flp";
        live_project_ = base_ / "Music" / "Ableton" / "Sunset Drive Project" / "Sunset Drive.als";
        std::error_code ec;
        fs::create_directories(root_, ec);
        write_project(fl_project_, "FLhd NOLU demo project", QStringLiteral("Neon Nights"));
        write_project(live_project_, "<?xml version=\"1.0\"?><Ableton demo=\"NOLU\"/>",
                      QStringLiteral("Sunset Drive"));
        write_settings();

        clock_ =
            std::make_unique<sim::FakeClock>(system_clock().monotonic(), system_clock().wall());
        desktop_ = std::make_unique<sim::SimulatedDesktop>(*clock_);
        // After the desktop, so it stops first: its thread fires the
        // desktop's scheduled effects.
        driver_ =
            std::make_unique<sim::RealTimeDriver>(*clock_, demo_speed(), PACING_PERIOD_SECONDS);
    }

    win::WinApi& platform() override { return *desktop_; }
    Clock& clock() override { return *clock_; }

    void prepare(app::ShellParts& parts) override {
        // The DAWs are open before the engine starts, so its first detection
        // finds them.
        fl_ = desktop_->add_fl_studio({.project = fl_project_});
        live_ = desktop_->add_ableton_live({.project = live_project_});
        parts.decorate_window = [this](MainWindow& window) { decorate(window); };
    }

    void started(app::Shell& shell) override {
        shell_ = &shell;
        edits_ = new QTimer(&shell);
        edits_->setInterval(EDIT_EVERY_MS);
        QObject::connect(edits_, &QTimer::timeout, edits_,
                         [this] { safely([this] { user_edits(); }); });
        edits_->start();
        // The simulated desktop only notes the folders the program asks the
        // system to show; the demo shows them for real.
        auto* opener = new QTimer(&shell);
        opener->setInterval(SHELL_OPEN_POLL_MS);
        QObject::connect(opener, &QTimer::timeout, opener, [this] {
            safely([this] {
                open_requested_folders();
                reopen_closed_daws();
            });
        });
        opener->start();
        // On the demo's clock, not the window's: a demo run faster (the
        // pictures under Wine, the tests) reaches the name prompt as much
        // sooner as it reaches its copies, while the DAWs' edits above keep
        // a pace a person can follow. The step runs here, in the GUI thread,
        // beside the user's own clicks on the demo's button.
        const double new_project_at = clock_->monotonic() + NEW_PROJECT_AFTER_SECONDS;
        auto* timeline = new QTimer(&shell);
        timeline->setInterval(TIMELINE_POLL_MS);
        QObject::connect(timeline, &QTimer::timeout, timeline, [this, timeline, new_project_at] {
            if (clock_->monotonic() < new_project_at) return;
            timeline->stop();
            safely([this] { new_untitled_project(); });
        });
        timeline->start();
        shell.logger->info(QStringLiteral("Demo mode: simulated FL Studio and Ableton Live; "
                                          "demo folder %1")
                               .arg(to_qstring(base_)));
    }

    void finish() override {
        if (edits_) edits_->stop();
        // Stops pacing and wakes anything still waiting on virtual time.
        driver_.reset();
    }

  private:
    void write_settings() {
        if (fs::exists(config_path())) return;  // a demo folder used again keeps its choices
        AppConfig config;
        config.autosave_root = to_qstring(root_);
        config.first_run_complete = true;
        config.interval_minutes = 1;  // the shortest the settings offer
        config.untitled_prompt_delay_seconds = 2;
        config.watched_roots = {to_qstring(base_ / "Music")};
        try {
            voro_config(config);
        } catch (const std::exception&) {
            // The program starts with its first-run dialog instead.
        }
    }

    void decorate(MainWindow& window) {
        window.setWindowTitle(QString::fromUtf8(APP_NAME) + QStringLiteral(" — DEMO"));
        auto* banner = new QWidget(&window);
        banner->setObjectName(QStringLiteral("demoBanner"));
        banner->setStyleSheet(QStringLiteral(
            "#demoBanner { background: #f59e0b; }"
            " #demoBanner QLabel { color: #1a1205; font-weight: 700; }"
            " #demoBanner QPushButton { background: #1a1205; color: #fde68a; border: none;"
            " border-radius: 6px; padding: 5px 12px; font-weight: 700; }"
            " #demoBanner QPushButton:hover { background: #3b2a0a; }"));
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(16, 6, 12, 6);
        row->setSpacing(10);
        auto* text = new QLabel(
            QStringLiteral("CHẾ ĐỘ DEMO · FL Studio và Ableton Live mô phỏng trên dữ liệu "
                           "tạm — không đụng tới dữ liệu thật của bạn"),
            banner);
        text->setToolTip(QDir::toNativeSeparators(to_qstring(base_)));
        row->addWidget(text, 1);
        auto* untitled = new QPushButton(QStringLiteral("Mở project mới chưa lưu"), banner);
        untitled->setObjectName(QStringLiteral("demoUntitledButton"));
        QObject::connect(untitled, &QPushButton::clicked, banner,
                         [this] { safely([this] { new_untitled_project(); }); });
        row->addWidget(untitled);
        auto* folder = new QPushButton(QStringLiteral("Mở thư mục demo"), banner);
        QObject::connect(folder, &QPushButton::clicked, banner, [this] {
            QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(base_)));
        });
        row->addWidget(folder);
        // The menu-bar slot survives the window's rebuilds on theme changes.
        window.setMenuWidget(banner);
    }

    // The user works: each DAW gets unsaved changes now and then.
    void user_edits() {
        ++edits_made_;
        const sim::SimDaw& daw = (edits_made_ % 2) ? fl_ : live_;
        if (!desktop_->project_of(daw.hwnd)) return;  // never saved: the prompt handles it
        if (desktop_->title(daw.hwnd).contains(QLatin1Char('*'))) return;
        desktop_->mark_dirty(daw.hwnd);
    }

    void open_requested_folders() {
        const auto opened = desktop_->shell_opened();
        for (std::size_t i = folders_opened_; i < opened.size(); ++i)
            QDesktopServices::openUrl(QUrl::fromLocalFile(to_qstring(opened[i])));
        folders_opened_ = opened.size();
    }

    // A DAW whose window closed (the restore dialog asks it to, so the
    // restored file can replace the project) is started again a moment
    // later with its project, as the user would.
    void reopen_closed_daws() {
        for (auto* daw : {&fl_, &live_}) {
            if (!desktop_->windows_of(daw->pid).empty()) {
                closed_since_[daw->key] = 0;
                if (auto project = desktop_->project_of(daw->hwnd))
                    last_project_[daw->key] = *project;
                continue;
            }
            int& polls = closed_since_[daw->key];
            if (++polls * SHELL_OPEN_POLL_MS < REOPEN_AFTER_MS) continue;
            polls = 0;
            desktop_->end_process(daw->pid);
            const bool is_fl = daw == &fl_;
            auto last = last_project_.find(daw->key);
            const fs::path project = last != last_project_.end() ? last->second
                                     : is_fl                     ? fl_project_
                                                                 : live_project_;
            *daw = is_fl ? desktop_->add_fl_studio({.project = project})
                         : desktop_->add_ableton_live({.project = project});
        }
    }

    // FL Studio: File > New. The new project has no file yet, so the engine
    // asks for a name and the prompt shows.
    void new_untitled_project() {
        if (!desktop_->project_of(fl_.hwnd)) return;
        desktop_->configure(fl_.hwnd, [](sim::WindowSpec& window) {
            window.project.reset();
            window.title = QStringLiteral("FL Studio 21");
        });
        desktop_->set_open_files(fl_.pid, {});
        // Says when the demo's side did it, for a prompt that seems late.
        if (shell_)
            shell_->logger->info(
                QStringLiteral("Demo: FL Studio opened a new project that was never saved"));
    }

    fs::path base_;
    fs::path root_;
    fs::path fl_project_;
    fs::path live_project_;
    std::unique_ptr<sim::FakeClock> clock_;
    std::unique_ptr<sim::SimulatedDesktop> desktop_;
    std::unique_ptr<sim::RealTimeDriver> driver_;
    sim::SimDaw fl_;
    sim::SimDaw live_;
    app::Shell* shell_ = nullptr;
    QTimer* edits_ = nullptr;
    int edits_made_ = 0;
    std::size_t folders_opened_ = 0;
    std::map<QString, int> closed_since_;
    std::map<QString, fs::path> last_project_;
};

}  // namespace

std::unique_ptr<app::StandIn> make_demo_session() {
    return std::make_unique<Demo>();
}

}  // namespace nolu::demo
