// The heartbeat and detection on the simulated desktop: start-up order, the
// load guard, closing and switching DAWs, instance counts, crash flags,
// pauses, busy titles, missing projects and elevation.

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "backup/backup.h"
#include "constants.h"
#include "engine_fixture.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

// FL and AL are the engine's DAW keys. They appear as the second field of every status line, as
// the keys of the state maps, and as the argument to next_due, so a prefix search such as
// "status|fl_studio|Đang lưu" picks out one DAW's saving statuses.
const QString FL = QStringLiteral("fl_studio");
const QString AL = QStringLiteral("ableton_live");

// Detection adds nothing to EngineTest. Every test here uses the fixture's simulated desktop,
// virtual clock, recorder (rec), config and in-memory state, and calls start() only after the
// desktop is set up.
class Detection : public EngineTest {};

TEST_F(Detection, RunningFlStudioIsDetectedBeforeTheStartGuardedThenSavedAndBackedUp) {
    // The space in "My Song.flp" is kept through to the detection event, which quotes the window
    // title built from the file name.
    const fs::path song = make_project(dir.path() / "Music" / "My Song.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    const QString path = to_qstring(song);

    // The DAW is already running when the engine starts, so its detection event and protecting
    // status are expected before the start-up event, not after it.
    start();
    EXPECT_TRUE(in_order(rec->lines,
                         {u8("event|Đã phát hiện FL Studio: My Song.flp - FL Studio 21"),
                          status_line(FL, "Đang bảo vệ", path),
                          u8("event|NOLU RAZE DIVE TOOL đã khởi động và đang chờ FL Studio hoặc "
                             "Ableton Live.")}));
    // A DAW found at start puts the heartbeat on ACTIVE_TICK_MS at once, without first passing
    // through the idle cadence.
    EXPECT_EQ(engine->heartbeat_interval_ms(), ACTIVE_TICK_MS);
    EXPECT_EQ(rec->running_changes, 1);

    // The project was found at the first look: one guard of 30 s from there.
    const double t0 = clock.monotonic();
    // At 29 s into the 30 s load guard there must be no saving status and no save command yet.
    run_for(29.0);
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu")).isEmpty()) << rec->dump();
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);

    // Two more seconds at most, so the save must begin between 29 s and 31 s after the first look.
    ASSERT_TRUE(
        run_until([&] { return rec->has(status_line(FL, "Đang lưu", u8("Tự động lưu"))); }, 2.0))
        << rec->dump();
    EXPECT_GE(clock.monotonic() - t0, 30.0);
    // Saving, waiting for the file to settle and copying can take many ticks, so the protected
    // status gets up to 40 s.
    ASSERT_TRUE(run_until(
        [&] { return !rec->starting_with(u8("status|fl_studio|Đã bảo vệ")).isEmpty(); }, 40.0))
        << rec->dump();

    // One save command in all: the guard produced the first save and the interval has not come
    // round again.
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    // The expected order is saving, then protected with the backup note appended to the path, then
    // the file-written event, then the desktop notification.
    EXPECT_TRUE(
        in_order(rec->lines, {status_line(FL, "Đang lưu", u8("Tự động lưu")),
                              status_line(FL, "Đã bảo vệ", path + u8(" · Đã tạo bản sao bảo vệ")),
                              u8("event|FL Studio: file project đã được ghi thành công — ") + path,
                              u8("notify|Đã lưu project|FL Studio: My Song.flp")}));
    // Exactly one copy sits under root(), with its metadata file beside it, and its SHA-256
    // matches the project's, so the copy is byte for byte the saved file.
    const auto copies = backup::list_backups(root());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(fs::exists(backup::backup_metadata_path(copies[0])));
    EXPECT_EQ(backup::sha256(copies[0]), backup::sha256(song));

    // state.json holds what the save recorded.
    const RuntimeState saved = load_state();
    EXPECT_EQ(saved.last_project_by_daw.get(FL), path);
    EXPECT_EQ(saved.last_backup_by_daw.get(FL), to_qstring(copies[0]));
    // After a clean save the crash flag is present and false, not missing.
    EXPECT_EQ(saved.possible_crash_by_daw.get(FL), false);
    // Only the key's presence is checked, because the stored value depends on the clock.
    EXPECT_TRUE(saved.last_voro_by_daw.contains(FL));
}

