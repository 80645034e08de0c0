// What the card says must be true: a new never-saved project is noticed, a
// failure or a pause is never painted over with "protected", a quit during a
// save still saves, a failed first save asks again, and a completed project
// stays completed when the focus visits another window of the same DAW.

#include "backup/backup.h"
#include "engine_fixture.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

const QString FL = QStringLiteral("fl_studio");
const QString PROTECTING = QStringLiteral("Đang bảo vệ");

class Trust : public EngineTest {
  protected:
    fs::path song;
    SimDaw fl;

    // FL Studio past its load guard with a saved project and one good save.
    void protect_song(DawSetup setup = {}) {
        song = make_project(dir.path() / "Music" / "Song.flp");
        setup.project = song;
        setup.dirty = true;
        fl = desktop.add_fl_studio(setup);
        start();
        ASSERT_TRUE(run_until([&] { return engine->busy_keys().contains(FL); }, 60.0));
        ASSERT_TRUE(finish_jobs());
    }

    // File > New in FL Studio: the title loses the name, nothing is held open.
    void new_untitled_project() {
        desktop.configure(fl.hwnd, [](WindowSpec& window) {
            window.project.reset();
            window.title = QStringLiteral("FL Studio 21");
        });
        desktop.set_open_files(fl.pid, {});
    }

    QString shown() const {
        const auto line = engine->shown_status(FL);
        return line ? line->first : QString();
    }

    // Status lines of FL Studio from `from` on.
    QStringList fl_statuses() const {
        return rec->starting_with(QStringLiteral("status|fl_studio|"));
    }
};

// ---------------------------------------------------------------- a new project

TEST_F(Trust, ANewNeverSavedProjectInADawThatHadASavedOneLeadsToThePrompt) {
    config.untitled_prompt_delay_seconds = 2;
    protect_song();
    rec->clear();
    new_untitled_project();
    const double changed = clock.monotonic();
    ASSERT_TRUE(run_until([&] { return rec->has(QStringLiteral("prompt|%1").arg(fl.pid)); }, 15.0))
        << rec->dump();
    // The configured delay plus the look that confirms the new title.
    EXPECT_LE(clock.monotonic() - changed, 2.0 + 4.0);
    EXPECT_TRUE(
        in_order(rec->lines, {u8("event|FL Studio: đã chuyển sang một project mới chưa lưu."),
                              status_line(FL, "Chờ lựa chọn", u8("Project mới chưa được lưu"))}));
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang bảo vệ")).isEmpty()) << rec->dump();
    // Nothing acts on the project the DAW has left.
    EXPECT_FALSE(engine->current_project(FL));
    EXPECT_FALSE(engine->mark_project_completed(FL, song));
    run_for(200.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);  // no plain save of an unnamed project
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang bảo vệ")).isEmpty());
}

TEST_F(Trust, ATitleThatOnlyBlinksWhileLoadingKeepsItsProject) {
    protect_song();
    rec->clear();
    const QString title = u8("Song.flp - FL Studio 21");
    desktop.set_title(fl.hwnd, u8("FL Studio 21"));
    clock.at(0.3, [&] { desktop.set_title(fl.hwnd, title); });
    run_for(40.0);
    EXPECT_FALSE(rec->has(u8("event|FL Studio: đã chuyển sang một project mới chưa lưu.")))
        << rec->dump();
    EXPECT_EQ(engine->current_project(FL), song);
}

// ---------------------------------------------------------------- statuses

TEST_F(Trust, AFailureStaysOnTheCardUntilASaveSucceeds) {
    protect_song({.on_save = SaveReaction::nothing});
    // The DAW took the command and wrote nothing.
    ASSERT_EQ(shown(), u8("Chưa thể lưu")) << rec->dump();
    rec->clear();
    run_for(12.0);  // many detections, no save due yet
    EXPECT_TRUE(fl_statuses().isEmpty()) << rec->dump();
    EXPECT_EQ(shown(), u8("Chưa thể lưu"));

    // The file vanishes and comes back: the failure is shown again, not
    // "protected", since no save has worked since.
    const std::string bytes = read_file(song);
    fs::remove(song);
    run_for(2.0);
    EXPECT_EQ(shown(), u8("Không tìm thấy project"));
    write_file(song, bytes);
    rec->clear();
    run_for(1.0);
    ASSERT_FALSE(fl_statuses().isEmpty());
    EXPECT_TRUE(fl_statuses().first().startsWith(u8("status|fl_studio|Chưa thể lưu|")))
        << rec->dump();
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang bảo vệ")).isEmpty());

    // The DAW saves again: the card turns green with the good save.
    desktop.configure(fl.hwnd, [](WindowSpec& w) { w.on_save = SaveReaction::write; });
    desktop.mark_dirty(fl.hwnd);
    ASSERT_TRUE(run_until([&] { return shown() == u8("Đã bảo vệ"); }, 200.0)) << rec->dump();
    rec->clear();
    run_for(5.0);
    EXPECT_EQ(shown(), u8("Đã bảo vệ"));
    EXPECT_TRUE(fl_statuses().isEmpty()) << rec->dump();
}

