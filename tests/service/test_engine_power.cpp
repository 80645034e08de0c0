// Mains power, sleep and wake, emergency saves, completion marks and
// suggestions, closing a project for a restore.

#include "backup/backup.h"
#include "constants.h"
#include "engine_fixture.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

const QString FL = QStringLiteral("fl_studio");
const QString AL = QStringLiteral("ableton_live");
// The emergency event line, counted to tell how many battery rounds ran.
const QString ON_BATTERY =
    u8("event|Phát hiện máy chuyển sang dùng pin. Đang lưu các project đã có đường dẫn.");

// Power takes song, set, fl, al and add_both from TwoDawTest.
class Power : public TwoDawTest {};

TEST_F(Power, LosingMainsWithBothDawsOpenSavesBoth) {
    add_both();
    start();
    // Both DAWs are detected before the power changes.
    run_for(6.0);
    rec->clear();
    desktop.set_ac_line_status(win::AC_LINE_OFFLINE);
    const double unplugged = clock.monotonic();
    // The battery reading is noticed within 5 s of the unplug, and the event comes first, then
    // FL's and AL's saves with the AC-lost reason, in that order.
    ASSERT_TRUE(run_until([&] { return rec->has(ON_BATTERY); }, 6.0));
    EXPECT_LE(clock.monotonic() - unplugged, 5.01);
    EXPECT_TRUE(in_order(rec->lines, {ON_BATTERY, status_line(FL, "Đang lưu", u8("Mất nguồn AC")),
                                      status_line(AL, "Đang lưu", u8("Mất nguồn AC"))}));
    // Each DAW is saved once by the emergency round.
    ASSERT_TRUE(finish_jobs());
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    EXPECT_EQ(desktop.save_count(al.hwnd), 1);
    EXPECT_EQ(rec->count(ON_BATTERY), 1);
    // Another 20 s still on battery start no second round: a new round needs mains power first.
    run_for(20.0);
    EXPECT_EQ(rec->count(ON_BATTERY), 1);  // still on battery: no second round
}

TEST_F(Power, NothingWhenEmergencySavesAreOffOrTheToolStartedOnBattery) {
    // With emergency saves off, losing mains records nothing.
    config.emergency_on_battery = false;
    add_both();
    start();
    run_for(6.0);
    desktop.set_ac_line_status(win::AC_LINE_OFFLINE);
    run_for(6.0);
    EXPECT_FALSE(rec->has(ON_BATTERY));

    // Started on battery: only mains then battery again counts.
    engine->stop();
    engine.reset();
    config.emergency_on_battery = true;
    make_engine();
    start();
    // Eleven seconds on battery from start bring no event, because no change from mains to battery
    // has been seen.
    run_for(11.0);
    EXPECT_FALSE(rec->has(ON_BATTERY));
    // Mains, then an unknown reading, then battery: the unknown reading breaks the sequence, so
    // still no event.
    desktop.set_ac_line_status(win::AC_LINE_ONLINE);
    run_for(6.0);
    desktop.set_ac_line_status(std::nullopt);  // an unknown reading in between hides it
    run_for(6.0);
    desktop.set_ac_line_status(win::AC_LINE_OFFLINE);
    run_for(6.0);
    EXPECT_FALSE(rec->has(ON_BATTERY));
    // Mains followed directly by battery is the only sequence that triggers, giving one event.
    desktop.set_ac_line_status(win::AC_LINE_ONLINE);
    run_for(6.0);
    desktop.set_ac_line_status(win::AC_LINE_OFFLINE);
    run_for(6.0);
    EXPECT_EQ(rec->count(ON_BATTERY), 1);
}