TEST_F(Detection, NoDawMeansIdleCadenceAndADawSwitchesToActive) {
    start();
    // With no DAW running, the heartbeat keeps going at IDLE_TICK_MS and the start-up event is the
    // only recorded line.
    EXPECT_EQ(engine->heartbeat_interval_ms(), IDLE_TICK_MS);
    EXPECT_TRUE(engine->heartbeat_running());
    EXPECT_EQ(rec->lines, QStringList{u8("event|NOLU RAZE DIVE TOOL đã khởi động và đang chờ FL "
                                         "Studio hoặc Ableton Live.")});

    const SimDaw al = desktop.add_ableton_live({});
    // Five virtual seconds are enough here for an idle tick to see the new process and move the
    // heartbeat to the active cadence.
    run_for(5.0);
    EXPECT_EQ(engine->heartbeat_interval_ms(), ACTIVE_TICK_MS);
    EXPECT_TRUE(engine->has_running_daws());
    ASSERT_EQ(engine->running_daws().size(), 1);
    EXPECT_EQ(engine->running_daws()[0].pid, al.pid);

    // Within one active-cadence second the ended process is reported closed, and the heartbeat
    // falls back to idle.
    desktop.end_process(al.pid);
    run_for(1.0);
    EXPECT_EQ(engine->heartbeat_interval_ms(), IDLE_TICK_MS);
    EXPECT_TRUE(in_order(rec->lines, {status_line(AL, "Đã đóng", u8("DAW đã đóng")),
                                      u8("event|Ableton Live đã đóng. Các bản backup cục bộ vẫn "
                                         "được giữ lại.")}));
}

// Runs the real event loop for `ms` milliseconds of wall time.
void spin_event_loop(int ms) {
    // This runs a real QEventLoop against wall time, so only the engine's own QTimer can tick
    // here. The simulated clock does not move while it spins.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST_F(Detection, AHeldTimerLeavesEveryTickToTheDriverAndAReleasedOneTicksAgain) {
    const SimDaw fl = desktop.add_fl_studio({.project = make_project(dir.path() / "A.flp")});
    start();
    ASSERT_EQ(engine->heartbeat_interval_ms(), ACTIVE_TICK_MS);
    // The DAW ends, so any tick from now on would report it closed. That is what exposes a tick
    // that should not have happened.
    desktop.end_process(fl.pid);
    // clock.run_for moves virtual time without calling the fixture's tick driver, unlike the
    // fixture's run_for.
    clock.run_for(1.0);  // virtual time passes with no tick of the driver
    rec->clear();

    // With the timer held, two full active intervals of real time produce no lines, yet
    // heartbeat_running stays true: the timer is held, not stopped.
    spin_event_loop(2 * ACTIVE_TICK_MS);
    EXPECT_TRUE(rec->lines.isEmpty()) << rec->dump();
    EXPECT_TRUE(engine->heartbeat_running());

    // Once released, the real QTimer drives the tick, and within two intervals it reports the
    // process that ended earlier.
    engine->hold_heartbeat_timer(false);
    spin_event_loop(2 * ACTIVE_TICK_MS);
    EXPECT_TRUE(rec->has(status_line(FL, "Đã đóng", u8("DAW đã đóng")))) << rec->dump();
}

TEST_F(Detection, SwitchingProtectionOffReportsAClosedDawAndOnAgainANewOne) {
    const fs::path song = make_project(dir.path() / "Music" / "Beat.flp");
    desktop.add_fl_studio({.project = song});
    start();
    rec->clear();

    // Turning protection off through update_config is handled like the DAW closing: the closed
    // status and event come, and no running DAW is left.
    config.protect_fl_studio = false;
    engine->update_config(config);
    run_for(1.0);
    EXPECT_TRUE(in_order(rec->lines, {status_line(FL, "Đã đóng", u8("DAW đã đóng")),
                                      u8("event|FL Studio đã đóng. Các bản backup cục bộ vẫn "
                                         "được giữ lại.")}));
    EXPECT_FALSE(engine->has_running_daws());

    rec->clear();
    config.protect_fl_studio = true;
    // Turned back on, the still-running process is detected as new. The 6 s allow for the idle
    // cadence, since no DAW was running.
    engine->update_config(config);
    run_for(6.0);
    EXPECT_TRUE(in_order(rec->lines, {u8("event|Đã phát hiện FL Studio: Beat.flp - FL Studio 21"),
                                      status_line(FL, "Đang bảo vệ", to_qstring(song))}));
}

