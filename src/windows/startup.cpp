/*
 * Builds the command line that starts this program and stores or removes it as the Run value
 * through the platform layer. startup_command resolves this executable's path and quotes it with a
 * mode flag; set_startup always clears the legacy names before writing or deleting the current
 * one.
 */
#include "windows/startup.h"

#include <QCoreApplication>
#include <system_error>

#include "file_system.h"
#include "text_util.h"

namespace nolu::win {

namespace {

std::filesystem::path this_executable() {
    std::error_code ec;
    // Qt's application path is only a fallback; it is made canonical, or merely absolute if that
    // fails, and an empty path comes back unchanged.
    std::filesystem::path exe = fsys::running_program();
    if (!exe.empty()) return exe;
    std::filesystem::path from_qt;
    if (QCoreApplication::instance()) from_qt = to_path(QCoreApplication::applicationFilePath());
    if (from_qt.empty()) return from_qt;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(from_qt, ec);
    return ec ? std::filesystem::absolute(from_qt, ec) : resolved;
}

}  // namespace

QString startup_command_for(const std::filesystem::path& executable, bool start_hidden) {
    std::filesystem::path native = executable;
    // Native separators plus quotes keep a path with spaces as one argument: C:/Program
    // Files/x.exe gives "C:\Program Files\x.exe" --minimized.
    native.make_preferred();
    const QString exe = to_qstring(native);
    return QStringLiteral("\"%1\" %2")
        .arg(exe, start_hidden ? QStringLiteral("--minimized") : QStringLiteral("--show"));
}

QString startup_command(bool start_hidden) {
    return startup_command_for(this_executable(), start_hidden);
}

void set_startup(bool enabled, bool start_hidden) {
    WinApi& api = platform();
    if (!api.is_windows()) return;
    for (const char* legacy : LEGACY_RUN_NAMES) api.delete_run_value(QString::fromUtf8(legacy));
    const QString name = QString::fromUtf8(APP_RUN_NAME);
    if (enabled) {
        api.set_run_value(name, startup_command(start_hidden));
    } else {
        api.delete_run_value(name);
    }
}

bool is_startup_enabled() {
    WinApi& api = platform();
    if (!api.is_windows()) return false;
    return api.run_value(QString::fromUtf8(APP_RUN_NAME)).has_value();
}

}  // namespace nolu::win