TEST_F(Power, SleepAndWakeMakeNoBurstOfSaves) {
    song = make_project(dir.path() / "Music" / "Song.flp");
    fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 60.0));
    finish_jobs();
    rec->clear();
    // The second suspend adds nothing; a single event is expected.
    engine->handle_suspend();
    engine->handle_suspend();
    EXPECT_EQ(rec->lines, QStringList{u8("event|Windows đang Sleep/Hibernate. Đã tạm dừng bộ đếm "
                                         "tự động lưu.")});
    // running_changes counts detection passes, used to show ticks go on while asleep.
    const int detections = rec->running_changes;
    run_for(600.0);  // several intervals asleep
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    // Power checks go on while asleep; detection too.
    EXPECT_GT(rec->running_changes, detections + 100);

    rec->clear();
    // On wake, the resume event comes first, and a save missed during sleep is put at woke plus
    // RESUME_SAVE_DELAY_SECONDS.
    engine->handle_resume();
    const double woke = clock.monotonic();
    EXPECT_EQ(rec->lines.first(), u8("event|Windows đã hoạt động lại. Chu kỳ Zude Voro đã bắt đầu "
                                     "lại, không lưu dồn nhiều lần."));
    // The save that fell due while asleep runs once, shortly after the wake.
    EXPECT_NEAR(engine->next_due(FL).value_or(0), woke + RESUME_SAVE_DELAY_SECONDS, 1e-6);
    // A second resume in a row logs nothing more.
    engine->handle_resume();
    EXPECT_EQ(rec->count(rec->lines.first()), 1);
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 2; }, 15.0));
    // The ones missed in between are not made up: the next comes an interval on.
    finish_jobs();
    // 170 s after the post-wake save nothing else is saved; within 20 s more (180 s in all) the
    // next one comes.
    run_for(170.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 2);
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 3; }, 20.0));
}

TEST_F(Power, AWakeKeepsASaveThatIsNotDueYetWhereItWas) {
    song = make_project(dir.path() / "Music" / "Song.flp");
    fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 60.0));
    finish_jobs();
    // The due time is kept and compared exactly, because 30 s asleep is short of it.
    const double due = engine->next_due(FL).value();
    engine->handle_suspend();
    run_for(30.0);
    engine->handle_resume();
    EXPECT_DOUBLE_EQ(engine->next_due(FL).value(), due);
}

TEST_F(Power, ALaptopThatSleepsMoreOftenThanTheIntervalIsStillSaved) {
    // A 3-minute interval against cycles of 120 s awake and 50 s asleep.
    config.interval_minutes = 3;
    song = make_project(dir.path() / "Music" / "Song.flp");
    fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    // Two minutes awake, one asleep, over and over: 17 minutes in all.
    for (int cycle = 0; cycle < 6; ++cycle) {
        run_for(120.0);
        desktop.mark_dirty(fl.hwnd);
        engine->handle_suspend();
        run_for(50.0);
        engine->handle_resume();
    }
    finish_jobs();
    // A save every 3 minutes of the clock, give or take the wake delays.
    EXPECT_GE(desktop.save_count(fl.hwnd), 5) << rec->dump();
}

TEST_F(Power, SynchronousEmergencySaveRunsWhileSuspendedWithoutSavingStatus) {
    add_both();
    start();
    engine->handle_suspend();
    rec->clear();
    // The emergency save runs to completion inside the call, even while suspended: one save per
    // DAW before it returns.
    engine->emergency_voro_sync(quit_reason());
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    EXPECT_EQ(desktop.save_count(al.hwnd), 1);
    // No saving status is shown, but both protected statuses with the backup note are recorded, in
    // DAW order.
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu")).isEmpty());
    EXPECT_TRUE(
        in_order(rec->lines,
                 {status_line(FL, "Đã bảo vệ", to_qstring(song) + u8(" · Đã tạo bản sao bảo vệ")),
                  status_line(AL, "Đã bảo vệ", to_qstring(set) + u8(" · Đã tạo bản sao bảo vệ"))}))
        << rec->dump();
    // No key is still busy after the synchronous call.
    EXPECT_TRUE(engine->busy_keys().empty());
    EXPECT_EQ(quit_reason(), u8("Thoát NOLU RAZE DIVE TOOL"));
}

