/*
 * Marks a project as completed and cleans its backups. The flow finds the autosave root, asks the
 * user to confirm and choose how many copies to keep, and for a user-started completion first gets
 * a confirmed save and a stable file. It then makes a FINAL copy and verifies it, trims the
 * project's older copies and then the whole store, records the completion in the runtime state and
 * reports the result. EngineProjectControl forwards these steps to the engine and applies state
 * edits under the engine mutex. Suggestions from the engine are queued, and the busy_ counter lets
 * only one box or completion run at a time; queued suggestions are asked once the running flow
 * ends.
 */
#include "app/completion.h"

#include <QFileInfo>
#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>

#include "backup/backup.h"
#include "path_safety.h"
#include "service/service.h"
#include "text_util.h"
#include "ui/background_task.h"
#include "ui/complete_project_dialog.h"
#include "ui/user_prompts.h"

namespace nolu::app {

namespace fs = std::filesystem;
using ui::MessageRequest;
using ui::PromptButton;
using ui::PromptIcon;
using ui::PromptRole;
using ui::user_prompts;

// ------------------------------------------------------------ the adapter

std::optional<fs::path> EngineProjectControl::current_project(const QString& key) {
    return engine_.current_project(key);
}

bool EngineProjectControl::voro_project_sync(const QString& key, const QString& reason) {
    return engine_.voro_project_sync(key, reason);
}

bool EngineProjectControl::mark_project_completed(const QString& key, const fs::path& project) {
    return engine_.mark_project_completed(key, project);
}

// The edit runs while the engine mutex is held, so it cannot interleave with other code that holds
// that mutex; save_state is called only after the guard's scope has closed.
void EngineProjectControl::update_state(const std::function<void(RuntimeState&)>& edit) {
    {
        std::lock_guard lock(engine_.engine_mutex());
        edit(state_);
    }
    engine_.save_state();
}

// ------------------------------------------------------------ helpers

namespace {

const QString kErrorTitle = QStringLiteral("Lỗi");
const QString kFinalFailedTitle = QStringLiteral("Không tạo được bản FINAL");

// Counts a running flow for as long as it is in scope.
struct BusyScope {
    explicit BusyScope(int& count) : count_(count) { ++count_; }
    ~BusyScope() { --count_; }
    int& count_;
};

// The FINAL copy is read back and compared with the hash written into its
// sidecar: the cleanup only runs when this holds.
bool final_copy_verified(const fs::path& final_copy) {
    // file_size gives (uintmax_t)-1 on error, not zero, so ec is checked as well; a missing,
    // non-regular or empty copy fails before any hashing.
    std::error_code ec;
    if (!fs::is_regular_file(final_copy, ec) || fs::file_size(final_copy, ec) == 0 || ec)
        return false;
    const Json meta = backup::read_backup_metadata(final_copy);
    const auto it = meta.find("sha256");
    // A sidecar without a string sha256 fails the check, so an unknown hash is never taken as a
    // match.
    if (it == meta.end() || !it->is_string()) return false;
    return backup::sha256(final_copy) == from_utf8(it->get<std::string>());
}

// Filled inside the background work and read after run returns; verified stays false unless a copy
// was made and its hash matched.
struct FinalOutcome {
    backup::BackupResult result;
    bool verified = false;
};

struct CleanupOutcome {
    backup::CleanupResult project;
    backup::CleanupResult total;
};

}  // namespace

// ------------------------------------------------------------ the flow

CompletionFlow::CompletionFlow(QWidget* parent, AppConfig& config, ProjectControl& engine,
                               Clock& clock)
    : parent_(parent), config_(config), engine_(engine), clock_(clock) {
    // exec_dialog is a replaceable hook; by default it runs the dialog modally and returns its
    // result code.
    exec_dialog = [](ui::CompleteProjectDialog& dialog) { return dialog.exec(); };
}

void CompletionFlow::run(const QString& label, const std::function<void()>& work) {
    // When run_work is set, it takes the place of the background task. Callers read what their
    // lambdas captured by reference right after run returns, so the work must be finished by then.
    if (run_work) {
        run_work(label, work);
    } else {
        ui::run_in_background(parent_, label, work);
    }
}

void CompletionFlow::report_unexpected(const QString& text) {
    // A failure while reporting is swallowed, so report_unexpected never throws out of the catch
    // blocks that call it.
    try {
        user_prompts().critical(parent_, kErrorTitle, text);
    } catch (...) {
        // Nothing is left to tell the user with.
    }
}

void CompletionFlow::complete_project(const QString& key) {
    try {
        const auto project = engine_.current_project(key);
        if (!project) {
            user_prompts().information(
                parent_, QStringLiteral("Chưa xác định được project"),
                QStringLiteral("Tool chỉ có thể đánh dấu hoàn thành khi đã xác định được file "
                               "project chính."));
            return;
        }
        // A user-started completion passes true, so a last save is tried first; suggestions pass
        // false.
        complete_source(*project, key, true);
    } catch (...) {
        report_unexpected(ui::error_text(std::current_exception()));
    }
}

void CompletionFlow::suggest_project_completion(const QString& path, const QString& key, int days) {
    // The engine may suggest several projects in one go, and its heartbeat
    // keeps running inside our boxes' event loops: one question at a time.
    pending_.push_back({path, key, days});
    // If a question or a completion is already running, this returns at once, and that flow's
    // drain asks the queued entry later.
    drain_suggestions();
}

void CompletionFlow::drain_suggestions() {
    // Re-entry from a nested event loop only queues. The running loop picks the entry up because
    // it checks pending_ again on each pass.
    if (busy()) return;
    BusyScope scope(busy_);
    while (!pending_.empty()) {
        // The entry is copied and popped before its box opens, so entries added during the box are
        // kept and this one is never asked twice.
        const Suggestion next = pending_.front();
        pending_.pop_front();
        // A failure on one suggestion is reported and the loop goes on with the next.
        try {
            ask_suggestion(next.path, next.key, next.days);
        } catch (...) {
            report_unexpected(ui::error_text(std::current_exception()));
        }
    }
}

void CompletionFlow::ask_suggestion(const QString& path, const QString& key, int days) {
    const fs::path project = to_path(path);
    std::error_code ec;
    // A project that is gone is dropped without a word; a failed exists check also counts as gone.
    if (!fs::exists(project, ec)) return;

    MessageRequest ask;
    ask.icon = PromptIcon::Question;
    ask.title = QStringLiteral("Gợi ý dọn backup");
    ask.text = QStringLiteral("Project ‘%1’ đã không được chỉnh sửa trong %2 ngày.")
                   .arg(to_qstring(project.filename()))
                   .arg(days);
    ask.informative_text = QStringLiteral("Bạn đã hoàn thành project này chưa?");
    ask.buttons = {
        PromptButton::custom(QStringLiteral("Đã hoàn thành — Dọn backup"), PromptRole::Accept),
        PromptButton::custom(QStringLiteral("Chưa hoàn thành"), PromptRole::Action),
        PromptButton::custom(QStringLiteral("Nhắc lại sau"), PromptRole::Reject)};
    // answer is taken as the index into ask.buttons: 0 completes without a save first, 1 records
    // the project as not finished, and any other value does nothing.
    const int answer = user_prompts().message(parent_, ask);
    if (answer == 0) {
        complete_source(project, key, false);
    } else if (answer == 1) {
        const QString resolved = resolved_project_path(project);
        const double now = clock_.wall();
        // Both records get the same wall time under the resolved path, the same key that the
        // completion record uses.
        engine_.update_state([&](RuntimeState& state) {
            state.project_last_seen.set(resolved, now);
            state.completion_reminded_at.set(resolved, now);
        });
    }
    // "Nhắc lại sau" or a closed box: the reminder time the engine stored
    // before asking holds the next suggestion off.
}

bool CompletionFlow::complete_source(const fs::path& project, const QString& key, bool save_first) {
    bool completed = false;
    {
        // The busy scope covers the whole flow, so suggestions that arrive during its boxes only
        // queue. It closes before drain_suggestions, which would otherwise see busy and return.
        BusyScope scope(busy_);
        try {
            completed = complete_source_unguarded(project, key, save_first);
        } catch (...) {
            report_unexpected(ui::error_text(std::current_exception()));
        }
    }
    // Suggestions that came in meanwhile are asked now.
    drain_suggestions();
    return completed;
}

bool CompletionFlow::complete_source_unguarded(const fs::path& project, const QString& key,
                                               bool save_first) {
    // 1. The autosave root, chosen now when none is set.
    auto root = config_.root_path();
    // With no root set, choose_folder_now is called if it is provided; a refusal, or a root still
    // missing afterwards, ends the flow with false.
    if (!root) {
        if (!choose_folder_now || !choose_folder_now()) return false;
        root = config_.root_path();
        if (!root) return false;
    }

    // 2. The user confirms and chooses what to keep.
    int keep = 3;
    {
        // The dialog lives only in this block, and keep_recent is read before it is destroyed.
        ui::CompleteProjectDialog dialog(project, *root, parent_);
        if (exec_dialog(dialog) != QDialog::Accepted) return false;
        keep = dialog.keep_recent();
    }

    // 3. The last save, or the user's own save confirmed on disk.
    if (save_first && !engine_.voro_project_sync(key, LAST_SAVE_REASON)) {
        // The engine's save could not be confirmed, so the user is asked to save by hand; only the
        // first button (index 0) lets the flow go on.
        MessageRequest manual;
        manual.icon = PromptIcon::Warning;
        manual.title = QStringLiteral("Cần lưu thủ công lần cuối");
        manual.text =
            QStringLiteral("Tool chưa xác nhận được DAW đã ghi project chính xuống ổ đĩa.");
        manual.informative_text = QStringLiteral(
            "Hãy chuyển sang DAW, bấm Voro và đợi lưu xong. Sau đó quay lại đây để tool kiểm tra "
            "file ổn định trước khi tạo bản FINAL.");
        manual.buttons = {
            PromptButton::custom(QStringLiteral("Tôi đã lưu — tạo FINAL"), PromptRole::Accept),
            PromptButton::custom(QStringLiteral("Hủy"), PromptRole::Reject)};
        if (user_prompts().message(parent_, manual) != 0) return false;

        // If the engine now reports a different project for this key (compared resolved and
        // ignoring case), the flow stops instead of finalising the old file. If no project is
        // reported, the flow goes on.
        const auto current = engine_.current_project(key);
        if (current &&
            !equals_casefold(resolved_project_path(*current), resolved_project_path(project))) {
            user_prompts().information(
                parent_, QStringLiteral("Project đã thay đổi"),
                QStringLiteral("DAW đang làm việc với một đường dẫn project khác, có thể do Voro "
                               "As. Hãy mở lại chức năng Đánh dấu hoàn thành để tool xác nhận "
                               "đúng project mới."));
            return false;
        }

        Clock& clock = clock_;
        // ready stays false when the file is missing, empty or its size cannot be read, and in
        // each of these cases the stability wait is skipped.
        bool ready = false;
        run(QStringLiteral("Đang kiểm tra file project…"), [&] {
            std::error_code ec;
            if (!fs::is_regular_file(project, ec)) return;
            const auto size = fs::file_size(project, ec);
            if (ec || size == 0) return;
            ready = backup::wait_for_file_stable(project, 20.0, 1.0, 0.2, clock);
        });
        // A file that is absent and one that never settled both end here before any FINAL exists,
        // so a half-written project is never copied as final.
        if (!ready) {
            user_prompts().warning(
                parent_, QStringLiteral("File project chưa sẵn sàng"),
                QStringLiteral("Tool vẫn chưa xác nhận được file project đã ghi xong. Chưa tạo bản "
                               "FINAL để tránh lưu dữ liệu cũ hoặc chưa hoàn chỉnh."));
            return false;
        }
    }

    // 4. The FINAL copy, read back before anything is deleted.
    const QString folder = key == QLatin1String("fl_studio") ? QStringLiteral("FL Studio")
                                                             : QStringLiteral("Ableton Live");
    // folder is picked from the key: fl_studio gets its own folder, and every other key goes to
    // the Ableton Live folder.
    FinalOutcome final_outcome;
    // Exceptions from the copy or its check are caught here, so they end the flow under the FINAL
    // title and not in the generic error box.
    try {
        Clock& clock = clock_;
        const fs::path backup_root = *root;
        run(QStringLiteral("Đang tạo bản FINAL…"), [&] {
            final_outcome.result =
                backup::create_final_backup(project, backup_root, folder, std::nullopt, clock);
            if (final_outcome.result.copied)
                final_outcome.verified = final_copy_verified(final_outcome.result.destination);
        });
    } catch (...) {
        user_prompts().critical(parent_, kFinalFailedTitle,
                                ui::error_text(std::current_exception()));
        return false;
    }
    const backup::BackupResult& final_result = final_outcome.result;
    // The message, when present, is shown in place of the reason.
    if (!final_result.copied) {
        user_prompts().critical(
            parent_, kFinalFailedTitle,
            final_result.message.isEmpty() ? final_result.reason : final_result.message);
        return false;
    }
    // An unverified copy stops the flow before any cleanup, so older copies are never deleted on
    // the strength of a FINAL that failed its check.
    if (!final_outcome.verified) {
        user_prompts().critical(parent_, kFinalFailedTitle,
                                QStringLiteral("Bản FINAL chưa hoàn chỉnh"));
        return false;
    }
    const fs::path final_copy = final_result.destination;

    // 5-6. The project's older ordinary copies, then the whole store.
    const std::int64_t limit = std::max<std::int64_t>(1, config_.max_backup_gb) * 1073741824LL;
    // The limit treats max_backup_gb as GiB with a floor of 1: a setting of 0 or -5 still gives
    // 1073741824 bytes, and 20 gives 21474836480.
    const fs::path backup_root = *root;
    CleanupOutcome cleaned;
    run(QStringLiteral("Đang dọn backup…"), [&] {
        // The project's older copies are trimmed first, keeping keep of them beside final_copy;
        // then the whole store is trimmed to the limit. A negative keep means keep all and becomes
        // KEEP_ALL_COUNT.
        cleaned.project = backup::cleanup_completed_project(
            project, backup_root, keep < 0 ? KEEP_ALL_COUNT : keep, final_copy);
        cleaned.total = backup::cleanup_to_total_limit(backup_root, limit);
    });

    // 7. The completion in the runtime state.
    const QString resolved = resolved_project_path(project);
    // The completion time is local time in ISO form without a zone, and a keep-all choice is
    // stored as -1.
    const QString completed_at = clock_.local_now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const double now = clock_.wall();
    engine_.update_state([&](RuntimeState& state) {
        state.completed_projects.set(
            resolved, CompletedProject{completed_at, to_qstring(final_copy), keep < 0 ? -1 : keep});
        state.project_last_seen.set(resolved, now);
    });

    // 8. Auto-save pauses for the project while its DAW keeps it open.
    if (save_first) {
        // Only a completion that saved first tells the engine; one that came from a suggestion can
        // at most update the status card.
        engine_.mark_project_completed(key, project);
    } else if (update_status) {
        // From a suggestion the project was not saved first; the card only
        // says so when that DAW has this very project open.
        const auto current = engine_.current_project(key);
        // update_status runs only when the hook is set and the DAW's current project matches by
        // resolved path, ignoring case.
        if (current && equals_casefold(resolved_project_path(*current), resolved))
            update_status(key, QStringLiteral("Đã hoàn thành"), to_qstring(project));
    }

    // 9. What was done.
    const std::int64_t deleted = cleaned.project.deleted_files + cleaned.total.deleted_files;
    const std::int64_t freed = cleaned.project.freed_bytes + cleaned.total.freed_bytes;
    // Counts and bytes add up both cleanups. Bytes are shown in MiB with one decimal, so 5242880
    // freed bytes reads 5.0.
    QString text = QStringLiteral(
                       "Đã tạo bản FINAL:\n%1\n\nĐã dọn %2 phiên bản, giải phóng khoảng "
                       "%3 MB.")
                       .arg(to_qstring(final_copy))
                       .arg(deleted)
                       .arg(static_cast<double>(freed) / 1048576.0, 0, 'f', 1);
    // The store can stay over the limit after cleanup; the completion still stands and only this
    // note is added.
    if (!cleaned.total.limit_satisfied) {
        text += QStringLiteral(
            "\n\nLưu ý: dung lượng backup vẫn vượt giới hạn vì bản FINAL, bản ghim và bản an toàn "
            "không bị tự xóa.");
    }
    user_prompts().information(parent_, QStringLiteral("Project đã hoàn thành"), text);
    return true;
}

}  // namespace nolu::app