TEST_F(Detection, InstanceCountIsReportedOnlyWhenItChanges) {
    const fs::path a = make_project(dir.path() / "Music" / "A.flp");
    const fs::path b = make_project(dir.path() / "Music" / "B.flp");
    const SimDaw first = desktop.add_fl_studio({.project = a});
    const SimDaw second = desktop.add_fl_studio({.project = b});
    // The foreground window decides which of the two instances is protected, so the status names A
    // and carries the two-window note.
    desktop.set_foreground(first.hwnd);
    const QString event =
        u8("event|FL Studio: phát hiện 2 cửa sổ. Tool chỉ bảo vệ cửa sổ đang hoạt động để tránh "
           "lưu nhầm project.");

    start();
    // Every tick in these 3 s sees two windows, yet the event is recorded once, because it fires
    // only when the count changes.
    run_for(3.0);
    EXPECT_EQ(rec->count(event), 1) << rec->dump();
    EXPECT_TRUE(rec->has(
        status_line(FL, "Đang bảo vệ",
                    to_qstring(a) + u8(" · Có 2 cửa sổ — chỉ bảo vệ cửa sổ đang hoạt động"))));

    // Dropping to one window and rising back to two are both changes, so the event count reaches
    // 2. The third instance exists only to raise the count.
    desktop.end_process(second.pid);
    run_for(1.0);
    const SimDaw third = desktop.add_fl_studio({.project = b});
    (void)third;
    run_for(1.0);
    EXPECT_EQ(rec->count(event), 2) << rec->dump();
}

TEST_F(Detection, AnotherFlStudioWindowInTheForegroundEndsTheFirstSessionWithoutCrashFlag) {
    const fs::path a = make_project(dir.path() / "Music" / "A.flp");
    const fs::path b = make_project(dir.path() / "Music" / "B.flp");
    // A recorded backup is what permits the crash flag (see NoCrashFlagWithoutARecordedBackup). It
    // is set here so that the flag staying unset below means something.
    state.last_backup_by_daw.set(FL, QStringLiteral("/x/backup.flp"));
    // The unsaved marker would normally set the crash flag when this session ends.
    const SimDaw first = desktop.add_fl_studio({.project = a, .dirty = true});
    desktop.set_foreground(first.hwnd);
    start();
    run_for(40.0);  // past the guard: the first process is being saved on schedule
    settle();
    // Bringing the second window to the front ends the first session: first the switch event, then
    // a fresh detection of B.
    const SimDaw second = desktop.add_fl_studio({.project = b});
    desktop.set_foreground(second.hwnd);
    rec->clear();
    const double switched_at = clock.monotonic();
    run_for(1.0);

    EXPECT_TRUE(in_order(rec->lines,
                         {u8("event|FL Studio: đã chuyển sang cửa sổ đang hoạt động — B.flp - FL "
                             "Studio 21"),
                          u8("event|Đã phát hiện FL Studio: B.flp - FL Studio 21")}));
    // The switch ends the dirty first session without flagging a possible crash.
    EXPECT_FALSE(state.possible_crash_by_daw.get(FL).value_or(false));
    // A new guard: nothing is saved in the next 29 s.
    rec->clear();
    // The guard restarts at the switch: 28 more seconds bring no saving status, and the next save
    // is due no earlier than 29 s after the switch.
    run_for(28.0);
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu")).isEmpty()) << rec->dump();
    EXPECT_GE(engine->next_due(FL).value_or(0), switched_at + 29.0);
}

TEST_F(Detection, ClosingWithUnsavedMarkerSetsTheCrashFlagAndACleanCloseClearsIt) {
    state.last_backup_by_daw.set(FL, QStringLiteral("/x/backup.flp"));
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    SimDaw fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    // A dirty process that ends while a backup is on record sets the flag, both in memory and in
    // state.json.
    desktop.end_process(fl.pid);
    run_for(1.0);
    EXPECT_EQ(state.possible_crash_by_daw.get(FL), true);
    EXPECT_EQ(load_state().possible_crash_by_daw.get(FL), true);

    // The same project is reopened clean, and 6 s of idle cadence let it be seen before it closes.
    fl = desktop.add_fl_studio({.project = song});
    run_for(6.0);  // idle cadence until it is seen
    ASSERT_TRUE(engine->has_running_daws());
    // A clean close resets the flag to false, both in memory and on disk.
    desktop.end_process(fl.pid);
    run_for(1.0);
    EXPECT_EQ(state.possible_crash_by_daw.get(FL), false);
    EXPECT_EQ(load_state().possible_crash_by_daw.get(FL), false);
}