TEST_F(Power, MarkingCompleteHoldsSavesUntilTheProjectIsReopened) {
    song = make_project(dir.path() / "Music" / "Song.flp");
    fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 60.0));
    finish_jobs();
    const QString path = to_qstring(song);

    // Marking fails for a path that is not FL's current project, and for a DAW key that does not
    // have the song open.
    EXPECT_FALSE(engine->mark_project_completed(FL, dir.path() / "Music" / "Other.flp"));
    EXPECT_FALSE(engine->mark_project_completed(AL, song));
    rec->clear();
    ASSERT_TRUE(engine->mark_project_completed(FL, song));
    // A successful mark records its status and event at once.
    EXPECT_EQ(rec->lines,
              (QStringList{status_line(FL, "Đã hoàn thành", path),
                           u8("event|FL Studio: project Song.flp đã được đánh dấu hoàn thành; Zude "
                              "Voro tạm dừng cho project này đến khi được mở lại.")}));
    // What the completion flow records.
    {
        // Written under engine_mutex so that this change to the shared state goes through the same
        // lock the engine exposes. The key is the weakly_canonical path, like the engine's own
        // keys.
        std::lock_guard lock(engine->engine_mutex());
        state.completed_projects.set(to_qstring(fs::weakly_canonical(song)),
                                     {QStringLiteral("2025-03-14T09:40:00"), {}, 3});
    }
    // A completed project refuses every kind of save: the synchronous one returns false, "Lưu
    // ngay" and the emergency round send nothing over 400 s, and the completed status keeps
    // repeating.
    EXPECT_FALSE(engine->voro_project_sync(FL, REASON_BEFORE_COMPLETION));
    engine->voro_now();
    engine->emergency_voro(REASON_AC_LOST);
    run_for(400.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu")).isEmpty());
    EXPECT_GT(rec->count(status_line(FL, "Đã hoàn thành", path)), 100);

    // Closed and opened again: the project is protected again.
    desktop.end_process(fl.pid);
    run_for(1.0);
    fl = desktop.add_fl_studio({.project = song, .dirty = true});
    rec->clear();
    run_for(6.0);
    EXPECT_TRUE(in_order(rec->lines,
                         {u8("event|FL Studio: project Song.flp đã được mở lại; chuyển từ Đã hoàn "
                             "thành sang Đang bảo vệ."),
                          status_line(FL, "Đang bảo vệ", path)}))
        << rec->dump();
    EXPECT_TRUE(state.completed_projects.empty());
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 200.0));
}

TEST_F(Power, RequestCloseProjectAsksTheDawAndWaitsForItsWindow) {
    song = make_project(dir.path() / "Music" / "Song.flp");
    set = make_project(dir.path() / "Music" / "Set Project" / "Set.als");
    fl = desktop.add_fl_studio({.project = song});
    al = desktop.add_ableton_live({.project = set});
    // Ableton's window refuses to close, to test the timeout path.
    desktop.configure(al.hwnd, [](WindowSpec& w) { w.on_close = CloseReaction::refuse; });
    start();

    // is_project_open matches only the open song. Asking to close a project that is not open
    // returns true and sends nothing.
    EXPECT_TRUE(engine->is_project_open(song));
    EXPECT_FALSE(engine->is_project_open(dir.path() / "Music" / "None.flp"));
    EXPECT_TRUE(engine->request_close_project(dir.path() / "Music" / "None.flp"));
    EXPECT_TRUE(desktop.nothing_sent());

    rec->clear();
    // Closing FL posts one message, reports the DAW closed before returning, and the song is no
    // longer open.
    EXPECT_TRUE(engine->request_close_project(song));
    EXPECT_EQ(desktop.actions(Action::Kind::post, true).size(), 1u);
    EXPECT_TRUE(rec->has(status_line(FL, "Đã đóng", u8("DAW đã đóng")))) << rec->dump();
    EXPECT_FALSE(engine->is_project_open(song));

    const double before = clock.monotonic();
    // The refusal makes the call wait out its 3 s of virtual time and return false, leaving
    // Ableton's set open and current while FL has no project.
    EXPECT_FALSE(engine->request_close_project(set, 3.0));
    EXPECT_NEAR(clock.monotonic() - before, 3.0, 0.25);
    EXPECT_TRUE(engine->is_project_open(set));
    EXPECT_EQ(engine->current_project(AL), set);
    EXPECT_FALSE(engine->current_project(FL).has_value());
}

