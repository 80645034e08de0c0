// The completion flow against a real store in a temporary folder, with the
// engine replaced by a small fake of the operations the flow needs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/completion.h"
#include "backup/backup.h"
#include "backup/test_hooks.h"
#include "models.h"
#include "path_safety.h"
#include "sim/fake_clock.h"
#include "support/scripted_prompts.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/complete_project_dialog.h"
#include "ui/user_prompts.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScriptedPrompts;
using test::write_file;

// Binary gibibyte, 2^30 bytes; the total-limit test below sizes its sparse copies against it.
constexpr std::int64_t GiB = 1073741824LL;

// The engine as the flow sees it.
class FakeEngine : public ProjectControl {
  public:
    // The project the DAW reports as open, returned for any key; left empty, the flow has no known
    // project and explains instead of opening the dialog.
    std::optional<fs::path> current;
    // Result of the last-save request; false sends the flow to the manual-save question.
    bool sync_result = true;
    // Runs inside each sync call, so a test can see what had already happened when the save was
    // asked for.
    std::function<void()> on_sync;
    // Each sync call in order, so tests can check both that it happened and the reason text it
    // carried.
    std::vector<std::pair<QString, QString>> syncs;  // (key, reason)
    // Each project the flow marked completed, with its key; the suggestion path leaves this empty.
    std::vector<std::pair<QString, fs::path>> marks;
    // The in-memory state that update_state edits; tests read the completed-project entries and
    // time maps from it.
    RuntimeState state;
    int state_writes = 0;
    // When set, update_state throws after the edit has already been applied, so the in-memory
    // state changes but state_writes does not.
    bool fail_state_write = false;

    // The key is ignored: one current project serves every DAW.
    std::optional<fs::path> current_project(const QString&) override { return current; }
    bool voro_project_sync(const QString& key, const QString& reason) override {
        syncs.emplace_back(key, reason);
        if (on_sync) on_sync();
        return sync_result;
    }
    bool mark_project_completed(const QString& key, const fs::path& project) override {
        marks.emplace_back(key, project);
        return true;
    }
    // Counts a write only once the edit has run without the failure switch, so state_writes == 0
    // means nothing reached the state file.
    void update_state(const std::function<void(RuntimeState&)>& edit) override {
        edit(state);
        if (fail_state_write) throw std::runtime_error("Không ghi được state.json");
        ++state_writes;
    }
};

// Each test gets a fresh temporary folder holding the store under root/ and the project at
// Songs/Song.flp, scripted answers for every message box, a fake clock and the fake engine, all
// wired into one CompletionFlow.
class CompletionTest : public ::testing::Test {
  protected:
    // Members start in declaration order: tmp_ exists before the data root and root_ are taken
    // from it, and prompts_ before install_ makes it the prompt surface for the whole test.
    CompletionTest() : data_root_(tmp_.path()), install_(prompts_) {
        fs::create_directories(root_);
        config_.autosave_root = to_qstring(root_);
        // Replaces the modal dialog: counts each showing, rejects when told to, else picks the
        // keep option by index and copies the estimate and summary labels for later checks.
        flow_.exec_dialog = [this](ui::CompleteProjectDialog& dialog) {
            ++dialogs_shown_;
            if (!dialog_accepts_) return int(QDialog::Rejected);
            dialog.keep_combo->setCurrentIndex(keep_index_);
            dialog_estimate_ = dialog.estimate->text();
            dialog_summary_ = dialog.summary->text();
            return int(QDialog::Accepted);
        };
    }

    // An ordinary copy of the project holding `content`.
    fs::path ordinary_copy(const std::string& content, std::int64_t when) {
        // Rewrites the project first, so each copy holds its own content and make_copies(5) leaves
        // "version 0" to "version 4".
        write_file(project_, content);
        // Each copy gets its own time in UTC, one second apart in make_copies, so the copies have
        // a fixed order from oldest to newest.
        const auto result =
            backup::create_version_backup(project_, root_, QStringLiteral("FL Studio"), 30,
                                          QDateTime::fromSecsSinceEpoch(when, Qt::UTC));
        EXPECT_TRUE(result.copied);
        return result.destination;
    }
    void make_copies(int count) {
        for (int i = 0; i < count; ++i)
            ordinary_copy("version " + std::to_string(i), 1714571110 + i);
    }

