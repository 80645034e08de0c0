// The engine end to end on the real Win32 surface and the real clock: copies
// of the stand-in DAW named like FL Studio's and Ableton Live's executables
// are detected, their open project is found, saved through the DAW's own
// command and copied into the store; a never-saved project, a hung DAW and a
// DAW that quits in the middle of a save end as the user must see them.
//
// Real time runs here, so every wait polls with a deadline and the engine
// runs its own heartbeat timer, as in the application.
// clang-format off
#include "fake_daw_process.h"  // first: it puts winapi.h before <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "clock.h"
#include "logging_setup.h"
#include "service/service.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "windows/voro_automation.h"

namespace nolu::win {
namespace {

namespace fs = std::filesystem;
using testing::FakeDaw;

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// The engine's timer and its queued signals need an event loop: one
// application for the whole program.
class CoreApplication : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "test_win32_engine_e2e";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QCoreApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const core_application =
    ::testing::AddGlobalTestEnvironment(new CoreApplication);

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Win32EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(testing::fake_daw_exe(), tmp / "FL64.exe");
        fs::copy_file(testing::fake_daw_exe(), tmp / "Ableton Live 12 Suite.exe");
        fs::create_directories(store());
        fs::create_directories(music());
        config.autosave_root = to_qstring(store());
        config.first_run_complete = true;
    }
    void TearDown() override {
        if (engine) {
            engine->stop();
            pump();
            engine.reset();
        }
        daws.clear();
    }

    fs::path store() const { return tmp / "Store"; }
    fs::path music() const { return tmp / "Music"; }

    fs::path make_project(const fs::path& path) {
        fs::create_directories(path.parent_path());
        test::write_file(path, "unsaved work\n");
        return path;
    }

    FakeDaw& start_daw(const char* exe, const fs::path& project, const QString& title,
                       std::vector<std::wstring> flags = {}) {
        FakeDaw::Options o;
        o.exe = tmp / exe;
        o.project = project;
        o.title = title;
        o.flags = std::move(flags);
        daws.push_back(std::make_unique<FakeDaw>(api, o));
        return *daws.back();
    }
    FakeDaw& start_fl_studio(const fs::path& project, std::vector<std::wstring> flags = {},
                             const QString& title = QStringLiteral("Song.flp* - FL Studio")) {
        return start_daw("FL64.exe", project, title, std::move(flags));
    }

    // Starts the engine with its own heartbeat timer, recording what it sends
    // as "key|status|detail", "event|text" and "notify|title|body" lines.
    void start_engine() {
        engine = std::make_unique<ZudeVoroService>(config, state, logger, system_clock());
        // Queued through `receiver`: every line is added on this thread.
        QObject::connect(engine.get(), &ZudeVoroService::status_changed, &receiver,
                         [this](const QString& key, const QString& status, const QString& detail) {
                             lines << QStringLiteral("%1|%2|%3").arg(key, status, detail);
                             status_times[key + QLatin1Char('|') + status] =
                                 std::chrono::steady_clock::now();
                         });
        QObject::connect(engine.get(), &ZudeVoroService::event_logged, &receiver,
                         [this](const QString& text) { lines << QStringLiteral("event|") + text; });
        QObject::connect(engine.get(), &ZudeVoroService::notification, &receiver,
                         [this](const QString& title, const QString& body) {
                             lines << QStringLiteral("notify|%1|%2").arg(title, body);
                         });
        QObject::connect(engine.get(), &ZudeVoroService::untitled_prompt, &receiver,
                         [this](const RunningDaw& daw) { prompted << daw; });
        engine->start();
        pump();
    }

