/*
 * Tests UntitledPromptQueue, which shows one modal UntitledPromptDialog at a time per running DAW
 * process, keyed by pid, and passes the answer to the voro_untitled or skip_untitled hook. The
 * fixture swaps each side effect for a recording hook, and run_modal stands in for exec with
 * scripted answers that may queue or withdraw prompts while "their" dialog is up. Queuing alone
 * shows nothing: process_prompt_queue or a turn of the event loop shows the head, and each
 * following prompt waits for a later turn. Tests cover deduplication by pid, withdrawal before and
 * during display, choosing a folder before a save, dialog parenting, and recovery from a throwing
 * hook.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/prompt_queue.h"
#include "models.h"
#include "ui/untitled_prompt.h"

namespace nolu::app {
namespace {

// The display name follows the key, and any key other than "fl_studio" gets the second name.
RunningDaw daw(const char* key, int64_t pid) {
    RunningDaw d;
    d.key = QString::fromLatin1(key);
    d.display_name =
        d.key == u"fl_studio" ? QStringLiteral("FL Studio") : QStringLiteral("Ableton Live");
    d.pid = pid;
    return d;
}

// Ten passes let a prompt scheduled for a later turn run, along with the ones it schedules in
// turn. Scripted dialogs return at once, so ten turns cover every chain in these tests.
void spin() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// The queue with recording hooks. Each dialog shown takes the next scripted
// answer; the answer may act on the queue while "its dialog" shows.
class PromptQueueTest : public ::testing::Test {
  protected:
    using Answer = std::function<int(ui::UntitledPromptDialog&)>;

    PromptQueueTest() {
        UntitledPromptQueue::Hooks hooks;
        // The dialog gets the window as parent only while the window is visible, and nullptr
        // otherwise, as checked by TheDialogSitsOnTheWindowOnlyWhileTheWindowShows.
        hooks.visible_window = [this]() -> QWidget* {
            return window.isVisible() ? &window : nullptr;
        };
        hooks.has_autosave_root = [this] { return has_root; };
        // Counts every folder request. A successful choice also sets has_root, so the save that
        // follows finds a folder.
        hooks.choose_folder_now = [this] {
            ++folder_choices;
            if (folder_choice_works) has_root = true;
            return folder_choice_works;
        };
        // The call is recorded before the throw, so a failed answer still appears in `calls`.
        hooks.voro_untitled = [this](int64_t pid) {
            calls.push_back("voro " + std::to_string(pid));
            if (voro_throws) throw std::runtime_error("engine refused");
        };
        hooks.skip_untitled = [this](int64_t pid) {
            calls.push_back("skip " + std::to_string(pid));
        };
        // Records the pid and parent of each dialog, then pops the next scripted answer. An
        // unexpected prompt fails the test and returns Rejected, the same result as a skip.
        hooks.run_modal = [this](QDialog& dialog) {
            auto& prompt = dynamic_cast<ui::UntitledPromptDialog&>(dialog);
            shown.push_back(prompt.daw().pid);
            parents.push_back(prompt.parentWidget());
            if (answers.empty()) {
                ADD_FAILURE() << "a prompt came up that the test did not expect";
                return int(QDialog::Rejected);
            }
            Answer answer = std::move(answers.front());
            answers.pop_front();
            return answer(prompt);
        };
        queue = std::make_unique<UntitledPromptQueue>(std::move(hooks));
    }

    static Answer save() {
        return [](ui::UntitledPromptDialog&) { return int(QDialog::Accepted); };
    }
    static Answer skip() {
        return [](ui::UntitledPromptDialog&) { return int(QDialog::Rejected); };
    }
    // While the dialog shows, `during` runs; then the dialog's own result
    // counts when something closed it (a withdrawal rejects it), else the
    // user presses save.
    static Answer meanwhile(std::function<void()> during) {
        return [during = std::move(during)](ui::UntitledPromptDialog& d) {
            // -1 is neither Accepted (1) nor Rejected (0), so it marks "nothing closed the
            // dialog". A withdrawal inside `during` rejects the dialog and overwrites it with 0.
            d.setResult(-1);
            during();
            return d.result() == -1 ? int(QDialog::Accepted) : d.result();
        };
    }

    QWidget window;
    bool has_root = true;
    bool folder_choice_works = false;
    bool voro_throws = false;
    int folder_choices = 0;
    std::deque<Answer> answers;
    std::vector<int64_t> shown;
    std::vector<QWidget*> parents;
    std::vector<std::string> calls;
    std::unique_ptr<UntitledPromptQueue> queue;
};

TEST_F(PromptQueueTest, TwoDawsAtOnceAreAskedOneAfterTheOther) {
    answers = {save(), skip()};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    queue->queue_untitled_prompt(daw("ableton_live", 20));
    EXPECT_TRUE(shown.empty()) << "prompts wait for the event loop";

    // Only the head is shown. prompt_active is already false when this returns, so the next dialog
    // can be scheduled instead of being blocked.
    queue->process_prompt_queue();
    // The second waits for the next turn of the event loop.
    EXPECT_EQ(shown, (std::vector<int64_t>{10}));
    EXPECT_FALSE(queue->prompt_active);
    // The turn scheduled after pid 10's answer shows pid 20. Afterwards both the queue and its pid
    // set are empty.
    spin();
    EXPECT_EQ(shown, (std::vector<int64_t>{10, 20}));
    EXPECT_EQ(calls, (std::vector<std::string>{"voro 10", "skip 20"}));
    EXPECT_TRUE(queue->prompt_queue.empty());
    EXPECT_TRUE(queue->queued_prompt_pids.empty());
}

TEST_F(PromptQueueTest, TheSameProcessAskedAgainGetsOneDialog) {
    // Asked twice while queued, and once more while its dialog shows.
    answers = {meanwhile([this] { queue->queue_untitled_prompt(daw("fl_studio", 10)); })};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    // The second call is dropped because pid 10 is already in queued_prompt_pids.
    EXPECT_EQ(queue->prompt_queue.size(), 1u);
    spin();
    EXPECT_EQ(shown, (std::vector<int64_t>{10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"voro 10"}));
}

TEST_F(PromptQueueTest, WithdrawnWhileShowingClosesTheDialogAndAnswersNothing) {
    bool had_dialog = false;
    answers = {meanwhile([this, &had_dialog] {
        // active_prompt.dialog is set while run_modal runs, which lets cancel_untitled_prompt find
        // the open dialog and reject it.
        had_dialog = queue->active_prompt.dialog != nullptr;
        queue->cancel_untitled_prompt(10);
    })};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    spin();
    EXPECT_TRUE(had_dialog);
    EXPECT_EQ(shown.size(), 1u);
    // The rejection caused by the withdrawal reaches neither hook.
    EXPECT_TRUE(calls.empty());
    // No cancelled pid lingers and the active pid is cleared. Otherwise the request at 274 would
    // be swallowed or wrongly treated as still showing.
    EXPECT_TRUE(queue->cancelled_prompt_pids.empty());
    EXPECT_FALSE(queue->active_prompt.pid.has_value());

    // Asked again later: this answer goes through.
    answers = {skip()};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    spin();
    EXPECT_EQ(calls, (std::vector<std::string>{"skip 10"}));
}

TEST_F(PromptQueueTest, WithdrawnWhileQueuedIsNeverShown) {
    // FL shows; meanwhile Ableton is queued and withdrawn.
    answers = {meanwhile([this] {
        queue->queue_untitled_prompt(daw("ableton_live", 20));
        // Pid 20 is withdrawn before its turn, so it is removed from the queue and never shown.
        // Nothing stays behind to block the later request at 293.
        queue->cancel_untitled_prompt(20);
    })};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    spin();
    EXPECT_EQ(shown, (std::vector<int64_t>{10}));
    EXPECT_EQ(calls, (std::vector<std::string>{"voro 10"}));
    EXPECT_TRUE(queue->prompt_queue.empty());

    // A later question for that process is shown and answered.
    answers = {save()};
    queue->queue_untitled_prompt(daw("ableton_live", 20));
    spin();
    EXPECT_EQ(shown, (std::vector<int64_t>{10, 20}));
    EXPECT_EQ(calls, (std::vector<std::string>{"voro 10", "voro 20"}));
}

TEST_F(PromptQueueTest, AWithdrawalForAProcessWithoutAPromptChangesNothing) {
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    // Pid 99 is neither queued nor showing, so the withdrawal must leave every set untouched.
    queue->cancel_untitled_prompt(99);
    EXPECT_EQ(queue->prompt_queue.size(), 1u);
    EXPECT_EQ(queue->queued_prompt_pids, (std::set<int64_t>{10}));
    EXPECT_TRUE(queue->cancelled_prompt_pids.empty());
    answers = {save()};
    spin();
    EXPECT_EQ(calls, (std::vector<std::string>{"voro 10"}));
}

TEST_F(PromptQueueTest, SaveWithoutAFolderAsksForOneFirst) {
    struct Case {
        bool choice_works;
        std::string expected;
    };
    // In both cases a save with no folder asks for a folder exactly once. A failed choice turns
    // the save into "skip 10", and a successful one goes on to "voro 10".
    for (const Case& c : {Case{false, "skip 10"}, Case{true, "voro 10"}}) {
        SCOPED_TRACE(c.expected);
        calls.clear();
        has_root = false;
        folder_choice_works = c.choice_works;
        folder_choices = 0;
        answers = {save()};
        queue->queue_untitled_prompt(daw("fl_studio", 10));
        spin();
        EXPECT_EQ(folder_choices, 1);
        EXPECT_EQ(calls, (std::vector<std::string>{c.expected}));
    }
}

TEST_F(PromptQueueTest, SkipWithoutAFolderAsksForNothing) {
    // Skipping needs no folder, so no folder request is made even without one.
    has_root = false;
    answers = {skip()};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    spin();
    EXPECT_EQ(folder_choices, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"skip 10"}));
}

TEST_F(PromptQueueTest, TheDialogSitsOnTheWindowOnlyWhileTheWindowShows) {
    answers = {skip(), skip()};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    spin();
    window.show();
    queue->queue_untitled_prompt(daw("ableton_live", 20));
    spin();
    ASSERT_EQ(parents.size(), 2u);
    // The first dialog came up while the window was hidden, so it had no parent.
    EXPECT_EQ(parents[0], nullptr);
    EXPECT_EQ(parents[1], &window);
}

TEST_F(PromptQueueTest, AFailedAnswerStillClearsTheQueueAndShowsTheNext) {
    // The throw from the pid 10 save must still clear prompt_active and the active pid. Otherwise
    // pid 20 would never be shown.
    voro_throws = true;
    answers = {save(), skip()};
    queue->queue_untitled_prompt(daw("fl_studio", 10));
    queue->queue_untitled_prompt(daw("ableton_live", 20));
    spin();
    EXPECT_EQ(shown, (std::vector<int64_t>{10, 20}));
    EXPECT_EQ(calls, (std::vector<std::string>{"voro 10", "skip 20"}));
    EXPECT_FALSE(queue->prompt_active);
    EXPECT_FALSE(queue->active_prompt.pid.has_value());
}

// The real modal loop: the engine's withdrawal arrives inside it.
TEST(PromptQueueModal, AWithdrawalInsideTheRealModalLoopClosesTheDialog) {
    std::vector<std::string> calls;
    UntitledPromptQueue::Hooks hooks;
    hooks.has_autosave_root = [] { return true; };
    hooks.voro_untitled = [&](int64_t) { calls.push_back("voro"); };
    hooks.skip_untitled = [&](int64_t) { calls.push_back("skip"); };
    // No run_modal hook is set, so the dialog runs in its own modal loop, where the timers below
    // fire.
    UntitledPromptQueue queue(std::move(hooks));
    bool was_visible = false;
    // Fires at 30 ms inside the modal loop. It records whether the dialog is visible, then
    // withdraws pid 10, which should reject the dialog and end exec.
    QTimer::singleShot(30, &queue, [&] {
        was_visible = queue.active_prompt.dialog && queue.active_prompt.dialog->isVisible();
        queue.cancel_untitled_prompt(10);
    });
    // Should the withdrawal not close it, the user's save would reach the
    // engine and the test fails on `calls` instead of hanging.
    QTimer::singleShot(3000, &queue, [&] {
        // Fallback at 3 seconds: pressing save ends the loop, so a failed withdrawal shows up as a
        // "voro" call instead of a hang.
        if (queue.active_prompt.dialog) queue.active_prompt.dialog->save_button->click();
    });
    queue.queue_untitled_prompt(daw("fl_studio", 10));
    // The first turn of the loop shows the dialog; its exec() returns once
    // the withdrawal rejected it.
    QCoreApplication::processEvents();
    spin();
    EXPECT_TRUE(was_visible);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(queue.prompt_active);
}

}  // namespace
}  // namespace nolu::app