TEST_F(Detection, NoCrashFlagWithoutARecordedBackup) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = song, .dirty = true});
    start();
    // No backup has been recorded, so ending the dirty process adds no flag and state.json is
    // never written.
    desktop.end_process(fl.pid);
    run_for(1.0);
    EXPECT_FALSE(state.possible_crash_by_daw.contains(FL));
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(Detection, PauseHoldsPeriodicSavesAndEndsWhenTheDawCloses) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    SimDaw fl = desktop.add_fl_studio({.project = song});
    start();
    // Pausing takes effect synchronously: the paused status and its event are recorded before any
    // tick.
    engine->set_daw_paused(FL, true);
    EXPECT_TRUE(in_order(rec->lines,
                         {status_line(FL, "Tạm dừng", to_qstring(song)),
                          u8("event|FL Studio: đã tạm dừng Zude Voro theo yêu cầu người dùng.")}));
    // Sixty seconds cover the 30 s guard, so a paused DAW would have been saved by now if the
    // pause did not hold it.
    run_for(60.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);

    rec->clear();
    // Resuming records exactly two lines, and the next save is set one full interval on (180 s
    // here), not at the guard.
    engine->set_daw_paused(FL, false);
    EXPECT_EQ(rec->lines, (QStringList{status_line(FL, "Đang bảo vệ", to_qstring(song)),
                                       u8("event|FL Studio: đã tiếp tục Zude Voro.")}));
    EXPECT_NEAR(engine->next_due(FL).value_or(0), clock.monotonic() + 180.0, 1e-6);

    // A paused DAW that closes and comes back is protected without a resume.
    engine->set_daw_paused(FL, true);
    desktop.end_process(fl.pid);
    run_for(1.0);
    fl = desktop.add_fl_studio({.project = song});
    // The key's due time outlives the process: the save comes at most one
    // interval after the resume.
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 200.0)) << rec->dump();
}

TEST_F(Detection, BusyTitleWaitsAndSendsNothing) {
    // With retry_seconds at 12, the busy wait reschedules the save 12 s on, within a quarter
    // second for tick granularity.
    config.retry_seconds = 12;
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    // The EXPORTING suffix in the title marks the DAW busy.
    desktop.set_title(fl.hwnd, u8("Song.flp - FL Studio 21 - EXPORTING"));
    start();
    // Clearing the actions lets nothing_sent judge only what happens after start().
    desktop.clear_actions();
    // The busy status can only come once the guard has passed, so up to 40 s are allowed for it.
    ASSERT_TRUE(run_until(
        [&] { return rec->has(status_line(FL, "Đang chờ", u8("DAW đang xuất hoặc ghi âm"))); },
        40.0));
    const double at = clock.monotonic();
    EXPECT_TRUE(desktop.nothing_sent());
    EXPECT_NEAR(engine->next_due(FL).value_or(0), at + 12.0, 0.25);
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu")).isEmpty());
}

TEST_F(Detection, AKnownProjectNeverReadsAsUnknownBetweenGuardedProbes) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    start();
    // The project is first resolved to the real file before the title is flipped.
    ASSERT_TRUE(run_until([&] { return engine->current_project(FL) == song; }, 10.0));
    // Every edit shows the unsaved marker, which re-arms the load guard and
    // spaces the probes 3 s apart; the passes in between must not report the
    // project as unknown.
    rec->clear();
    // The title alternates with and without the "*" marker every 4 s, longer than the 3 s probe
    // spacing, so ticks without a probe fall between the probes.
    for (int i = 0; i < 5; ++i) {
        desktop.set_title(fl.hwnd,
                          i % 2 ? u8("Song.flp - FL Studio 21") : u8("Song.flp* - FL Studio 21"));
        run_for(4.0);
    }
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang xác định project")).isEmpty())
        << rec->dump();
    EXPECT_EQ(engine->current_project(FL), song);
}

