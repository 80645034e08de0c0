#pragma once
// Marking a project as completed: a last save, a pinned FINAL copy, the
// cleanup of the project's older ordinary copies down to what the user
// chose, the store brought back within its size limit, and the completion
// recorded in the runtime state. The flow also asks the user about projects
// that the engine found untouched for a long time.
//
// The order of the steps is the safety rule: nothing is deleted unless the
// FINAL copy exists and was read back with the hash it was written with.
// Every refusal or failure ends the flow with a message box (through
// user_prompts()), never with an exception.
//
// The flow talks to the engine through ProjectControl, the handful of engine
// operations it needs; EngineProjectControl adapts ZudeVoroService.

#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

#include "clock.h"
#include "models.h"

class QWidget;

namespace nolu {
class ZudeVoroService;
}

namespace nolu::ui {
class CompleteProjectDialog;
}

namespace nolu::app {

// What the completion flow needs from the engine. GUI thread only.
class ProjectControl {
  public:
    virtual ~ProjectControl() = default;
    // The project file the engine tracks for that DAW, when still valid.
    virtual std::optional<std::filesystem::path> current_project(const QString& key) = 0;
    // Saves that DAW's project now, in the calling thread; true only when
    // the project file exists and settled afterwards.
    virtual bool voro_project_sync(const QString& key, const QString& reason) = 0;
    // Pauses auto-save for the project while that DAW process keeps it
    // open; false (and nothing changes) when the DAW has another project.
    virtual bool mark_project_completed(const QString& key,
                                        const std::filesystem::path& project) = 0;
    // Applies `edit` to the shared runtime state under the engine's lock and
    // writes state.json. Errors of the write throw.
    virtual void update_state(const std::function<void(RuntimeState&)>& edit) = 0;
};

// ProjectControl over the engine and the runtime state it shares.
class EngineProjectControl : public ProjectControl {
  public:
    EngineProjectControl(ZudeVoroService& engine, RuntimeState& state)
        : engine_(engine), state_(state) {}
    std::optional<std::filesystem::path> current_project(const QString& key) override;
    bool voro_project_sync(const QString& key, const QString& reason) override;
    bool mark_project_completed(const QString& key, const std::filesystem::path& project) override;
    void update_state(const std::function<void(RuntimeState&)>& edit) override;

  private:
    ZudeVoroService& engine_;
    RuntimeState& state_;
};

// The reason the last save before a completion carries.
inline const QString LAST_SAVE_REASON =
    QStringLiteral("Lưu lần cuối trước khi đánh dấu hoàn thành");
// What `complete_source` passes to the completed-project cleanup when the
// user keeps everything.
inline constexpr int KEEP_ALL_COUNT = 10000;

// The shell's completion operations. The shell may keep one instance or make
// one per call; `parent` (the main window) owns the boxes and the dialog.
//
//     EngineProjectControl control(engine, state);
//     CompletionFlow flow(window, config, control, clock);
//     flow.choose_folder_now = [&] { return shell.choose_folder_now(); };
//     flow.update_status = [&](auto& k, auto& s, auto& d) { window->update_status(k, s, d); };
//     flow.complete_project(key);
class CompletionFlow {
  public:
    // `clock` times the waits for the project file to settle.
    CompletionFlow(QWidget* parent, AppConfig& config, ProjectControl& engine, Clock& clock);

    // The shell's folder chooser: shows the folder dialog, stores the chosen
    // autosave root in `config`, and answers whether one was chosen.
    std::function<bool()> choose_folder_now;
    // The main window's `update_status`; used after a completion that came
    // from a suggestion.
    std::function<void(const QString& key, const QString& status, const QString& detail)>
        update_status;
    // Runs the dialog modally and gives QDialog's result; tests drive the
    // dialog here. Default: exec().
    std::function<int(ui::CompleteProjectDialog&)> exec_dialog;
    // Runs the file work (settle waits, the FINAL copy, the cleanups) and
    // returns when it is done. Default: on a helper thread with a progress
    // box (ui/background_task.h). Tests whose virtual clock is driven from
    // the GUI thread run it in place.
    std::function<void(const QString& label, const std::function<void()>& work)> run_work;

    // From the DAW card's "Đánh dấu hoàn thành": the DAW's current project,
    // with a last save.
    void complete_project(const QString& key);
    // From the engine's `completion_suggested`. Suggestions that arrive
    // while the flow is busy with another one are asked in turn afterwards.
    void suggest_project_completion(const QString& path, const QString& key, int days);
    // The whole completion; true when it finished (FINAL copy made, cleanups
    // run, completion recorded).
    bool complete_source(const std::filesystem::path& project, const QString& key,
                         bool save_first = true);

    // True while a completion or a suggestion is being handled, by this or
    // any other flow object of the process.
    bool busy() const { return busy_ > 0; }

  private:
    bool complete_source_unguarded(const std::filesystem::path& project, const QString& key,
                                   bool save_first);
    void run(const QString& label, const std::function<void()>& work);
    void drain_suggestions();
    void ask_suggestion(const QString& path, const QString& key, int days);
    void report_unexpected(const QString& text);

    struct Suggestion {
        QString path;
        QString key;
        int days = 0;
    };

    QWidget* parent_;
    AppConfig& config_;
    ProjectControl& engine_;
    Clock& clock_;
    // Process-wide (GUI thread only), so that a shell which makes a flow
    // object per call still asks one question at a time.
    static inline int busy_ = 0;
    static inline std::deque<Suggestion> pending_;
};

}  // namespace nolu::app
