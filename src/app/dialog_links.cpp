#include "app/dialog_links.h"

#include <QDialog>
#include <memory>

#include "app/shell.h"
#include "service/service.h"
#include "ui/main_window.h"

// The restore dialog and the completion flow are built on their own; the
// build defines NOLU_HAVE_... for each one that is part of the tree, and its
// link here does nothing before.
#ifdef NOLU_HAVE_RESTORE_DIALOG
#include "ui/restore_dialog.h"
#endif
#ifdef NOLU_HAVE_COMPLETION_FLOW
#include "app/completion.h"
#include "ui/complete_project_dialog.h"
#endif

namespace nolu::app {

void show_restore_dialog(const std::filesystem::path& root, QWidget* parent,
                         std::function<bool(const std::filesystem::path&)> is_project_open,
                         std::function<bool(const std::filesystem::path&, double)> close_project,
                         const ModalRunner& run_modal) {
#ifdef NOLU_HAVE_RESTORE_DIALOG
    ui::RestoreDialog dialog(root, parent, std::move(is_project_open), std::move(close_project));
    run_modal(dialog);
#else
    (void)root;
    (void)parent;
    (void)is_project_open;
    (void)close_project;
    (void)run_modal;
#endif
}

#ifdef NOLU_HAVE_COMPLETION_FLOW

namespace {

// The completion flow and its view of the engine, made on first use and
// kept as long as the shell's window.
struct CompletionLink {
    CompletionLink(Shell& shell)
        : control(*shell.service, shell.state),
          flow(shell.window.get(), shell.config, control, shell.clock()) {
        flow.choose_folder_now = [&shell] { return shell.choose_folder_now(); };
        flow.update_status = [&shell](const QString& key, const QString& status,
                                      const QString& detail) {
            shell.show_status(key, status, detail);
        };
        flow.exec_dialog = [&shell](ui::CompleteProjectDialog& dialog) {
            return shell.run_modal(dialog);
        };
    }
    EngineProjectControl control;
    CompletionFlow flow;
};

CompletionFlow* completion_flow(Shell& shell) {
    if (!shell.service || !shell.window) return nullptr;
    if (!shell.completion) shell.completion = std::make_shared<CompletionLink>(shell);
    return &static_cast<CompletionLink*>(shell.completion.get())->flow;
}

}  // namespace

void run_complete_project(Shell& shell, const QString& key) {
    if (CompletionFlow* flow = completion_flow(shell)) flow->complete_project(key);
}

void run_completion_suggestion(Shell& shell, const QString& path, const QString& key, int days) {
    if (CompletionFlow* flow = completion_flow(shell))
        flow->suggest_project_completion(path, key, days);
}

#else

void run_complete_project(Shell&, const QString&) {}
void run_completion_suggestion(Shell&, const QString&, const QString&, int) {}

#endif

// Built with their own issues; nothing to open yet.
void run_diagnostic_export(Shell&) {}
void run_update_check(Shell&, bool) {}

}  // namespace nolu::app
