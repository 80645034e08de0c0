// Never-saved projects: the countdown, the prompt, the first save under a
// generated name, skipping, a hand save picked up afterwards, "Lưu ngay".

#include "backup/backup.h"
#include "engine_fixture.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

// FL and AL are the DAW keys used throughout: in status lines, in busy_keys, in shown_status and
// in the per-DAW state maps such as last_project_by_daw.
const QString FL = QStringLiteral("fl_studio");
const QString AL = QStringLiteral("ableton_live");

// The fixture only adds builders for expected recorder lines; each test adds its own DAWs to the
// simulated desktop and starts the engine itself.
class Untitled : public EngineTest {
  protected:
    // The status line FL Studio shows while the untitled countdown runs, with `seconds` left
    // before the prompt. The first test expects 4, 3, 2, 1 with the default delay.
    QString countdown(int seconds) const {
        return status_line(FL, "Project mới chưa lưu",
                           u8("Đã nhận diện project mới; sẽ hỏi lưu sau %1 giây nếu trạng thái "
                              "không đổi")
                               .arg(seconds));
    }
    // The recorder's line for a raised prompt is keyed by process id, not by DAW key, so each DAW
    // process gets its own prompt line.
    QString prompt_line(const SimDaw& daw) const {
        return QStringLiteral("prompt|%1").arg(daw.pid);
    }
};

// A fresh FL Studio with no project goes through the whole never-saved path: countdown, prompt,
// first save into the autosave root, one backup, and from then on protection.
TEST_F(Untitled, CountdownPromptThenTheFirstSaveUnderAGeneratedName) {
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    const double seen = clock.monotonic();
    // The bound is 10 s of the simulated clock; on failure the dump shows every line recorded so
    // far.
    ASSERT_TRUE(run_until([&] { return rec->has(prompt_line(fl)); }, 10.0)) << rec->dump();
    // The prompt comes after the 4 s delay although the 30 s guard still runs.
    EXPECT_NEAR(clock.monotonic() - seen, 4.0, 0.61);
    // The four countdown lines come in descending order, then the waiting status, then the prompt.
    EXPECT_TRUE(in_order(
        rec->lines,
        {countdown(4), countdown(3), countdown(2), countdown(1),
         status_line(FL, "Chờ lựa chọn", u8("Project mới chưa được lưu")), prompt_line(fl)}));
    ASSERT_EQ(rec->prompted.size(), 1);
    EXPECT_EQ(rec->prompted[0].pid, fl.pid);
    // Five more seconds without a second prompt line show that one untitled session raises the
    // prompt once.
    run_for(5.0);
    EXPECT_EQ(rec->count(prompt_line(fl)), 1);  // raised once

    rec->clear();
    engine->voro_untitled(fl.pid);
    // voro_untitled emits the saving status before it returns, because this is checked before
    // finish_jobs runs the job.
    EXPECT_EQ(rec->lines.first(), status_line(FL, "Đang lưu", u8("Lưu project mới")));
    ASSERT_TRUE(finish_jobs());
    const QStringList done = rec->starting_with(u8("status|fl_studio|Đã bảo vệ|"));
    ASSERT_EQ(done.size(), 1) << rec->dump();
    const QString suffix = u8(" · Đã tạo bản sao bảo vệ");
    ASSERT_TRUE(done[0].endsWith(suffix));
    // Strip the fixed prefix and the backup suffix to get the saved path. For example,
    // "status|fl_studio|Đã bảo vệ|/r/FL Studio/X/X.flp · Đã tạo bản sao bảo vệ" yields "/r/FL
    // Studio/X/X.flp".
    const QString saved_text =
        done[0].mid(QStringLiteral("status|fl_studio|Đã bảo vệ|").size()).chopped(suffix.size());
    const fs::path saved = to_path(saved_text);

    // root / "FL Studio" / FL_Untitled_<date>_<time> / the same name + ".flp"
    EXPECT_TRUE(fs::is_regular_file(saved));
    EXPECT_EQ(saved.parent_path().parent_path(), root() / "FL Studio");
    // The generated folder carries the same name as the project file without its extension.
    EXPECT_EQ(saved.parent_path().filename(), saved.stem());
    EXPECT_TRUE(to_qstring(saved.filename()).startsWith(u8("FL_Untitled_20250314_")));
    EXPECT_EQ(desktop.project_of(fl.hwnd), saved);
    // The save dialog's file-name box got exactly that path.
    bool filled = false;
    // Any of the three UI-automation ways of writing the dialog's text counts, as long as the text
    // equals the reported path.
    for (const Action& a : desktop.actions())
        if ((a.kind == Action::Kind::uia_set_value ||
             a.kind == Action::Kind::uia_client_set_edit_text ||
             a.kind == Action::Kind::uia_client_set_text) &&
            a.detail == saved_text)
            filled = true;
    EXPECT_TRUE(filled);
    EXPECT_EQ(backup::list_backups(root()).size(), 1u);

    // Protected from then on; the card keeps the good save it reported.
    rec->clear();
    // Nothing new is emitted within a second of the save, so the card is not repainted with a less
    // specific status.
    run_for(1.0);
    EXPECT_TRUE(rec->starting_with(QStringLiteral("status|")).isEmpty()) << rec->dump();
    EXPECT_EQ(engine->shown_status(FL)->first, u8("Đã bảo vệ"));
    EXPECT_EQ(engine->current_project(FL), saved);
}

