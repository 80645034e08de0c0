/*
 * Queues untitled-project prompts and shows them one at a time. A pid is held at most once,
 * counting both the deque and the prompt showing now. Each queue call schedules
 * process_prompt_queue through a zero-delay timer. It pops the front entry, runs the dialog
 * through the run_modal hook, and sends the result to the skip_untitled or voro_untitled hook. A
 * withdrawal drops queued entries, or rejects the showing dialog and marks its pid cancelled so
 * that no answer is sent.
 */
#include "app/prompt_queue.h"

#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>

#include "logging_setup.h"
#include "ui/untitled_prompt.h"

namespace nolu::app {

int exec_modal(QDialog& dialog) {
    return dialog.exec();
}

UntitledPromptQueue::UntitledPromptQueue(Hooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

UntitledPromptQueue::~UntitledPromptQueue() = default;

void UntitledPromptQueue::queue_untitled_prompt(const RunningDaw& daw) {
    // A pid that is already queued or showing is ignored, so repeated engine signals collapse into
    // one prompt.
    if (queued_prompt_pids.count(daw.pid) || active_prompt.pid == daw.pid) return;
    queued_prompt_pids.insert(daw.pid);
    prompt_queue.push_back(daw);
    // Schedules even when a prompt is showing; that extra run returns at once because
    // prompt_active is set.
    _schedule();
}

void UntitledPromptQueue::cancel_untitled_prompt(int64_t pid) {
    const bool showing = active_prompt.pid == pid;
    const bool queued = queued_prompt_pids.count(pid) ||
                        std::any_of(prompt_queue.begin(), prompt_queue.end(),
                                    [pid](const RunningDaw& daw) { return daw.pid == pid; });
    if (!showing && !queued) return;
    queued_prompt_pids.erase(pid);
    std::erase_if(prompt_queue, [pid](const RunningDaw& daw) { return daw.pid == pid; });
    if (showing) {
        cancelled_prompt_pids.insert(pid);
        // Rejecting ends the nested exec, so run_modal returns. The cancelled mark then stops
        // _answer.
        if (active_prompt.dialog) active_prompt.dialog->reject();
    }
}

void UntitledPromptQueue::process_prompt_queue() {
    // Guards against re-entry: a timer firing inside the dialog's nested loop lands here and
    // returns.
    if (prompt_active || prompt_queue.empty()) return;
    prompt_active = true;
    // Copied by value because pop_front would leave a reference dangling.
    const RunningDaw daw = prompt_queue.front();
    prompt_queue.pop_front();
    queued_prompt_pids.erase(daw.pid);

    try {
        QWidget* parent = hooks_.visible_window ? hooks_.visible_window() : nullptr;
        auto dialog = std::make_unique<ui::UntitledPromptDialog>(daw, hooks_.icon, parent);
        active_prompt.pid = daw.pid;
        active_prompt.dialog = dialog.get();
        // Engine signals keep arriving in the dialog's nested event loop, so
        // prompts may be queued or withdrawn while this one shows.
        const int result = hooks_.run_modal(*dialog);
        // The QPointer in active_prompt turns null once the dialog is destroyed.
        dialog.reset();
        if (!cancelled_prompt_pids.count(daw.pid)) _answer(daw.pid, result == QDialog::Accepted);
    } catch (const std::exception& e) {
        app_logger().error(QStringLiteral("Untitled prompt for %1 failed: %2")
                               .arg(daw.display_name, QString::fromUtf8(e.what())));
    } catch (...) {
        app_logger().error(QStringLiteral("Untitled prompt for %1 failed").arg(daw.display_name));
    }

    // A withdrawal belongs to this showing only; a later question for the
    // same process must get its answer through.
    cancelled_prompt_pids.erase(daw.pid);
    active_prompt = {};
    prompt_active = false;
    // Schedules instead of looping, so the next dialog opens on a fresh turn of the event loop.
    if (!prompt_queue.empty()) _schedule();
}

void UntitledPromptQueue::_answer(int64_t pid, bool accepted) {
    if (!accepted) {
        hooks_.skip_untitled(pid);
        return;
    }
    const bool has_root = hooks_.has_autosave_root && hooks_.has_autosave_root();
    // Accepted without a folder: the folder dialog is offered. A missing hook, or a user who
    // cancels it, leads to skip_untitled.
    if (!has_root && !(hooks_.choose_folder_now && hooks_.choose_folder_now())) {
        hooks_.skip_untitled(pid);
        return;
    }
    hooks_.voro_untitled(pid);
}

void UntitledPromptQueue::_schedule() {
    // The timer is bound to this object, so it does not fire after the queue is deleted.
    QTimer::singleShot(0, this, &UntitledPromptQueue::process_prompt_queue);
}

}  // namespace nolu::app
