// The two pool workers: both DAWs saved at once, a busy DAW's request
// dropped, the same timeline on every run, stopping while a DAW hangs, and
// settings applied while saves run (also run under ThreadSanitizer).

#include <pthread.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "backup/backup.h"
#include "engine_fixture.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

const QString FL = QStringLiteral("fl_studio");
const QString AL = QStringLiteral("ableton_live");

QString this_thread_name() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromUtf8(name);
}

class Workers : public TwoDawTest {
  protected:
    bool both_saving() const {
        return rec->has(status_line(FL, "Đang lưu", u8("Tự động lưu"))) &&
               rec->has(status_line(AL, "Đang lưu", u8("Tự động lưu")));
    }
};

TEST_F(Workers, BothDawsDueAtOnceSaveOnTheTwoWorkersTogether) {
    add_both();
    make_engine();
    QStringList worker_threads;
    std::mutex names_mutex;
    // The job's own report of the write, sent from the thread that saved.
    QObject::connect(engine.get(), &ZudeVoroService::event_logged, [&](const QString& text) {
        if (!text.contains(u8("file project đã được ghi thành công"))) return;
        std::lock_guard lock(names_mutex);
        worker_threads << this_thread_name();
    });
    start();
    ASSERT_TRUE(run_until([&] { return both_saving(); }, 40.0)) << rec->dump();
    EXPECT_EQ(engine->busy_keys(), (std::set<QString>{FL, AL}));
    EXPECT_EQ(engine->jobs_in_flight(), 2);

    // "Lưu ngay" while both run: no second job, no second "Đang lưu".
    engine->voro_now();
    ASSERT_TRUE(finish_jobs());
    EXPECT_EQ(rec->count(status_line(FL, "Đang lưu", u8("Tự động lưu"))), 1);
    EXPECT_EQ(rec->count(status_line(AL, "Đang lưu", u8("Tự động lưu"))), 1);
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu|Lưu thủ công")).isEmpty());
    EXPECT_TRUE(engine->busy_keys().empty());

    // The two saves overlapped: both commands went out at the same moment
    // and both copies were reported at the same moment.
    const auto sends = desktop.actions(Action::Kind::send, true);
    ASSERT_GE(sends.size(), 2u);
    EXPECT_EQ(sends[0].at, sends[1].at);
    EXPECT_NE(sends[0].hwnd, sends[1].hwnd);
    const auto fl_done = rec->stamped_with(status_line(FL, "Đã bảo vệ", {}));
    const auto al_done = rec->stamped_with(status_line(AL, "Đã bảo vệ", {}));
    ASSERT_EQ(fl_done.size(), 1u);
    ASSERT_EQ(al_done.size(), 1u);
    EXPECT_EQ(fl_done[0].at_ns, al_done[0].at_ns);
    EXPECT_EQ(backup::list_backups(root()).size(), 2u);

    EXPECT_EQ(rec->off_gui_thread, 0);
    ASSERT_EQ(worker_threads.size(), 2);
    for (const QString& name : worker_threads) EXPECT_TRUE(name.startsWith(u8("nolu-save")));
    EXPECT_NE(worker_threads[0], worker_threads[1]);
}

// One run of the two-DAW scenario, as (virtual time, line) with the temp
// folder's name taken out, ordered by time and text.
std::vector<std::pair<std::int64_t, QString>> two_daw_timeline() {
    struct Run : Workers {
        void TestBody() override {}
        std::vector<std::pair<std::int64_t, QString>> go() {
            SetUp();
            add_both();
            start();
            run_for(40.0);
            finish_jobs();
            std::vector<std::pair<std::int64_t, QString>> out;
            const QString base = to_qstring(dir.path());
            for (const auto& s : rec->stamped()) {
                QString line = s.line;
                line.replace(base, QStringLiteral("<dir>"));
                out.emplace_back(s.at_ns, line);
            }
            for (const Action& a : desktop.actions())
                out.emplace_back(FakeClock::to_ns(a.at), a.describe());
            std::sort(out.begin(), out.end());
            TearDown();
            return out;
        }
    };
    Run run;
    return run.go();
}

TEST(WorkersTimeline, TheTwoDawScenarioGivesTheSameTimelineEveryRun) {
    const auto first = two_daw_timeline();
    ASSERT_GT(first.size(), 10u);
    for (int i = 0; i < 12; ++i) {
        const auto again = two_daw_timeline();
        ASSERT_EQ(again, first) << "run " << i;
    }
}