// After a skip, nothing is saved until the user's own save appears in a watched root. That save is
// checked for stability before protection and a first backup.
TEST_F(Untitled, SkipThenAHandSaveInAWatchedFolderIsPickedUpSettledAndBackedUp) {
    const fs::path beats = dir.path() / "Beats";
    fs::create_directories(beats);
    config.watched_roots = {to_qstring(beats)};
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    ASSERT_TRUE(run_until([&] { return rec->has(prompt_line(fl)); }, 10.0));
    rec->clear();
    engine->skip_untitled(fl.pid);
    // A skip reacts at once and with exactly these two lines: the unprotected status and the event
    // explaining when protection returns.
    EXPECT_EQ(rec->lines,
              (QStringList{status_line(FL, "Không được bảo vệ",
                                       u8("Tự động lưu và sao lưu đang tắt cho project này")),
                           u8("event|FL Studio: người dùng đã chọn Bỏ qua, không bảo vệ. Tool sẽ "
                              "tự bật lại khi project được lưu thủ công.")}));
    run_for(60.0);
    EXPECT_TRUE(rec->has(
        status_line(FL, "Không được bảo vệ", u8("Project chưa lưu — tự động lưu đang tắt"))));
    // A minute later the status says autosave is off, and no save command has reached the DAW.
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);

    // The user names and saves the project in FL Studio.
    const fs::path groove = beats / "Groove.flp";
    write_file(groove, "groove\n");
    // The file's modification time is set to the simulated wall clock so the hand save looks
    // fresh. The new title then names it as FL Studio would.
    set_mtime(groove, clock.wall());
    desktop.set_title(fl.hwnd, u8("Groove.flp - FL Studio 21"));
    rec->clear();
    // 0.6 s is enough for detection to start the stability check.
    run_for(0.6);
    const QString path = to_qstring(groove);
    EXPECT_TRUE(in_order(
        rec->lines,
        {status_line(FL, "Đang kiểm tra", path + u8(" · Đang chờ file lưu thủ công ổn định")),
         u8("event|FL Studio: đã phát hiện project được lưu thủ công; đang kiểm tra "
            "file trước khi bật bảo vệ.")}))
        << rec->dump();
    ASSERT_TRUE(finish_jobs());
    EXPECT_TRUE(in_order(rec->lines,
                         {status_line(FL, "Đã bảo vệ", path + u8(" · Đã tạo bản sao bảo vệ")),
                          u8("event|FL Studio: đã xác nhận file lưu thủ công ổn định — ") + path,
                          u8("notify|Project đã được bảo vệ|FL Studio: Groove.flp")}))
        << rec->dump();
    EXPECT_EQ(backup::list_backups(root()).size(), 1u);
    // state is the engine's in-memory state; load_state reads what was persisted, so the backup
    // path has reached storage too.
    EXPECT_EQ(state.last_project_by_daw.get(FL), path);
    EXPECT_EQ(load_state().last_backup_by_daw.get(FL), to_qstring(backup::list_backups(root())[0]));

    // Resuming happens once; the schedule then protects it one interval on.
    rec->clear();
    // Further looks at the desktop do not start a second stability check for the same file.
    run_for(3.0);
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang kiểm tra")).isEmpty());
    EXPECT_EQ(engine->shown_status(FL)->first, u8("Đã bảo vệ")) << rec->dump();
    EXPECT_EQ(engine->current_project(FL), groove);
}