TEST_F(Trust, APauseAndASaveInFlightAreNeverPaintedOverWithProtected) {
    protect_song();
    engine->set_daw_paused(FL, true);
    rec->clear();
    run_for(30.0);
    EXPECT_EQ(shown(), u8("Tạm dừng"));
    EXPECT_TRUE(fl_statuses().isEmpty()) << rec->dump();

    // "Lưu ngay" on the paused DAW: "Đang lưu" holds until its outcome.
    desktop.set_title(fl.hwnd, u8("Song.flp * - FL Studio 21"));
    desktop.configure(fl.hwnd, [](WindowSpec& w) { w.save_delay = 5.0; });
    run_for(1.0);
    rec->clear();
    engine->voro_now();
    run_for(4.0);
    EXPECT_EQ(shown(), u8("Đang lưu")) << rec->dump();
    ASSERT_TRUE(finish_jobs());
    EXPECT_EQ(shown(), u8("Đã bảo vệ"));
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang bảo vệ")).isEmpty()) << rec->dump();

    engine->set_daw_paused(FL, false);
    EXPECT_EQ(shown(), PROTECTING);
}

TEST_F(Trust, AnOutcomeThatArrivesAfterTheDawClosedLeavesTheCardClosed) {
    protect_song();
    desktop.mark_dirty(fl.hwnd);
    rec->clear();
    engine->voro_now();
    // The DAW writes its file half a second after the command and closes
    // while the tool waits for the file to settle.
    clock.at(1.3, [&] { desktop.end_process(fl.pid); });
    run_for(2.0);
    ASSERT_TRUE(finish_jobs());
    run_for(1.0);
    EXPECT_EQ(shown(), u8("Đã đóng")) << rec->dump();
    // The copy and its record stand.
    EXPECT_EQ(backup::list_backups(root()).size(), 2u) << rec->dump();
    EXPECT_TRUE(
        rec->has(u8("event|FL Studio: file project đã được ghi thành công — ") + to_qstring(song)));
}

TEST_F(Trust, ADawThatEndsAsItIsAskedToSaveIsShownClosedNotFailed) {
    desktop.add_process(QStringLiteral("explorer.exe"));  // a desktop is never empty
    protect_song();
    desktop.mark_dirty(fl.hwnd);
    rec->clear();
    // FL Studio is gone before the tool's next look at the desktop, so the
    // save finds no window to ask.
    desktop.end_process(fl.pid);
    engine->voro_now();
    ASSERT_TRUE(finish_jobs());
    run_for(3.0);
    EXPECT_EQ(shown(), u8("Đã đóng")) << rec->dump();
    EXPECT_FALSE(fl_statuses().join('\n').contains(u8("Chưa thể lưu"))) << rec->dump();
    EXPECT_TRUE(rec->starting_with(u8("notify|Chưa thể lưu project")).isEmpty()) << rec->dump();
    EXPECT_TRUE(rec->starting_with(u8("event|FL Studio: Chưa thể")).isEmpty()) << rec->dump();
}

// ---------------------------------------------------------------- quitting

TEST_F(Trust, AQuitDuringAPeriodicSaveWaitsForItThenSavesAgain) {
    protect_song({.save_delay = 3.0});
    desktop.mark_dirty(fl.hwnd);
    // The next periodic save is under way when the user quits.
    const int before = desktop.save_count(fl.hwnd);
    const std::size_t copies = backup::list_backups(root()).size();
    ASSERT_TRUE(run_until([&] { return engine->busy_keys().contains(FL); }, 400.0));
    engine->emergency_voro_sync(quit_reason());
    engine->stop(EMERGENCY_JOB_WAIT_SECONDS);
    // The running job's command and the quit's own both reached the DAW,
    // one after the other, and both copies landed.
    EXPECT_EQ(desktop.save_count(fl.hwnd), before + 2);
    EXPECT_EQ(backup::list_backups(root()).size(), copies + 2) << rec->dump();
    EXPECT_TRUE(
        rec->has(status_line(FL, "Đã bảo vệ", to_qstring(song) + u8(" · Đã tạo bản sao bảo vệ"))));
    EXPECT_TRUE(engine->busy_keys().empty());
}

