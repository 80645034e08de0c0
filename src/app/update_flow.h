#pragma once
// The update flow as the user meets it: look for a newer release (or take
// the one already pending), ask before installing, download the installer
// with a progress window, and hand over to it. It never installs while
// FL Studio or Ableton Live runs; such an update stays pending.
//
// The flow reaches the rest of the program through UpdateFlowParts, so tests
// run it without the shell. Every box goes through user_prompts(); nothing
// is thrown out of run_update_flow.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>

#include "app/update.h"

class QWidget;

namespace nolu::app {

struct PendingUpdate;

struct UpdateFlowParts {
    // Parent of the boxes and the progress window (the main window).
    QWidget* parent = nullptr;
    // The manifest address: the setting, else the build's default.
    QString manifest_url;
    QString current_version;
    // The shell's record of an update found and not installed yet.
    PendingUpdate* pending = nullptr;
    std::function<bool()> has_running_daws;
    // A line for the window's activity log.
    std::function<void(const QString&)> append_log;
    // The engine's synchronous emergency save.
    std::function<void(const QString& reason)> emergency_save;
    // Starts the installer without waiting for it. Empty: through the
    // platform's shell (win::platform().shell_start).
    std::function<void(const std::filesystem::path&, const QStringList&)> start_installer;
    // Lets the window close, hides the tray icon and ends the event loop.
    std::function<void()> quit;
    NetworkOptions network;
    double check_timeout = 6.0;
    double download_timeout = 30.0;
};

// The installer's switches: unattended, closing the programs that hold its
// files and starting them again afterwards.
QStringList installer_arguments();

// The manifest address in use: the setting when it is set, else the build's.
QString manifest_address(const QString& setting);

// Runs the flow; `silent` reports no update, a running DAW and errors only in
// the activity log. A request made while a flow runs (from the tray during
// the download) is ignored.
void run_update_flow(UpdateFlowParts& parts, bool silent);

}  // namespace nolu::app