TEST_F(Detection, AVanishedProjectIsReportedMissingOnceInTheLog) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    // A file of the same name under a watched root, which the engine must not adopt in place of
    // the deleted one.
    const fs::path twin = make_project(dir.path() / "Elsewhere" / "Song.flp");
    config.watched_roots = {to_qstring(dir.path() / "Elsewhere")};
    desktop.add_fl_studio({.project = song});
    start();
    // Once the file is deleted, each tick over 3 s repeats the not-found status (at least twice),
    // while the event is logged once.
    fs::remove(song);
    run_for(3.0);
    const QString status =
        status_line(FL, "Không tìm thấy project",
                    u8("Không còn tìm thấy file ‘Song.flp’. Tool sẽ chờ DAW cập nhật đường dẫn "
                       "mới."));
    EXPECT_GE(rec->count(status), 2) << rec->dump();
    EXPECT_EQ(rec->count(u8("event|FL Studio: file project hiện tại đã bị di chuyển hoặc xóa. "
                            "Tool không tự chọn một file trùng tên ở thư mục khác.")),
              1);
    // The same-named file under the watched root is never taken up as the protected project.
    EXPECT_FALSE(rec->has(status_line(FL, "Đang bảo vệ", to_qstring(twin))));
}

// Saved under the same name into another folder: the newer file becomes the
// known project at the next save-as probe (every 2 s), but only when it was
// written less than 6 s before.
class VoroAsProbe : public Detection, public ::testing::WithParamInterface<double> {};

