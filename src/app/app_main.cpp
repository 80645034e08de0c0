#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLockFile>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/app.h"
#include "app/instance_lock.h"
#include "app/quit_signals.h"
#include "app/shell.h"
#include "clock.h"
#include "constants.h"
#include "logging_setup.h"
#include "ui/standard_buttons.h"
#include "ui/user_prompts.h"
#include "windows/winapi.h"
#include "windows/winapi_factory.h"

// After windows/winapi.h: several of its constants share their names with
// macros of <windows.h>. <shellapi.h> needs the types of <windows.h>.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

namespace nolu::app {

namespace {

void set_env_default(const char* name, const char* value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
}

// Prompts for the process tests, which run the program where nobody can
// press a button: every box is written to the file named by
// NOLU_TEST_PROMPT_LOG ("{title}\t{text}" per line) and closed without a
// button; every picker is cancelled.
class UnattendedPrompts : public ui::UserPrompts {
  public:
    explicit UnattendedPrompts(QString path) : path_(std::move(path)) {}

    int message(QWidget*, const ui::MessageRequest& request) override {
        write(request.title + QLatin1Char('\t') + request.text);
        return -1;
    }
    QString existing_directory(QWidget*, const QString& caption, const QString&) override {
        write(QStringLiteral("picker\t") + caption);
        return {};
    }
    QString open_file_name(QWidget*, const QString& caption, const QString&,
                           const QString&) override {
        write(QStringLiteral("picker\t") + caption);
        return {};
    }
    QString save_file_name(QWidget*, const QString& caption, const QString&,
                           const QString&) override {
        write(QStringLiteral("picker\t") + caption);
        return {};
    }

  private:
    void write(const QString& line) {
        QFile file(path_);
        if (!file.open(QIODevice::Append | QIODevice::Text)) return;
        QString flat = line;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        file.write((flat + QLatin1Char('\n')).toUtf8());
    }
    QString path_;
};

// The command line before Qt is loaded. On Windows argv comes in the ANSI
// code page, which turns every letter it lacks into "?" (a path below
// "C:\Users\Nguyễn Văn Ánh"), so the wide line the system keeps is read.
QStringList arguments_of(int argc, char** argv) {
    QStringList arguments;
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
        ::LocalFree(wide);
        return arguments;
    }
#endif
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// How long "--quit" waits for the running copy to finish its quit (the
// saves of a quit have their own bounds, well inside this).
constexpr int QUIT_WAIT_MS = 60000;

// "--quit": an installer about to replace the program asks the running copy
// to quit and waits until it has let go of its lock. 0: no copy runs (any
// more); 2: one still runs after the wait.
int ask_running_copy_to_quit(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QString channel = instance_channel_name(lock_path());
    if (!knock_on_running_copy(channel, 1000, KnockRequest::quit)) {
        // Nobody listens: nothing runs, or a copy too busy to answer, which
        // the lock tells apart.
        return take_instance_lock(lock_path()).outcome == InstanceLock::Outcome::held ? 2 : 0;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < QUIT_WAIT_MS) {
        if (take_instance_lock(lock_path()).outcome != InstanceLock::Outcome::held) return 0;
        QThread::msleep(200);
    }
    return 2;
}

int run(int argc, char** argv, const StandInChoice& choose_stand_in) {
    const LaunchOptions options = parse_command_line(arguments_of(argc, argv));
    if (options.quit) return ask_running_copy_to_quit(argc, argv);

    // Before Qt is loaded; the user's own settings win.
    set_env_default("QT_ENABLE_HIGHDPI_SCALING", "1");
    set_env_default("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    std::unique_ptr<StandIn> stand_in;
    if (choose_stand_in) stand_in = choose_stand_in(options);

    QApplication application(argc, argv);
    // Qt writes the standard buttons of its boxes itself, in English.
    ui::install_standard_button_texts(&application);

    // The platform surface goes in before any engine thread exists. The
    // program's own windows are real ones even on a stand-in.
    std::unique_ptr<win::WinApi> system_platform = win::make_system_platform();
    win::set_platform(stand_in ? &stand_in->platform() : system_platform.get());

    std::unique_ptr<UnattendedPrompts> unattended;
    if (const QString log = qEnvironmentVariable("NOLU_TEST_PROMPT_LOG"); !log.isEmpty()) {
        unattended = std::make_unique<UnattendedPrompts>(log);
        ui::set_user_prompts(unattended.get());
    }

    int code = 0;
    {
        ShellParts parts;
        parts.clock = stand_in ? &stand_in->clock() : &system_clock();
        parts.own_windows = system_platform.get();
        if (stand_in) stand_in->prepare(parts);
        Shell shell(std::move(parts));

        QuitSignalWatcher quit_signals;
        QObject::connect(&quit_signals, &QuitSignalWatcher::quit_requested, &shell, [&shell] {
            // Once running, a signal quits the way the tray's "Thoát" does;
            // before that (a first-run dialog, the other-copy notice) there is
            // nothing to save and every open dialog simply ends.
            if (shell.service && !shell.quitting) {
                shell.quit_app();
            } else {
                QCoreApplication::exit(0);
            }
        });

        if (const auto early = shell.start(options)) {
            code = *early;
        } else {
            if (stand_in) stand_in->started(shell);
            code = QApplication::exec();
            // A quit from elsewhere than quit_app (the session manager) still
            // saves and stops the engine before the records go away.
            if (!shell.quitting) shell.quit_app();
        }
        if (stand_in) stand_in->finish();
    }
    ui::set_user_prompts(nullptr);
    win::set_platform(nullptr);
    // Reached only by a program that ended on its own, not one that was
    // ended from outside.
    app_logger().info(QStringLiteral("Program ended with exit code %1").arg(code));
    return code;
}

}  // namespace

int main(int argc, char** argv, const StandInChoice& choose_stand_in) {
    try {
        return run(argc, argv, choose_stand_in);
    } catch (const std::exception& e) {
        app_logger().error(
            QStringLiteral("Unexpected failure: %1").arg(QString::fromUtf8(e.what())));
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

}  // namespace nolu::app