TEST_F(Untitled, WithPromptingOffTheStatusSaysSoAndLuuNgayStillPrompts) {
    config.prompt_untitled_on_open = false;
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    run_for(20.0);
    // With prompting off, the countdown is replaced by a plain "not saved" status and no prompt is
    // raised on its own.
    EXPECT_TRUE(
        rec->has(status_line(FL, "Project mới chưa lưu", u8("Project hiện tại chưa được lưu"))));
    EXPECT_FALSE(rec->has(prompt_line(fl)));
    engine->voro_now();
    // An explicit "Lưu ngay" still prompts, and it does so synchronously.
    EXPECT_EQ(rec->lines.last(), prompt_line(fl));
}

TEST_F(Untitled, AfterASkipLuuNgayRaisesThePromptAgainAtOnce) {
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    ASSERT_TRUE(run_until([&] { return rec->has(prompt_line(fl)); }, 10.0));
    engine->skip_untitled(fl.pid);
    rec->clear();
    engine->voro_now();
    EXPECT_EQ(rec->lines,
              (QStringList{status_line(FL, "Chờ lựa chọn", u8("Project mới chưa được lưu")),
                           prompt_line(fl)}));
    // A prompt starts no job; only the user's answer can.
    EXPECT_EQ(engine->jobs_in_flight(), 0);
}

TEST_F(Untitled, LuuNgayPromptsForTheNeverSavedProjectAndSavesTheOther) {
    const fs::path set = make_project(dir.path() / "Music" / "Set Project" / "Set.als");
    const SimDaw fl = desktop.add_fl_studio({});
    const SimDaw al = desktop.add_ableton_live({.project = set, .dirty = true});
    start();
    rec->clear();
    engine->voro_now();
    // One "Lưu ngay" handles each DAW by its own case: a prompt for the never-saved one and a
    // manual save for the named, dirty one.
    EXPECT_EQ(rec->lines,
              (QStringList{status_line(FL, "Chờ lựa chọn", u8("Project mới chưa được lưu")),
                           prompt_line(fl), status_line(AL, "Đang lưu", u8("Lưu thủ công"))}));
    ASSERT_TRUE(finish_jobs());
    EXPECT_EQ(desktop.save_count(al.hwnd), 1);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
}

TEST_F(Untitled, TwoNeverSavedProjectsEachGetTheirOwnPrompt) {
    const SimDaw fl = desktop.add_fl_studio({});
    // Both DAWs are untitled at once; each reaches its own waiting status and prompt.
    const SimDaw al = desktop.add_ableton_live({});
    start();
    ASSERT_TRUE(
        run_until([&] { return rec->has(prompt_line(fl)) && rec->has(prompt_line(al)); }, 10.0))
        << rec->dump();
    EXPECT_TRUE(rec->has(status_line(AL, "Chờ lựa chọn", u8("Project mới chưa được lưu"))));
}

TEST_F(Untitled, SavingDuringTheCountdownStopsItWithoutAPrompt) {
    const fs::path song = dir.path() / "Music" / "Early.flp";
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    run_for(1.0);
    EXPECT_TRUE(rec->has(countdown(4)));
    // The file is written, held open by the DAW's process and named in the title, so the engine
    // sees a saved project before the countdown ends.
    write_file(song, "early\n");
    set_mtime(song, clock.wall());
    desktop.set_open_files(fl.pid, {song});
    desktop.set_title(fl.hwnd, u8("Early.flp - FL Studio 21"));
    run_for(10.0);
    EXPECT_FALSE(rec->has(prompt_line(fl)));
    // Protection starts on the early-saved file instead of a prompt.
    EXPECT_TRUE(rec->has(status_line(FL, "Đang bảo vệ", to_qstring(song))));
}

