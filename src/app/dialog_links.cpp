/*
 * Connects the shell to the flows that run their own dialogs. Each function copies what a flow
 * needs from the shell: its config, window, engine, clock and pending update. It passes that as
 * values or as callbacks that capture the shell by reference. The restore dialog runs modally and
 * is gone when its function returns. Each completion request builds a fresh engine control and
 * CompletionFlow through with_completion_flow, and drops the request when there is no engine. The
 * diagnostic export and update check fill a data record or a parts record with lambdas, then hand
 * it to their flow.
 */
#include "app/dialog_links.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>

#include "app/completion.h"
#include "app/diagnostics.h"
#include "app/shell.h"
#include "app/update_flow.h"
#include "constants.h"
#include "service/service.h"
#include "text_util.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"

namespace nolu::app {

void show_restore_dialog(const std::filesystem::path& root, QWidget* parent,
                         std::function<bool(const std::filesystem::path&)> is_project_open,
                         std::function<bool(const std::filesystem::path&, double)> close_project,
                         std::function<std::vector<std::filesystem::path>()> open_projects) {
    ui::RestoreDialog dialog(root, parent, std::move(is_project_open), std::move(close_project),
                             std::move(open_projects));
    // exec runs a nested event loop, so engine signals and timers keep being handled until the
    // dialog closes.
    dialog.exec();
}

namespace {

// One flow per request: the flow keeps its own queue of suggestions across
// objects, so a suggestion arriving during a completion still waits its turn.
template <typename Run>
void with_completion_flow(Shell& shell, Run&& run) {
    // With no engine there is nothing to complete or suggest, so the request ends here without a
    // dialog.
    if (!shell.service) return;
    // The control and the flow are locals, alive only for the run call below.
    EngineProjectControl control(*shell.service, shell.state);
    CompletionFlow flow(shell.window.get(), shell.config, control, shell.clock());
    flow.choose_folder_now = [&shell] { return shell.choose_folder_now(); };
    // Through the shell, which remembers each card's line.
    flow.update_status = [&shell](const QString& key, const QString& status,
                                  const QString& detail) {
        shell.show_status(key, status, detail);
    };
    run(flow);
}

}  // namespace

void run_complete_project(Shell& shell, const QString& key) {
    with_completion_flow(shell, [&](CompletionFlow& flow) { flow.complete_project(key); });
}

void run_completion_suggestion(Shell& shell, const QString& path, const QString& key, int days) {
    with_completion_flow(
        shell, [&](CompletionFlow& flow) { flow.suggest_project_completion(path, key, days); });
}

void run_diagnostic_export(Shell& shell) {
    // The snapshot lambda captures the shell by reference and reads its state at the moment the
    // export calls it.
    export_diagnostic_bundle(shell.window.get(), shell.clock().local_now(), [&shell] {
        DiagnosticSnapshot data;
        data.config = shell.config;
        if (shell.service) {
            data.running = shell.service->running_daws();
            // Only these two keys get a detail entry. A key with no current project still gets an
            // entry, holding an empty string.
            for (const char* key : {"fl_studio", "ableton_live"}) {
                const QString k = QString::fromLatin1(key);
                const auto project = shell.service->current_project(k);
                data.detail[k] = project ? to_qstring(*project) : QString();
            }
        }
        // Copies each card's last status text as the window holds it.
        if (shell.window) {
            for (const auto& [key, text] : shell.window->_daw_status) data.status[key] = text;
        }
        return data;
    });
}

void run_update_check(Shell& shell, bool silent) {
    UpdateFlowParts parts;
    parts.parent = shell.window.get();
    parts.manifest_url = manifest_address(shell.config.update_manifest_url);
    parts.current_version = QString::fromUtf8(VERSION);
    parts.pending = &shell.pending_update;
    parts.has_running_daws = [&shell] {
        // Reports false when there is no engine.
        return shell.service && shell.service->has_running_daws();
    };
    parts.append_log = [&shell](const QString& line) {
        if (shell.window) shell.window->append_log(line);
    };
    parts.emergency_save = [&shell](const QString& reason) {
        if (shell.service) shell.service->emergency_voro_sync(reason);
    };
    // The flow saved just before starting the installer; the quit still
    // waits for a save under way and writes what the engine learned.
    parts.quit = [&shell] { shell.quit_after_save(REASON_UPDATE); };
    // Shell::check_for_update passes silent as true for the delayed check at start and false for
    // the menu or window request.
    run_update_flow(parts, silent);
}

}  // namespace nolu::app