    // Searches the whole store, not just this project, by a part of the file name.
    std::vector<fs::path> copies_named(const QString& part) const {
        std::vector<fs::path> found;
        for (const auto& copy : backup::list_backups(root_))
            if (to_qstring(copy.filename()).contains(part)) found.push_back(copy);
        return found;
    }
    // FINAL copies are recognised only by the "_FINAL_" part of their file names.
    std::vector<fs::path> finals() const { return copies_named(QStringLiteral("_FINAL_")); }

    // A copy of another project made directly in the store, without disk
    // use: sparse, with a sidecar naming its source.
    fs::path sparse_copy(const std::string& name, std::int64_t size, bool pinned) {
        // Placed beside this project's copies under the same store base, as another project's
        // folder, so only the total-limit cleanup can reach it.
        const fs::path copy = backup::backup_base_root(root_) / "FL Studio" / "Other" / name;
        fs::create_directories(copy.parent_path());
        write_file(copy, "x");
        // Growing the one-byte file to size leaves it sparse, so a copy over 1 GiB takes almost no
        // real space.
        fs::resize_file(copy, static_cast<std::uintmax_t>(size));
        Json meta = Json::object();
        meta["source"] = to_utf8(to_qstring(tmp_ / "Songs" / "Other.flp"));
        if (pinned) meta["pinned"] = true;
        backup::write_backup_metadata(copy, meta);
        // Dated 400 days back, so it is older than any copy the test makes and comes first when
        // the cleanup frees space by age.
        fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        return copy;
    }

    // The resolved path is the key the flow uses in every state map.
    QString resolved() const { return resolved_project_path(project_); }

    test::TempDir tmp_;
    test::ScopedDataRoot data_root_;
    ScriptedPrompts prompts_;
    ui::ScopedUserPrompts install_;
    sim::FakeClock clock_;
    AppConfig config_;
    FakeEngine engine_;
    // Declared after config_, engine_ and clock_, so the references it takes are already built.
    CompletionFlow flow_{nullptr, config_, engine_, clock_};
    const fs::path root_ = tmp_ / "root";
    const fs::path project_ = tmp_ / "Songs" / "Song.flp";
    int dialogs_shown_ = 0;
    bool dialog_accepts_ = true;
    int keep_index_ = 0;
    QString dialog_estimate_;
    QString dialog_summary_;
};

TEST_F(CompletionTest, FromTheDawCardSavesLastThenFinalThenCleansAndRecords) {
    make_copies(5);
    write_file(project_, "the finished song");
    engine_.current = project_;
    int dialog_before_sync = -1;
    engine_.on_sync = [&] { dialog_before_sync = dialogs_shown_; };

    flow_.complete_project(QStringLiteral("fl_studio"));

    // 1 means the dialog had been shown exactly once when the sync ran; 0 would mean the save came
    // before the user's confirmation.
    EXPECT_EQ(dialog_before_sync, 1);  // the user confirms before anything is saved
    ASSERT_EQ(engine_.syncs.size(), 1u);
    EXPECT_EQ(engine_.syncs[0],
              std::make_pair(QStringLiteral("fl_studio"),
                             QStringLiteral("Lưu lần cuối trước khi đánh dấu hoàn thành")));
    const auto final_copies = finals();
    ASSERT_EQ(final_copies.size(), 1u);
    EXPECT_EQ(read_file(final_copies[0]), "the finished song");
    // The three newest ordinary copies stay, beside the FINAL copy.
    std::vector<std::string> kept;
    for (const auto& copy : backup::list_project_backups(root_, project_))
        if (!backup::_protected_backup(copy)) kept.push_back(read_file(copy));
    // Keep option 0 kept three: of five copies the two oldest went, which gives the "2 phiên bản"
    // in the closing message; their few bytes round to 0.0 MB.
    EXPECT_EQ(kept, (std::vector<std::string>{"version 4", "version 3", "version 2"}));

    const CompletedProject* entry = engine_.state.completed_projects.find(resolved());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->final_backup, to_qstring(final_copies[0]));
    EXPECT_EQ(entry->kept_recent, 3);
    // Local time as text, without a time zone, to the second.
    EXPECT_EQ(entry->completed_at,
              clock_.local_now().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    EXPECT_EQ(engine_.state.project_last_seen.get(resolved()), clock_.wall());
    EXPECT_EQ(engine_.state_writes, 1);
    ASSERT_EQ(engine_.marks.size(), 1u);
    EXPECT_EQ(engine_.marks[0].second, project_);

    // One prompt only: the closing information box; the confirmation dialog goes through
    // exec_dialog and is not counted here.
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Project đã hoàn thành"));
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Information);
    EXPECT_EQ(
        prompts_.last().text,
        QStringLiteral("Đã tạo bản FINAL:\n%1\n\nĐã dọn 2 phiên bản, giải phóng khoảng 0.0 MB.")
            .arg(to_qstring(final_copies[0])));
}