TEST_F(Untitled, AnswersForAClosedDaw) {
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    ASSERT_TRUE(run_until([&] { return rec->has(prompt_line(fl)); }, 10.0));
    desktop.end_process(fl.pid);
    run_for(1.0);
    // The session end withdrew the prompt.
    EXPECT_TRUE(rec->has(QStringLiteral("cancel|%1").arg(fl.pid)));
    rec->clear();
    // Answering after the session ended only logs that the DAW had closed. Skipping does nothing
    // at all.
    engine->voro_untitled(fl.pid);
    EXPECT_EQ(rec->lines, QStringList{u8("event|DAW đã đóng trước khi thực hiện lưu project.")});
    rec->clear();
    engine->skip_untitled(fl.pid);
    EXPECT_TRUE(rec->lines.isEmpty());
}

// With no autosave root, the first save asks for a folder instead of starting a job, and no
// command reaches the desktop.
TEST_F(Untitled, WithoutAFolderTheFirstSaveAsksForOne) {
    config.autosave_root.clear();
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    ASSERT_TRUE(run_until([&] { return rec->has(prompt_line(fl)); }, 10.0));
    rec->clear();
    engine->voro_untitled(fl.pid);
    EXPECT_EQ(rec->lines.last(), u8("folder|Hãy chọn thư mục trước khi lưu project mới."));
    EXPECT_EQ(engine->jobs_in_flight(), 0);
    EXPECT_TRUE(desktop.nothing_sent());
}

// The DAW's folder below the autosave root is a file, so the target folder
// cannot be made: an unexpected error, caught at the job's edge and logged.
TEST_F(Untitled, AnUnexpectedErrorInTheSaveIsLoggedAndReported) {
    // A plain file where the DAW's folder should be makes creating the target folder fail inside
    // the job.
    write_file(root() / "FL Studio", "not a folder");
    const fs::path log = dir.path() / "engine.log";
    // The file handler lets the test check the exact log format: level, message, CRLF, then the
    // error text.
    logger.add_handler(std::make_shared<RotatingFileHandler>(log));
    const SimDaw fl = desktop.add_fl_studio({});
    start();
    ASSERT_TRUE(run_until([&] { return rec->has(prompt_line(fl)); }, 10.0));
    rec->clear();
    engine->voro_untitled(fl.pid);
    ASSERT_TRUE(finish_jobs());
    const QStringList failed = rec->starting_with(u8("status|fl_studio|Lỗi|"));
    ASSERT_EQ(failed.size(), 1) << rec->dump();
    const QString error = failed[0].mid(QStringLiteral("status|fl_studio|Lỗi|").size());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(rec->has(u8("event|FL Studio: lỗi ngoài dự kiến — ") + error));
    const QString written = QString::fromStdString(read_file(log));
    EXPECT_TRUE(written.contains(u8(" | ERROR | Voro worker failed for FL Studio\r\n") + error))
        << written.toStdString();
    // The failed job still releases its DAW key.
    EXPECT_TRUE(engine->busy_keys().empty());
}

TEST_F(Untitled, WakingFromSleepRestartsAPendingCountdown) {
    // Each pair is (configured delay, countdown expected after resume). With a delay of 10, one
    // second in (9 left) the countdown restarts at 10; with a delay of 2 it restarts at 5.
    for (const auto& [delay, restart] : {std::pair{10, 10}, std::pair{2, 5}}) {
        SCOPED_TRACE(delay);
        // Each pass builds a fresh engine on the same desktop. The first pass has no engine yet.
        if (engine) engine->stop();  // nothing is running: no clock to release
        rec.reset();
        engine.reset();
        config.untitled_prompt_delay_seconds = delay;
        const SimDaw fl = desktop.add_fl_studio({});
        start();
        EXPECT_TRUE(rec->has(countdown(delay))) << rec->dump();
        run_for(1.0);
        engine->handle_suspend();
        engine->handle_resume();
        EXPECT_EQ(rec->lines.last(), countdown(restart)) << rec->dump();
        // Ending this DAW keeps it from being a second untitled window in the next pass.
        desktop.end_process(fl.pid);
    }
}

}  // namespace
}  // namespace nolu::test
