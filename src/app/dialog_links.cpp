#include "app/dialog_links.h"

#include "app/shell.h"
#include "service/service.h"
#include "ui/main_window.h"

// The restore dialog and the completion flow are built on their own; the
// build defines NOLU_HAVE_... for each one that is part of the tree (a
// definition, not __has_include, so a compiler cache never serves an object
// made before the flow existed), and its link does nothing before.
#ifdef NOLU_HAVE_RESTORE_DIALOG
#include "ui/restore_dialog.h"
#endif
#ifdef NOLU_HAVE_COMPLETION_FLOW
#include "app/completion.h"
#endif

namespace nolu::app {

void show_restore_dialog(const std::filesystem::path& root, QWidget* parent,
                         std::function<bool(const std::filesystem::path&)> is_project_open,
                         std::function<bool(const std::filesystem::path&, double)> close_project) {
#ifdef NOLU_HAVE_RESTORE_DIALOG
    ui::RestoreDialog dialog(root, parent, std::move(is_project_open), std::move(close_project));
    dialog.exec();
#else
    (void)root;
    (void)parent;
    (void)is_project_open;
    (void)close_project;
#endif
}

#ifdef NOLU_HAVE_COMPLETION_FLOW

namespace {

// One flow per request: the flow keeps its own queue of suggestions across
// objects, so a suggestion arriving during a completion still waits its turn.
template <typename Run>
void with_completion_flow(Shell& shell, Run&& run) {
    if (!shell.service) return;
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

#else

void run_complete_project(Shell&, const QString&) {}
void run_completion_suggestion(Shell&, const QString&, const QString&, int) {}

#endif

void run_diagnostic_export(Shell&) {}

void run_update_check(Shell&, bool) {}

}  // namespace nolu::app
