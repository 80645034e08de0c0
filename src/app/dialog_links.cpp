#include "app/dialog_links.h"

#include "app/completion.h"
#include "app/shell.h"
#include "service/service.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"

namespace nolu::app {

void show_restore_dialog(const std::filesystem::path& root, QWidget* parent,
                         std::function<bool(const std::filesystem::path&)> is_project_open,
                         std::function<bool(const std::filesystem::path&, double)> close_project) {
    ui::RestoreDialog dialog(root, parent, std::move(is_project_open), std::move(close_project));
    dialog.exec();
}

namespace {

// One flow per request: the flow keeps its own queue of suggestions across
// objects, so a suggestion arriving during a completion still waits its turn.
template <typename Run>
void with_completion_flow(Shell& shell, Run&& run) {
    if (!shell.service) return;
    EngineProjectControl control(*shell.service, shell.state);
    CompletionFlow flow(shell.window.get(), shell.config, control, shell.clock());
    flow.choose_folder_now = [&shell] { return shell.choose_folder_now(); };
    flow.update_status = [&shell](const QString& key, const QString& status,
                                  const QString& detail) {
        if (shell.window) shell.window->update_status(key, status, detail);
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

void run_diagnostic_export(Shell&) {}

void run_update_check(Shell&, bool) {}

}  // namespace nolu::app