TEST_F(CompletionTest, WithoutAKnownProjectTheCardExplains) {
    flow_.complete_project(QStringLiteral("ableton_live"));
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Chưa xác định được project"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Tool chỉ có thể đánh dấu hoàn thành khi đã xác "
                                                   "định được file project chính."));
    // No dialog at all when the project is unknown.
    EXPECT_EQ(dialogs_shown_, 0);
}

TEST_F(CompletionTest, ManualSaveFallbackAndTheChangedProject) {
    make_copies(4);
    write_file(project_, "saved by hand");
    engine_.current = project_;
    // A failed last save makes the flow ask the user to save by hand in the DAW.
    engine_.sync_result = false;

    // "Hủy" on the manual-save question: nothing happens.
    prompts_.answer_button(QStringLiteral("Hủy"));
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    ASSERT_EQ(prompts_.asked().size(), 1u);
    const auto& ask = prompts_.last();
    EXPECT_EQ(ask.title, QStringLiteral("Cần lưu thủ công lần cuối"));
    EXPECT_EQ(ask.icon, ui::PromptIcon::Warning);
    EXPECT_EQ(ask.text,
              QStringLiteral("Tool chưa xác nhận được DAW đã ghi project chính xuống ổ đĩa."));
    EXPECT_EQ(
        ask.informative_text,
        QStringLiteral("Hãy chuyển sang DAW, bấm Voro và đợi lưu xong. Sau đó quay lại đây để "
                       "tool kiểm tra file ổn định trước khi tạo bản FINAL."));
    EXPECT_EQ(ask.buttons,
              (QStringList{QStringLiteral("Tôi đã lưu — tạo FINAL"), QStringLiteral("Hủy")}));
    EXPECT_TRUE(finals().empty());

    // The DAW moved on to another file (Voro As): no FINAL copy.
    engine_.current = tmp_ / "Songs" / "Song v2.flp";
    prompts_.clear();
    prompts_.answer_button(QStringLiteral("Tôi đã lưu — tạo FINAL"));
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Project đã thay đổi"));
    EXPECT_EQ(
        prompts_.last().text,
        QStringLiteral("DAW đang làm việc với một đường dẫn project khác, có thể do Voro As. Hãy "
                       "mở lại chức năng Đánh dấu hoàn thành để tool xác nhận đúng project mới."));
    EXPECT_TRUE(finals().empty());
    // The four ordinary copies are untouched: refusing happens before any cleanup.
    EXPECT_EQ(backup::list_project_backups(root_, project_).size(), 4u);

    // The same file, named in other letter case: the user's save counts.
    engine_.current = project_;
    prompts_.clear();
    prompts_.answer_button(QStringLiteral("Tôi đã lưu — tạo FINAL"));
    // Queues the answer for the confirmation after the manual-save box, since this run goes all
    // the way to the closing message.
    prompts_.answer_index(0);
    EXPECT_TRUE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(finals().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Project đã hoàn thành"));
    // Fake time passed while the flow watched the file for a stable size before copying.
    EXPECT_GE(clock_.slept(), 1.0);  // the file was watched until it settled
}

TEST_F(CompletionTest, AnEmptyProjectFileIsNotReady) {
    make_copies(4);
    // An empty file fails the readiness check even after the user says it was saved.
    write_file(project_, "");
    engine_.sync_result = false;
    prompts_.answer_button(QStringLiteral("Tôi đã lưu — tạo FINAL"));
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(prompts_.last().title, QStringLiteral("File project chưa sẵn sàng"));
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Warning);
    EXPECT_EQ(
        prompts_.last().text,
        QStringLiteral("Tool vẫn chưa xác nhận được file project đã ghi xong. Chưa tạo bản FINAL "
                       "để tránh lưu dữ liệu cũ hoặc chưa hoàn chỉnh."));
    EXPECT_TRUE(finals().empty());
}