TEST_F(Workers, StopReturnsAtOnceWhileASaveWaitsOnAHungDaw) {
    song = make_project(dir.path() / "Music" / "Song.flp");
    fl = desktop.add_fl_studio({.project = song, .dirty = true, .messages = MessageMode::hung});
    start();
    ASSERT_TRUE(
        run_until([&] { return rec->has(status_line(FL, "Đang lưu", u8("Tự động lưu"))); }, 40.0));
    run_for(0.8);  // past the settle check: the job now waits on the hung window
    ASSERT_EQ(engine->jobs_in_flight(), 1);
    ASSERT_GE(clock.sleepers(), 1);
    rec->clear();

    QElapsedTimer timer;
    timer.start();
    engine->stop();
    // Waiting for the job would never end here (nobody moves the clock); the
    // bound only keeps a broken stop from hanging the run.
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(engine->heartbeat_running());

    // The job learns at its next wait that it should give up; it reports
    // nothing more and frees its DAW.
    clock.run_for(10.0);
    pump();
    EXPECT_EQ(engine->jobs_in_flight(), 0);
    EXPECT_TRUE(engine->busy_keys().empty());
    EXPECT_TRUE(rec->lines.isEmpty()) << rec->dump();

    // Nothing new is handed out once stopped.
    engine->voro_now();
    EXPECT_TRUE(rec->starting_with(u8("status|fl_studio|Đang lưu")).isEmpty());
    EXPECT_EQ(engine->jobs_in_flight(), 0);
}

// On the real clock a job sleeps on the engine's own condition: stopping
// wakes it at once, so even destroying the engine (which joins the pool)
// does not wait for the DAW.
TEST_F(Workers, OnTheRealClockDestroyingTheEngineDoesNotWaitForAWaitingSave) {
    song = make_project(dir.path() / "Music" / "Song.flp");
    fl = desktop.add_fl_studio({.project = song, .dirty = true, .on_save = SaveReaction::nothing});
    engine = std::make_unique<ZudeVoroService>(config, state, logger, system_clock());
    rec = std::make_unique<SignalRecorder>(*engine, clock);
    engine->start();
    engine->voro_now();
    ASSERT_EQ(engine->jobs_in_flight(), 1);
    // The job is now in its real-time waits (settle check, then up to 3.5 s
    // of looking for a save dialog and 12 s of verification).
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_EQ(engine->jobs_in_flight(), 1);

    QElapsedTimer timer;
    timer.start();
    engine.reset();
    // Waiting for the save would take its 12 s of verification at least; a
    // loaded machine still joins well inside this bound.
    EXPECT_LT(timer.elapsed(), 3000);
}

// The window changes the settings on the GUI thread while both saves run in
// real time; each job keeps the settings it was handed out with.
TEST_F(Workers, SettingsAppliedWhileTwoSavesRunDoNotReachTheRunningJobs) {
    add_both();
    const fs::path other_root = dir.path() / "Elsewhere";
    fs::create_directories(other_root);
    make_engine();
    engine->hold_heartbeat_timer(false);  // real time drives the heartbeat here
    {
        // Paced: the saves run beside the GUI thread in real time, yet no
        // wait of theirs can time out because the machine is loaded.
        RealTimeDriver driver(clock, 100.0, 0.002, RealTimeDriver::Pacing::paced);
        engine->start();
        QElapsedTimer timer;
        timer.start();
        bool handed_out = false;
        int changes = 0;
        while (timer.elapsed() < 15000) {
            pump();
            if (!handed_out) {
                handed_out = rec->count(status_line(FL, "Đang lưu", u8("Tự động lưu"))) == 1 &&
                             rec->count(status_line(AL, "Đang lưu", u8("Tự động lưu"))) == 1;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // What the settings page does on "Áp dụng", as fast as it can.
            config.autosave_root = to_qstring(changes % 2 ? root() : other_root);
            config.watched_roots = {QStringLiteral("/nowhere/%1").arg(changes)};
            config.notification_mode =
                changes % 2 ? QStringLiteral("errors") : QStringLiteral("all");
            config.keep_versions = 10 + changes % 5;
            engine->update_config(config);
            ++changes;
            if (engine->jobs_in_flight() == 0) break;
        }
        engine->stop();
        ASSERT_TRUE(handed_out) << rec->dump();
        EXPECT_GT(changes, 10);
        EXPECT_EQ(engine->jobs_in_flight(), 0) << rec->dump();
    }
    pump();
    // Both copies went to the folder that was set when the jobs began.
    EXPECT_EQ(backup::list_backups(root()).size(), 2u) << rec->dump();
    EXPECT_TRUE(backup::list_backups(other_root).empty());
    EXPECT_EQ(rec->count(u8("notify|Đã lưu project|FL Studio: Song.flp")), 1);
    EXPECT_EQ(rec->count(u8("notify|Đã lưu project|Ableton Live: Set.als")), 1);
}

}  // namespace
}  // namespace nolu::test