TEST_F(Trust, StoppingLetsARunningSaveLandWithinTheGraceAndAbandonsItAfter) {
    protect_song({.save_delay = 3.0});
    desktop.mark_dirty(fl.hwnd);
    ASSERT_TRUE(run_until([&] { return engine->busy_keys().contains(FL); }, 400.0));
    const std::size_t copies = backup::list_backups(root()).size();
    engine->stop(EMERGENCY_JOB_WAIT_SECONDS);
    EXPECT_EQ(engine->jobs_in_flight(), 0);
    EXPECT_EQ(backup::list_backups(root()).size(), copies + 1);
}

TEST_F(Trust, AJobThatOutlastsTheGraceIsAbandonedAtItsBound) {
    protect_song({.save_delay = 3.0});
    desktop.set_message_mode(fl.hwnd, MessageMode::hung);
    desktop.mark_dirty(fl.hwnd);
    ASSERT_TRUE(run_until([&] { return engine->busy_keys().contains(FL); }, 400.0));
    const double stopped_at = clock.monotonic();
    engine->stop(2.0);
    EXPECT_LE(clock.monotonic() - stopped_at, 2.2);
}

TEST_F(Trust, AQuitWithAHungDawEndsWithinItsBound) {
    protect_song();
    desktop.set_message_mode(fl.hwnd, MessageMode::hung);
    desktop.mark_dirty(fl.hwnd);
    ASSERT_TRUE(run_until([&] { return engine->busy_keys().contains(FL); }, 400.0));
    const double quit_at = clock.monotonic();
    engine->emergency_voro_sync(quit_reason());
    engine->stop(EMERGENCY_JOB_WAIT_SECONDS);
    const double took = clock.monotonic() - quit_at;
    // The running job is waited for at most EMERGENCY_JOB_WAIT_SECONDS; the
    // quit's own attempt on a DAW that does not answer then gives up within
    // its command time-outs.
    EXPECT_LE(took, EMERGENCY_JOB_WAIT_SECONDS + 30.0);
    std::printf("quit with a hung DAW took %.1f s of its clock\n", took);
}

// ---------------------------------------------------------------- first save

TEST_F(Trust, AFailedFirstSaveStaysShownAndThePromptIsOfferedAgain) {
    // The save dialog never appears: the first save cannot be confirmed.
    fl = desktop.add_fl_studio({.on_save = SaveReaction::nothing});
    const QString prompt = QStringLiteral("prompt|%1").arg(fl.pid);
    start();
    ASSERT_TRUE(run_until([&] { return rec->has(prompt); }, 10.0));
    rec->clear();
    engine->voro_untitled(fl.pid);
    ASSERT_TRUE(finish_jobs());
    pump();
    ASSERT_EQ(shown(), u8("Chưa thể lưu")) << rec->dump();
    const double failed = clock.monotonic();
    ASSERT_TRUE(run_until([&] { return rec->count(prompt) == 1; }, 60.0)) << rec->dump();
    EXPECT_LE(clock.monotonic() - failed, 20.0);
    // Between the failure and the new prompt the card kept the failure.
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Project mới chưa lưu")).isEmpty())
        << rec->dump();
    EXPECT_EQ(shown(), u8("Chờ lựa chọn"));
}

// ---------------------------------------------------------------- two windows

TEST_F(Trust, VisitingAnotherWindowOfTheDawKeepsACompletedProjectCompleted) {
    const fs::path other = make_project(dir.path() / "Music" / "Other.flp");
    protect_song();
    ASSERT_TRUE(engine->mark_project_completed(FL, song));
    {
        std::lock_guard lock(engine->engine_mutex());
        state.completed_projects.set(to_qstring(fs::weakly_canonical(song)),
                                     {QStringLiteral("2025-03-14T09:40:00"), {}, 3});
    }
    const SimDaw second = desktop.add_fl_studio({.project = other});
    desktop.set_foreground(second.hwnd);
    run_for(5.0);
    desktop.set_foreground(fl.hwnd);
    rec->clear();
    run_for(40.0);
    EXPECT_FALSE(
        rec->has(u8("event|FL Studio: project Song.flp đã được mở lại; chuyển từ Đã "
                    "hoàn thành sang Đang bảo vệ.")))
        << rec->dump();
    EXPECT_EQ(shown(), u8("Đã hoàn thành"));
    EXPECT_EQ(state.completed_projects.size(), 1u);
    run_for(400.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
}

}  // namespace
}  // namespace nolu::test