TEST_F(CompletionTest, AProjectStillBeingWrittenGetsNoFinalAndLosesNoCopy) {
    make_copies(6);
    write_file(project_, "still growing");
    // The DAW keeps writing for as long as anyone watches.
    int grow = 0;
    // Called on each fake sleep; each call adds one more '+', so the file size never settles while
    // the flow watches.
    const int listener = clock_.add_listener([&](double) {
        write_file(project_, "still growing" + std::string(static_cast<std::size_t>(++grow), '+'));
    });
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    clock_.remove_listener(listener);

    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không tạo được bản FINAL"));
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Critical);
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Project vẫn đang được DAW ghi xuống ổ đĩa."));
    EXPECT_TRUE(finals().empty());
    // All six ordinary copies remain, and no completion is recorded or marked.
    EXPECT_EQ(backup::list_project_backups(root_, project_).size(), 6u);
    EXPECT_FALSE(engine_.state.completed_projects.contains(resolved()));
    EXPECT_TRUE(engine_.marks.empty());
}

TEST_F(CompletionTest, AFinalCopyThatDoesNotMatchTheProjectDeletesNothing) {
    make_copies(6);
    write_file(project_, "the finished song");
    // The disk hands back other bytes than were written.
    backup::testing::ScopedCopyHook hook(
        [](backup::testing::CopyStep step, const fs::path&, const fs::path& to) {
            // Overwrites the new copy after writing and before the check, so its bytes differ from
            // the project and verification fails.
            if (step == backup::testing::CopyStep::before_verify) write_file(to, "garbled");
        });
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không tạo được bản FINAL"));
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral("Không thể tạo bản FINAL: Bản FINAL chưa hoàn chỉnh"));
    EXPECT_TRUE(finals().empty());
    EXPECT_EQ(backup::list_project_backups(root_, project_).size(), 6u);
    // A failed FINAL copy stops the flow before the state is written or the project marked.
    EXPECT_EQ(engine_.state_writes, 0);
    EXPECT_TRUE(engine_.marks.empty());
}

TEST_F(CompletionTest, KeepEverythingStillRunsTheTotalLimitCleanup) {
    make_copies(5);
    write_file(project_, "done");
    engine_.current = project_;
    config_.max_backup_gb = 0;  // counts as 1 GiB
    // Another project's old copy pushes the store over the limit, and a
    // pinned copy larger than the limit keeps it there: every ordinary copy
    // of the store goes, the protected ones stay, and the note follows.
    const fs::path old_copy = sparse_copy("Other_old.flp", GiB + GiB / 10, false);
    const fs::path pinned = sparse_copy("Other_pinned.flp", GiB + 1, true);
    // Option 2 keeps every ordinary copy of this project; it is recorded below as kept_recent -1.
    keep_index_ = 2;

    EXPECT_TRUE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    // Keeping everything frees nothing by itself, so the dialog estimates 0.0 B.
    EXPECT_TRUE(dialog_estimate_.contains(QStringLiteral("<b>0.0 B</b>")));
    EXPECT_FALSE(fs::exists(old_copy));
    EXPECT_TRUE(fs::exists(pinned));
    const auto left = backup::list_project_backups(root_, project_);
    // This project's five ordinary copies went too; only its FINAL copy is left.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left, finals());
    EXPECT_EQ(engine_.state.completed_projects.find(resolved())->kept_recent, -1);
    EXPECT_EQ(
        prompts_.last().text,
        QStringLiteral("Đã tạo bản FINAL:\n%1\n\nĐã dọn 6 phiên bản, giải phóng khoảng 1126.4 "
                       "MB.\n\nLưu ý: dung lượng backup vẫn vượt giới hạn vì bản FINAL, bản "
                       "ghim và bản an toàn không bị tự xóa.")
            .arg(to_qstring(left[0])));
}

TEST_F(CompletionTest, KeepEverythingUnderTheLimitDeletesNothing) {
    make_copies(5);
    write_file(project_, "done");
    keep_index_ = 2;
    EXPECT_TRUE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    // Five ordinary copies plus the new FINAL copy: below the limit nothing goes.
    EXPECT_EQ(backup::list_project_backups(root_, project_).size(), 6u);
    EXPECT_TRUE(prompts_.last().text.endsWith(
        QStringLiteral("Đã dọn 0 phiên bản, giải phóng khoảng 0.0 MB.")));
}

