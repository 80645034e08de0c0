// The completion flow and the restore dialog with the real engine on the
// simulated desktop: the last save goes through the DAW's own Voro command,
// and a project open in a DAW is closed through the engine before a restore.
#include <QComboBox>
#include <QDateTime>
#include <QListWidget>

#include "app/completion.h"
#include "backup/backup.h"
#include "config.h"
#include "path_safety.h"
#include "service/engine_fixture.h"
#include "support/scripted_prompts.h"
#include "ui/complete_project_dialog.h"
#include "ui/restore_dialog.h"
#include "ui/user_prompts.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

const QString FL = QStringLiteral("fl_studio");

class WithEngine : public EngineTest {
  protected:
    ScriptedPrompts prompts;
    ui::ScopedUserPrompts install{prompts};

    std::vector<fs::path> finals() const {
        std::vector<fs::path> found;
        for (const auto& copy : backup::list_backups(root()))
            if (to_qstring(copy.filename()).contains(QStringLiteral("_FINAL_")))
                found.push_back(copy);
        return found;
    }
};

TEST_F(WithEngine, CompletionSavesLastThroughTheDawThenMarksTheProject) {
    const fs::path song =
        make_project(dir.path() / "Music" / "My Song.flp", "before the last save");
    const SimDaw fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    ASSERT_EQ(engine->current_project(FL), song);

    app::EngineProjectControl control(*engine, state);
    app::CompletionFlow flow(nullptr, config, control, clock);
    flow.exec_dialog = [](ui::CompleteProjectDialog&) { return int(QDialog::Accepted); };
    // The test's thread drives the virtual clock: the file waits run on it.
    flow.run_work = [](const QString&, const std::function<void()>& work) { work(); };
    prompts.answer_index(0);
    flow.complete_project(FL);
    pump();

    EXPECT_EQ(desktop.save_count(fl.hwnd), 1)
        << prompts.titles().join(QChar(',')).toStdString() << "\n"
        << rec->dump();
    const auto final_copies = finals();
    ASSERT_EQ(final_copies.size(), 1u) << prompts.titles().join(',').toStdString();
    EXPECT_EQ(backup::sha256(final_copies[0]), backup::sha256(song));
    EXPECT_NE(read_file(song), "before the last save");  // the DAW wrote it
    EXPECT_EQ(prompts.last().title, QStringLiteral("Project đã hoàn thành"));

    // The engine now holds off saving it, and the record reached state.json.
    EXPECT_TRUE(rec->has(status_line(FL, "Đã hoàn thành", to_qstring(song)))) << rec->dump();
    EXPECT_FALSE(engine->voro_project_sync(FL, app::LAST_SAVE_REASON));
    const RuntimeState saved = load_state();
    const CompletedProject* entry = saved.completed_projects.find(resolved_project_path(song));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->final_backup, to_qstring(final_copies[0]));
    EXPECT_EQ(entry->kept_recent, 3);
}

TEST_F(WithEngine, ADawThatIgnoresTheSaveLeadsToTheManualSaveQuestion) {
    const fs::path song = make_project(dir.path() / "Music" / "Beat.flp", "as the user left it");
    desktop.add_fl_studio({.project = song, .dirty = true, .on_save = SaveReaction::nothing});
    start();

    app::EngineProjectControl control(*engine, state);
    app::CompletionFlow flow(nullptr, config, control, clock);
    flow.exec_dialog = [](ui::CompleteProjectDialog&) { return int(QDialog::Accepted); };
    // The test's thread drives the virtual clock: the file waits run on it.
    flow.run_work = [](const QString&, const std::function<void()>& work) { work(); };
    prompts.answer_button(QStringLiteral("Tôi đã lưu — tạo FINAL"));
    prompts.answer_index(0);
    flow.complete_project(FL);
    pump();

    ASSERT_GE(prompts.asked().size(), 2u);
    EXPECT_EQ(prompts.asked()[0].title, QStringLiteral("Cần lưu thủ công lần cuối"));
    EXPECT_EQ(prompts.last().title, QStringLiteral("Project đã hoàn thành"));
    EXPECT_EQ(finals().size(), 1u);
}

TEST_F(WithEngine, RestoreOverAnOpenProjectClosesTheDawFirst) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp", "version one");
    const auto copy = backup::create_version_backup(song, root(), QStringLiteral("FL Studio"));
    ASSERT_TRUE(copy.copied);
    write_file(song, "open in the DAW");
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    start();
    ASSERT_TRUE(engine->is_project_open(song));

    ZudeVoroService& e = *engine;
    ui::RestoreDialog dialog(
        root(), nullptr, [&e](const fs::path& p) { return e.is_project_open(p); },
        [&e](const fs::path& p, double timeout) { return e.request_close_project(p, timeout); });
    ASSERT_EQ(dialog.list_widget->count(), 1);
    dialog.list_widget->setCurrentRow(0);

    // A DAW that refuses to close keeps its file.
    desktop.configure(fl.hwnd, [](WindowSpec& w) { w.on_close = CloseReaction::refuse; });
    prompts.answer_button(QStringLiteral("Đóng DAW và khôi phục"));
    prompts.answer_index(0);
    dialog.restore_original();
    EXPECT_EQ(prompts.last().title, QStringLiteral("DAW vẫn đang mở"));
    EXPECT_EQ(read_file(song), "open in the DAW");
    EXPECT_FALSE(desktop.windows_of(fl.pid).empty());

    // One that closes lets the restore through, with a safety copy.
    desktop.configure(fl.hwnd, [](WindowSpec& w) { w.on_close = CloseReaction::close; });
    dialog.list_widget->setCurrentRow(0);
    prompts.answer_button(QStringLiteral("Đóng DAW và khôi phục"));
    prompts.answer_index(0);
    dialog.restore_original();
    EXPECT_EQ(prompts.last().title, QStringLiteral("Hoàn tất"))
        << prompts.last().text.toStdString();
    EXPECT_EQ(read_file(song), "version one");
    EXPECT_FALSE(desktop.is_window(fl.hwnd));
    EXPECT_FALSE(engine->is_project_open(song));
    EXPECT_EQ(dialog.list_widget->count(), 2);  // the safety copy is listed
}

}  // namespace
}  // namespace nolu::test