TEST_F(Power, LongUntouchedProjectsAreSuggestedForCompletionAtMostWeekly) {
    const double day = 86400.0;
    const double now_wall = clock.wall();
    const fs::path old = make_project(dir.path() / "Music" / "Old.flp");
    const fs::path caps = make_project(dir.path() / "Music" / "CAPS.FLP");
    const fs::path recent = make_project(dir.path() / "Music" / "Recent.als");
    const fs::path zip = make_project(dir.path() / "Music" / "Bundle.zip");
    const fs::path gone = dir.path() / "Music" / "Gone.flp";
    const fs::path done = make_project(dir.path() / "Music" / "Done.als");
    const fs::path open = make_project(dir.path() / "Music" / "Open.flp");
    // Keys are weakly_canonical path strings, the form the state stores them in.
    auto key = [](const fs::path& p) { return to_qstring(fs::weakly_canonical(p)); };
    // Seven projects all seen long ago except recent: zip has no DAW project extension, gone does
    // not exist, done is marked completed, and open is running.
    state.project_last_seen.set(key(old), now_wall - 45.2 * day);
    state.project_last_seen.set(key(caps), now_wall - 31 * day);
    state.project_last_seen.set(key(recent), now_wall - 2 * day);
    state.project_last_seen.set(key(zip), now_wall - 90 * day);
    state.project_last_seen.set(key(gone), now_wall - 90 * day);
    state.project_last_seen.set(key(done), now_wall - 90 * day);
    state.project_last_seen.set(key(open), now_wall - 90 * day);
    state.completed_projects.set(key(done), {});
    desktop.add_fl_studio({.project = open});

    // Right after start there is no suggestion: the first check waits for an hour of uptime.
    start();
    // The first run falls due once the uptime passes an hour.
    EXPECT_TRUE(rec->starting_with(u8("suggest|")).isEmpty());
    // A direct check suggests only old and caps, in that order, with whole days (45.2 gives 45);
    // the upper-case .FLP still counts as FL Studio.
    engine->_check_completion_suggestions(clock.monotonic());
    EXPECT_EQ(rec->starting_with(u8("suggest|")),
              (QStringList{QStringLiteral("suggest|%1|fl_studio|45").arg(key(old)),
                           QStringLiteral("suggest|%1|fl_studio|31").arg(key(caps))}));
    // The reminder time is saved to state.json as the current wall time.
    EXPECT_EQ(load_state().completion_reminded_at.get(key(old)), clock.wall());

    rec->clear();
    // 6.9 days later the same projects are not suggested again; at 7.1 days they are, both of
    // them.
    clock.set_wall(clock.wall() + 6.9 * day);
    engine->_check_completion_suggestions(clock.monotonic());
    EXPECT_TRUE(rec->lines.isEmpty());
    clock.set_wall(clock.wall() + 0.2 * day);
    engine->_check_completion_suggestions(clock.monotonic());
    EXPECT_EQ(rec->starting_with(u8("suggest|")).size(), 2);
}

TEST_F(Power, TheHeartbeatRunsCompletionSuggestionsHourly) {
    const fs::path old = make_project(dir.path() / "Music" / "Old.flp");
    state.project_last_seen.set(to_qstring(fs::weakly_canonical(old)), clock.wall() - 40 * 86400.0);
    desktop.add_ableton_live({});
    // Uptime is one second short of an hour when the engine starts.
    clock.run_for(2599.0);  // uptime 3599 s
    start();
    // After 0.6 s nothing is suggested; within one more second the hourly check has run and
    // suggests the single old project.
    run_for(0.6);
    EXPECT_TRUE(rec->starting_with(u8("suggest|")).isEmpty());
    run_for(1.0);
    EXPECT_EQ(rec->starting_with(u8("suggest|")).size(), 1);
}

}  // namespace
}  // namespace nolu::test
