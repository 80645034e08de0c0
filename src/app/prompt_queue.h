#pragma once
// The untitled-project prompts waiting for the user: one dialog at a time,
// one entry per DAW process, and a question the engine withdraws disappears
// without an answer reaching the engine. GUI thread only.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "models.h"

class QDialog;
class QWidget;

namespace nolu::ui {
class UntitledPromptDialog;
}

namespace nolu::app {

// Runs a dialog modally and gives its result (QDialog::Accepted or
// Rejected). The program uses exec(); tests answer the real dialog.
using ModalRunner = std::function<int(QDialog&)>;
int exec_modal(QDialog& dialog);

class UntitledPromptQueue : public QObject {
    Q_OBJECT

  public:
    // What the queue needs from the rest of the shell.
    struct Hooks {
        // The main window when it is visible (the dialog's parent), else null.
        std::function<QWidget*()> visible_window;
        // True when an autosave folder is set.
        std::function<bool()> has_autosave_root;
        // The first-run dialog over the window; true when a folder was chosen.
        std::function<bool()> choose_folder_now;
        std::function<void(int64_t pid)> voro_untitled;
        std::function<void(int64_t pid)> skip_untitled;
        ModalRunner run_modal = exec_modal;
        QIcon icon;
    };

    explicit UntitledPromptQueue(Hooks hooks, QObject* parent = nullptr);
    ~UntitledPromptQueue() override;

    void queue_untitled_prompt(const nolu::RunningDaw& daw);
    void cancel_untitled_prompt(int64_t pid);
    // Shows the next prompt; runs from the event loop only.
    void process_prompt_queue();

    // ---- state, read by the tests
    std::deque<RunningDaw> prompt_queue;
    std::set<int64_t> queued_prompt_pids;
    std::set<int64_t> cancelled_prompt_pids;
    bool prompt_active = false;
    struct Active {
        std::optional<int64_t> pid;
        QPointer<ui::UntitledPromptDialog> dialog;
    } active_prompt;

  private:
    void _schedule();
    void _answer(int64_t pid, bool accepted);

    Hooks hooks_;
};

}  // namespace nolu::app