TEST_F(CompletionTest, CompletingTwiceLeavesTwoFinalsAndOneEntry) {
    make_copies(2);
    write_file(project_, "done");
    ASSERT_TRUE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    // A minute later, so the second FINAL copy gets another name and does not replace the first.
    clock_.advance(60);
    ASSERT_TRUE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    const auto final_copies = finals();
    ASSERT_EQ(final_copies.size(), 2u);
    ASSERT_EQ(engine_.state.completed_projects.size(), 1u);
    // The entry holds the second completion's copy.
    const QString recorded = engine_.state.completed_projects.find(resolved())->final_backup;
    // The test takes the copy whose file name sorts last as the second one and expects the single
    // entry to point to it.
    EXPECT_EQ(recorded, to_qstring(final_copies[0].filename() > final_copies[1].filename()
                                       ? final_copies[0]
                                       : final_copies[1]));
    // The first paragraph of the closing message, up to the first blank line, names that same
    // copy.
    EXPECT_EQ(prompts_.last().text.left(prompts_.last().text.indexOf(QStringLiteral("\n\n"))),
              QStringLiteral("Đã tạo bản FINAL:\n") + recorded);
}

TEST_F(CompletionTest, CancellingTheDialogChangesNothing) {
    make_copies(5);
    write_file(project_, "done");
    dialog_accepts_ = false;
    // Rejecting the dialog ends the flow before the sync, any prompt, any cleanup or any state
    // write.
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_TRUE(engine_.syncs.empty());
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_EQ(backup::list_project_backups(root_, project_).size(), 5u);
    EXPECT_EQ(engine_.state_writes, 0);
}

// With no autosave folder the chooser runs before the dialog; declining it ends the flow with
// nothing asked.
TEST_F(CompletionTest, WithoutAFolderTheChooserComesFirst) {
    write_file(project_, "done");
    config_.autosave_root.clear();
    int chooser_calls = 0;
    flow_.choose_folder_now = [&] {
        ++chooser_calls;
        return false;
    };
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(chooser_calls, 1);
    EXPECT_EQ(dialogs_shown_, 0);
    EXPECT_TRUE(prompts_.asked().empty());

    // A chooser that sets the folder lets the same call go on to make the FINAL copy.
    flow_.choose_folder_now = [&] {
        config_.autosave_root = to_qstring(root_);
        return true;
    };
    EXPECT_TRUE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(finals().size(), 1u);
}

TEST_F(CompletionTest, SuggestionAnsweredEachWay) {
    make_copies(5);
    write_file(project_, "old song");
    engine_.current = project_;  // the DAW has it open by now
    std::vector<QStringList> statuses;
    flow_.update_status = [&](const QString& key, const QString& status, const QString& detail) {
        statuses.push_back({key, status, detail});
    };

    // "Nhắc lại sau": nothing.
    prompts_.answer_button(QStringLiteral("Nhắc lại sau"));
    // 45 is the number of idle days shown in the question's text.
    flow_.suggest_project_completion(to_qstring(project_), QStringLiteral("fl_studio"), 45);
    ASSERT_EQ(prompts_.asked().size(), 1u);
    const auto& ask = prompts_.last();
    EXPECT_EQ(ask.title, QStringLiteral("Gợi ý dọn backup"));
    EXPECT_EQ(ask.icon, ui::PromptIcon::Question);
    EXPECT_EQ(ask.text,
              QStringLiteral("Project ‘Song.flp’ đã không được chỉnh sửa trong 45 ngày."));
    EXPECT_EQ(ask.informative_text, QStringLiteral("Bạn đã hoàn thành project này chưa?"));
    EXPECT_EQ(ask.buttons,
              (QStringList{QStringLiteral("Đã hoàn thành — Dọn backup"),
                           QStringLiteral("Chưa hoàn thành"), QStringLiteral("Nhắc lại sau")}));
    // "Nhắc lại sau" writes nothing and shows no dialog.
    EXPECT_EQ(engine_.state_writes, 0);
    EXPECT_EQ(dialogs_shown_, 0);

    // "Chưa hoàn thành": seen and reminded now.
    prompts_.answer_button(QStringLiteral("Chưa hoàn thành"));
    flow_.suggest_project_completion(to_qstring(project_), QStringLiteral("fl_studio"), 45);
    // "Chưa hoàn thành" sets both the last-seen and the reminded time to the fake wall clock in
    // one state write.
    EXPECT_EQ(engine_.state.project_last_seen.get(resolved()), clock_.wall());
    EXPECT_EQ(engine_.state.completion_reminded_at.get(resolved()), clock_.wall());
    EXPECT_EQ(engine_.state_writes, 1);
    EXPECT_TRUE(finals().empty());

    // "Đã hoàn thành — Dọn backup": the completion, without a last save.
    prompts_.answer_button(QStringLiteral("Đã hoàn thành — Dọn backup"));
    prompts_.answer_index(0);
    // Completing from a suggestion skips the last save and the mark, but reports the new status
    // once through update_status.
    flow_.suggest_project_completion(to_qstring(project_), QStringLiteral("fl_studio"), 45);
    EXPECT_TRUE(engine_.syncs.empty());
    EXPECT_TRUE(engine_.marks.empty());
    EXPECT_EQ(finals().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Project đã hoàn thành"));
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], (QStringList{QStringLiteral("fl_studio"),
                                        QStringLiteral("Đã hoàn thành"), to_qstring(project_)}));

    // A project whose file is gone is not asked about.
    prompts_.clear();
    // A path with no file behind it is dropped without a prompt.
    flow_.suggest_project_completion(to_qstring(tmp_ / "Songs" / "Gone.flp"),
                                     QStringLiteral("fl_studio"), 45);
    EXPECT_TRUE(prompts_.asked().empty());
}