// The ages 1, 3 and 10 s go through one rule: fresh means written less than 6 s before. For
// example, at 3 s the copy becomes the project with one switch event; at 10 s there is neither.
TEST_P(VoroAsProbe, ACopyUnderTheSameNameBecomesTheKnownProjectOnlyWhenFresh) {
    const double age = GetParam();
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    const fs::path copy = dir.path() / "Other" / "Song.flp";
    config.watched_roots = {to_qstring(dir.path() / "Music"), to_qstring(dir.path() / "Other")};
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    // With no open files reported for the process, only the save-as probe over the watched roots
    // can find the copy.
    desktop.set_open_files(fl.pid, {});  // the DAW keeps no file open
    start();
    // Past the guard, and with the first save's jobs finished, the original song is the protected
    // project.
    run_for(31.0);  // past the guard: every detection probes
    finish_jobs();
    ASSERT_TRUE(rec->has(status_line(FL, "Đang bảo vệ", to_qstring(song)))) << rec->dump();

    write_file(copy, "saved as\n");
    // The copy's mtime is set age seconds before the simulated wall clock, which is what the
    // freshness rule compares against.
    set_mtime(copy, clock.wall() - age);
    rec->clear();
    // 2.5 s take in at least one save-as probe at its 2 s spacing.
    run_for(2.5);
    const bool fresh = age < 6.0;
    EXPECT_EQ(rec->has(status_line(FL, "Đang bảo vệ", to_qstring(copy))), fresh) << rec->dump();
    EXPECT_EQ(rec->count(u8("event|FL Studio: đã chuyển project từ Song.flp sang Song.flp.")),
              fresh ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Ages, VoroAsProbe, ::testing::Values(1.0, 3.0, 10.0));

TEST_F(Detection, TheLastProjectIsTakenFromTheStateOnlyWhenTheTitleNamesIt) {
    const fs::path hidden = make_project(dir.path() / "Hidden" / "Cached.flp");
    // The state remembers a project that no open file and no watched root points to.
    state.last_project_by_daw.set(FL, to_qstring(hidden));
    // The title names Other.flp, which does not match the cached file, so the project stays
    // unresolved.
    const SimDaw other = desktop.add_fl_studio({.title = u8("Other.flp - FL Studio 21")});
    start();
    EXPECT_TRUE(rec->has(status_line(FL, "Đang xác định project",
                                     u8("DAW đang tải hoặc chưa cung cấp đủ thông tin project"))));
    desktop.end_process(other.pid);
    run_for(1.0);
    rec->clear();
    // A process whose title names Cached.flp lets the engine take the remembered path from the
    // state.
    desktop.add_fl_studio({.title = u8("Cached.flp - FL Studio 21")});
    run_for(6.0);
    EXPECT_TRUE(rec->has(status_line(FL, "Đang bảo vệ", to_qstring(hidden)))) << rec->dump();
}

TEST_F(Detection, OpeningAnotherProjectSwitchesOnceAndWithdrawsThePrompt) {
    const fs::path a = make_project(dir.path() / "Music" / "A.flp");
    const fs::path b = make_project(dir.path() / "Music" / "B.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = a});
    start();
    // Past the guard and with the first save done, so a pending save prompt can exist to be
    // withdrawn.
    run_for(40.0);
    finish_jobs();
    rec->clear();
    // Both the open files and the title point to B.
    desktop.set_open_files(fl.pid, {b});
    desktop.set_title(fl.hwnd, u8("B.flp - FL Studio 21"));
    run_for(10.0);
    // Ten seconds of ticks give one switch event, then a cancel for this pid (the prompt
    // withdrawn), then protection of B; the state's last project follows.
    EXPECT_EQ(rec->count(u8("event|FL Studio: đã chuyển project từ A.flp sang B.flp.")), 1);
    EXPECT_TRUE(in_order(rec->lines, {u8("event|FL Studio: đã chuyển project từ A.flp sang B.flp."),
                                      QStringLiteral("cancel|%1").arg(fl.pid),
                                      status_line(FL, "Đang bảo vệ", to_qstring(b))}));
    EXPECT_EQ(state.last_project_by_daw.get(FL), to_qstring(b));
}

TEST_F(Detection, AnElevatedDawIsWarnedAboutAndNeverDriven) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    desktop.add_fl_studio({.project = song, .elevated = true});
    start();
    desktop.clear_actions();
    // For 60 s the mismatch status repeats on every pass (at least 10), the event is logged once,
    // and no message or key reaches the DAW.
    run_for(60.0);
    const QString message =
        u8("FL Studio đang chạy bằng quyền Administrator nhưng NOLU RAZE "
           "DIVE TOOL thì không. Hãy mở hai ứng dụng cùng quyền để bật Zude "
           "Voro.");
    EXPECT_GE(rec->count(status_line(FL, "Quyền không khớp", message)), 10);
    EXPECT_EQ(rec->count(u8("event|") + message), 1);
    EXPECT_TRUE(desktop.nothing_sent());
}

TEST_F(Detection, AppliedSettingsMakeTheNextSaveFall15SecondsAfterTheNextTick) {
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    start();
    // The first save is done and 10 s more have passed, so the interval's next due is far off.
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 60.0));
    run_for(10.0);
    config.keep_versions = 5;
    // Applying settings, even with one unrelated change, reschedules the save for 15 s after the
    // next tick.
    engine->update_config(config);
    const double first_tick = clock.monotonic();
    // The tick is called directly, so its time is exactly first_tick.
    engine->_tick();
    last_tick = first_tick;
    // The due time is the manual tick's time plus 15 s, to the microsecond.
    EXPECT_NEAR(engine->next_due(FL).value_or(0), first_tick + 15.0, 1e-6);
    rec->clear();
    ASSERT_TRUE(
        run_until([&] { return rec->has(status_line(FL, "Đang lưu", u8("Tự động lưu"))); }, 20.0));
    // Scheduled at the tick 15 s later, which set the next due one interval on.
    EXPECT_NEAR(engine->next_due(FL).value_or(0), first_tick + 15.0 + 180.0, 0.21);
}

TEST_F(Detection, WhileSuspendedADawIsReportedButNotSavedUntilResume) {
    start();
    // Suspended before any DAW exists, so the whole detection happens while asleep.
    engine->handle_suspend();
    const fs::path song = make_project(dir.path() / "Music" / "Song.flp");
    const SimDaw fl = desktop.add_fl_studio({.project = song});
    // Ninety seconds outlast the guard: detection and the protecting status still come, but no
    // save is sent.
    run_for(90.0);
    EXPECT_TRUE(rec->has(u8("event|Đã phát hiện FL Studio: Song.flp - FL Studio 21")));
    EXPECT_TRUE(rec->has(status_line(FL, "Đang bảo vệ", to_qstring(song))));
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
    engine->handle_resume();
    // After resume the save comes within 200 s.
    ASSERT_TRUE(run_until([&] { return desktop.save_count(fl.hwnd) == 1; }, 200.0));
}

}  // namespace
}  // namespace nolu::test