    static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    // Runs the event loop until `done` holds or `seconds` passed.
    template <class F>
    bool pump_until(F done, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    QString shown(const QString& key) const {
        const auto s = engine->shown_status(key);
        return s ? s->first : QString();
    }
    bool has_line_starting(const QString& prefix) const {
        for (const QString& line : lines)
            if (line.startsWith(prefix)) return true;
        return false;
    }
    std::string dump() const { return lines.join(QLatin1Char('\n')).toStdString(); }

    // Every file in the store that is neither a copy list_backups reports nor
    // the sidecar of one: a torn copy or a leftover temporary file.
    std::vector<fs::path> strays_in_store() const {
        std::set<fs::path> known;
        for (const fs::path& copy : backup::list_backups(store())) {
            known.insert(copy);
            known.insert(backup::backup_metadata_path(copy));
        }
        std::vector<fs::path> strays;
        for (const auto& entry : fs::recursive_directory_iterator(store()))
            if (entry.is_regular_file() && !known.contains(entry.path()))
                strays.push_back(entry.path());
        return strays;
    }

    Win32Api api;
    ScopedPlatform installed{api};
    test::TempDir tmp;
    test::ScopedDataRoot data_root{tmp.path()};
    Logger logger{QStringLiteral("engine-e2e")};
    AppConfig config;
    RuntimeState state;
    QObject receiver;
    std::unique_ptr<ZudeVoroService> engine;
    QStringList lines;
    std::map<QString, std::chrono::steady_clock::time_point> status_times;
    QList<RunningDaw> prompted;
    std::vector<std::unique_ptr<FakeDaw>> daws;
};

TEST_F(Win32EngineTest, BothDawsAreDetectedByTheirExecutableNames) {
    FakeDaw& fl = start_fl_studio(make_project(music() / "Song.flp"));
    FakeDaw& live =
        start_daw("Ableton Live 12 Suite.exe", make_project(music() / "Set Project" / "Set.als"),
                  QStringLiteral("Set* - Ableton Live 12 Suite"));
    start_engine();
    ASSERT_TRUE(pump_until([&] { return engine->running_daws().size() == 2; }, 10.0)) << dump();

    const QList<RunningDaw> running = engine->running_daws();  // profile order
    EXPECT_EQ(running[0].key, QStringLiteral("fl_studio"));
    EXPECT_EQ(running[0].pid, fl.pid());
    EXPECT_EQ(running[0].process_name, QStringLiteral("FL64.exe"));
    EXPECT_EQ(running[0].window_handle, fl.hwnd());
    EXPECT_EQ(running[1].key, QStringLiteral("ableton_live"));
    EXPECT_EQ(running[1].pid, live.pid());
    EXPECT_EQ(running[1].process_name, QStringLiteral("Ableton Live 12 Suite.exe"));
    EXPECT_EQ(running[1].window_handle, live.hwnd());
    EXPECT_TRUE(pump_until(
        [&] {
            return lines.contains(u8("event|Đã phát hiện FL Studio: Song.flp* - FL Studio")) &&
                   lines.contains(
                       u8("event|Đã phát hiện Ableton Live: Set* - Ableton Live 12 Suite"));
        },
        5.0))
        << dump();
}

TEST_F(Win32EngineTest, TheOpenProjectIsFoundInTheDawsHandleTable) {
    // Outside the store and every watched folder: only the DAW's open handle
    // can lead to it.
    const fs::path project = make_project(tmp / "Elsewhere" / "Song.flp");
    start_fl_studio(project, {L"--hold-open"});
    start_engine();
    ASSERT_TRUE(
        pump_until([&] { return engine->current_project(QStringLiteral("fl_studio")); }, 10.0))
        << dump();
    EXPECT_TRUE(fs::equivalent(*engine->current_project(QStringLiteral("fl_studio")), project));
    EXPECT_TRUE(engine->is_project_open(project));
}

TEST_F(Win32EngineTest, VoroNowSavesThroughTheDawAndKeepsASettledCopyWithItsSidecar) {
    config.watched_roots = {to_qstring(music())};
    const fs::path project = make_project(music() / "Song.flp");
    FakeDaw& fl = start_fl_studio(project, {L"--hold-open"});
    start_engine();
    ASSERT_TRUE(
        pump_until([&] { return engine->current_project(QStringLiteral("fl_studio")); }, 10.0))
        << dump();

    engine->voro_now();
    const QString key = QStringLiteral("fl_studio");
    ASSERT_TRUE(pump_until([&] { return shown(key) == u8("Đã bảo vệ"); }, 30.0)) << dump();
    EXPECT_EQ(testing::read_file(project), "saved 1\n");  // the DAW's own save, once
    EXPECT_EQ(api.window_text(fl.hwnd()), QStringLiteral("Song.flp - FL Studio"));
    EXPECT_TRUE(lines.contains(u8("fl_studio|Đang lưu|Lưu thủ công"))) << dump();
    // The event follows the status from the save worker: it may still be on
    // its way to this thread.
    EXPECT_TRUE(pump_until(
        [&] {
            return has_line_starting(u8("event|FL Studio: file project đã được ghi thành công — "));
        },
        5.0))
        << dump();

    // The copy is taken only once the written file held still for a second:
    // "Đã bảo vệ" comes at least that long after the DAW's write.
    const double file_age = std::chrono::duration<double>(fs::file_time_type::clock::now() -
                                                          fs::last_write_time(project))
                                .count();
    EXPECT_GE(file_age - seconds_since(status_times[key + u8("|Đã bảo vệ")]), 0.9);

    const std::vector<fs::path> copies = backup::list_backups(store());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(test::read_file(copies[0]), "saved 1\n");
    const Json sidecar = backup::read_backup_metadata(copies[0]);
    ASSERT_TRUE(sidecar.contains("source")) << sidecar.dump();
    EXPECT_TRUE(fs::equivalent(
        fs::path(from_utf8(sidecar["source"].get<std::string>()).toStdWString()), project));
    ASSERT_TRUE(sidecar.contains("sha256")) << sidecar.dump();
    EXPECT_EQ(sidecar["sha256"].get<std::string>(), to_utf8(backup::sha256(copies[0])));
    {
        std::lock_guard lock(engine->engine_mutex());
        EXPECT_TRUE(state.last_voro_by_daw.get(key).has_value());
    }
    EXPECT_TRUE(strays_in_store().empty());
}

TEST_F(Win32EngineTest, ANeverSavedTitleLeadsToTheUntitledPrompt) {
    FakeDaw& fl =
        start_fl_studio(tmp / "unused.flp", {L"--untitled"}, QStringLiteral("FL Studio 21"));
    start_engine();
    ASSERT_TRUE(pump_until([&] { return engine->has_running_daws(); }, 10.0)) << dump();
    engine->voro_now();
    ASSERT_TRUE(pump_until([&] { return !prompted.isEmpty(); }, 5.0)) << dump();
    EXPECT_EQ(prompted.size(), 1);
    EXPECT_EQ(prompted[0].pid, fl.pid());
    EXPECT_EQ(prompted[0].window_title, QStringLiteral("FL Studio 21"));
    EXPECT_TRUE(lines.contains(u8("fl_studio|Chờ lựa chọn|Project mới chưa được lưu"))) << dump();
    EXPECT_TRUE(backup::list_backups(store()).empty());  // nothing saved without an answer
}

TEST_F(Win32EngineTest, AHungDawEndsUnsavedWithinItsBound) {
    config.watched_roots = {to_qstring(music())};
    const fs::path project = make_project(music() / "Song.flp");
    start_fl_studio(project, {L"--hung"});
    start_engine();
    const QString key = QStringLiteral("fl_studio");
    ASSERT_TRUE(pump_until([&] { return engine->current_project(key); }, 10.0)) << dump();

    // The file check before the command, the application command's time-out,
    // the menu strategies and the wait for a write that never comes.
    const double bound = 2.0 + APPCOMMAND_TIMEOUT_MS / 1000.0 + 2 * UIA_MENU_OPEN_SECONDS +
                         DEFAULT_VERIFY_TIMEOUT_SECONDS + 3.0;
    const auto started = std::chrono::steady_clock::now();
    engine->voro_now();
    ASSERT_TRUE(pump_until([&] { return shown(key) == u8("Chưa thể lưu"); }, bound + 10.0))
        << dump();
    const double took = seconds_since(started);
    std::printf("hung DAW: \"Chưa thể lưu\" after %.2f s (bound %.1f s)\n", took, bound);
    EXPECT_LE(took, bound);
    EXPECT_TRUE(pump_until([&] { return engine->jobs_in_flight() == 0; }, 5.0));
    EXPECT_EQ(testing::read_file(project), "unsaved work\n");
    EXPECT_TRUE(pump_until(
        [&] { return has_line_starting(u8("notify|Chưa thể lưu project|FL Studio: ")); }, 5.0))
        << dump();
    EXPECT_TRUE(backup::list_backups(store()).empty());
}

TEST_F(Win32EngineTest, ADawThatQuitsDuringTheSaveEndsClosedWithoutAHalfCopy) {
    config.watched_roots = {to_qstring(music())};
    const fs::path project = make_project(music() / "Song.flp");
    FakeDaw& fl = start_fl_studio(project, {L"--hold-open"});
    start_engine();
    const QString key = QStringLiteral("fl_studio");
    ASSERT_TRUE(pump_until([&] { return engine->current_project(key); }, 10.0)) << dump();

    engine->voro_now();
    // The DAW ends the moment its save is on disk: the engine is then
    // somewhere between its command and the copy.
    ASSERT_TRUE(testing::eventually([&] { return testing::read_file(project) == "saved 1\n"; }))
        << dump();
    fl.stop();
    ASSERT_TRUE(pump_until(
        [&] { return shown(key) == u8("Đã đóng") && engine->jobs_in_flight() == 0; }, 30.0))
        << dump();
    // An outcome still on its way must not turn the card back.
    pump_until([] { return false; }, 0.5);
    EXPECT_EQ(shown(key), u8("Đã đóng")) << dump();
    EXPECT_FALSE(engine->has_running_daws());
    EXPECT_TRUE(lines.contains(u8("fl_studio|Đã đóng|DAW đã đóng"))) << dump();
    // Depending on how far the job had come, it saved and its outcome
    // arrived after the close, too late for the card, or it found the DAW
    // gone and said nothing: never a failure blamed on the DAW, and whatever
    // it copied is whole.
    const auto closed = lines.indexOf(u8("fl_studio|Đã đóng|DAW đã đóng"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(u8("event|FL Studio: "))) {
            EXPECT_GT(i, closed) << dump();
        }
    }
    for (const QString& line : lines) {
        EXPECT_FALSE(line.startsWith(u8("notify|Chưa thể lưu project"))) << dump();
    }
    for (const fs::path& copy : backup::list_backups(store())) {
        EXPECT_EQ(test::read_file(copy), "saved 1\n") << copy.string();
        EXPECT_EQ(backup::read_backup_metadata(copy)["sha256"].get<std::string>(),
                  to_utf8(backup::sha256(copy)));
    }
    EXPECT_TRUE(strays_in_store().empty());
}

}  // namespace
}  // namespace nolu::win
