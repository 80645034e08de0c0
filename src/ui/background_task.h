#pragma once
// Long file work (restores, hashes, store walks, settle waits) runs on a
// helper thread while the GUI thread keeps painting. The caller still waits
// for the result, as it would for a plain call, but the window never looks
// frozen: when the work takes longer than about a second a busy progress box
// with `label` appears over `parent`. Clicks and keys made meanwhile in the
// windows that were open when the work started are dropped, so no second
// action starts half-way through, or right after, the first; a dialog that
// opens while the work runs (a prompt from the engine) takes its answers.
//
// An exception thrown by the work reaches the caller, in the caller's thread.

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace nolu::ui {

// How long the work may run before the progress box shows, in milliseconds.
inline constexpr int BACKGROUND_PROGRESS_DELAY_MS = 900;
// The delay in force; tests shorten it to see the box without waiting.
int background_progress_delay_ms();
void set_background_progress_delay_ms(int ms);

void run_in_background(QWidget* parent, const QString& label, const std::function<void()>& work);

template <typename T>
T run_in_background(QWidget* parent, const QString& label, const std::function<T()>& work) {
    std::optional<T> result;
    run_in_background(parent, label, std::function<void()>([&] { result.emplace(work()); }));
    return std::move(*result);
}

// True while some run_in_background call is waiting in this process (GUI
// thread only). Dialogs refuse to close meanwhile.
bool background_work_running();

// The text a message box shows for a failure caught around such work: a
// restore's own message, an exception's text, or "Lỗi không xác định.".
QString error_text(std::exception_ptr error);

}  // namespace nolu::ui