TEST_F(CompletionTest, SuggestionsArrivingDuringOneAreAskedInTurn) {
    write_file(project_, "a");
    const fs::path second = tmp_ / "Songs" / "Beat.als";
    write_file(second, "b");
    // A suggestion arriving while a box is open is not asked inside it; it waits and is asked
    // next, so the two scripted answers are used in order.
    prompts_.on_ask = [&](const ScriptedPrompts::Asked& asked) {
        // The engine's heartbeat runs inside the box: another suggestion comes.
        if (asked.text.contains(QStringLiteral("Song.flp")))
            flow_.suggest_project_completion(to_qstring(second), QStringLiteral("ableton_live"),
                                             31);
    };
    prompts_.answer_button(QStringLiteral("Nhắc lại sau"));
    prompts_.answer_button(QStringLiteral("Nhắc lại sau"));
    flow_.suggest_project_completion(to_qstring(project_), QStringLiteral("fl_studio"), 40);
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_TRUE(prompts_.asked()[0].text.contains(
        QStringLiteral("‘Song.flp’ đã không được chỉnh sửa trong 40")));
    EXPECT_TRUE(prompts_.asked()[1].text.contains(
        QStringLiteral("‘Beat.als’ đã không được chỉnh sửa trong 31")));
    // Once the waiting suggestions are done, the flow is no longer busy.
    EXPECT_FALSE(flow_.busy());
}

TEST_F(CompletionTest, ASuggestionDuringACompletionWaitsForItsEnd) {
    make_copies(2);
    write_file(project_, "done");
    const fs::path other = tmp_ / "Songs" / "Old.flp";
    write_file(other, "old");
    engine_.current = project_;
    prompts_.on_ask = [&](const ScriptedPrompts::Asked& asked) {
        if (asked.title == QStringLiteral("Project đã hoàn thành")) {
            // A second flow object, as a shell making one per call would.
            CompletionFlow second(nullptr, config_, engine_, clock_);
            second.suggest_project_completion(to_qstring(other), QStringLiteral("fl_studio"), 50);
        }
    };
    prompts_.answer_index(0);
    prompts_.answer_button(QStringLiteral("Nhắc lại sau"));
    flow_.complete_project(QStringLiteral("fl_studio"));
    ASSERT_EQ(prompts_.titles(), (QStringList{QStringLiteral("Project đã hoàn thành"),
                                              QStringLiteral("Gợi ý dọn backup")}));
    EXPECT_FALSE(flow_.busy());
}

TEST_F(CompletionTest, AFailingStateWriteBecomesAnErrorBoxNotACrash) {
    make_copies(4);
    write_file(project_, "done");
    engine_.fail_state_write = true;
    // The engine's exception text becomes a critical "Lỗi" box, and the call returns false.
    EXPECT_FALSE(flow_.complete_source(project_, QStringLiteral("fl_studio")));
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Lỗi"));
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Critical);
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Không ghi được state.json"));
    // The FINAL copy stays; nothing but the cleanup's ordinary copies went.
    EXPECT_EQ(finals().size(), 1u);

    // The same through the suggestion's "Chưa hoàn thành".
    prompts_.clear();
    prompts_.answer_button(QStringLiteral("Chưa hoàn thành"));
    // "Chưa hoàn thành" also writes the state, so the same failure shows the same error box.
    flow_.suggest_project_completion(to_qstring(project_), QStringLiteral("fl_studio"), 40);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Lỗi"));
}

}  // namespace
}  // namespace nolu::app
