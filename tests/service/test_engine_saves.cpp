// The save worker on one DAW: a file still being written before the save,
// one that never settles after it, a DAW that cannot be driven, the failure
// memory, "nothing changed", backups off, no usable folder, "Lưu ngay".

#include "backup/backup.h"
#include "engine_fixture.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;

const QString FL = QStringLiteral("fl_studio");
const QString REASON = QStringLiteral("Lưu lần cuối trước khi đánh dấu hoàn thành");

class Saves : public EngineTest {
  protected:
    fs::path song;
    SimDaw fl;

    // FL Studio with a known project, its first periodic save 1 s away.
    void start_fl(DawSetup setup = {}) {
        song = make_project(dir.path() / "Music" / "Song.flp");
        setup.project = song;
        fl = desktop.add_fl_studio(setup);
        start();
        run_for(29.0);
    }

    // Rewrites the file every `every` seconds for `span` seconds from now,
    // the way a DAW streams a large project to disk.
    void keep_writing(const fs::path& path, double every, double span) {
        const int rounds = static_cast<int>(span / every);
        for (int i = 1; i <= rounds; ++i) {
            clock.at(every * i, [this, path, i] {
                write_file(path, "streaming " + std::to_string(i) + "\n");
                set_mtime(path, clock.wall());
            });
        }
    }

    QString path() const { return to_qstring(song); }
};

TEST_F(Saves, AFileStillBeingWrittenGetsNoSaveCommand) {
    config.retry_seconds = 7;
    start_fl({.dirty = true});
    keep_writing(song, 0.3, 4.0);
    desktop.clear_actions();
    rec->clear();
    const double t0 = clock.monotonic();

    EXPECT_FALSE(engine->voro_project_sync(FL, REASON));
    EXPECT_TRUE(desktop.nothing_sent());
    EXPECT_EQ(rec->lines, QStringList{status_line(FL, "Đang chờ",
                                                  u8("Project đang được DAW ghi xuống ổ đĩa — chưa "
                                                     "gửi thêm lệnh Voro"))});
    EXPECT_NEAR(clock.monotonic() - t0, 2.0, 0.11);
    EXPECT_NEAR(engine->next_due(FL).value_or(0), clock.monotonic() + 7.0, 1e-6);
    EXPECT_TRUE(engine->busy_keys().empty());
}

TEST_F(Saves, AFileThatNeverSettlesAfterTheSaveIsNotBackedUp) {
    start_fl({.dirty = true});
    // The DAW writes 0.5 s after the command, then keeps streaming.
    clock.at(1.2, [this] { keep_writing(song, 0.3, 30.0); });
    rec->clear();

    EXPECT_FALSE(engine->voro_project_sync(FL, REASON));
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    EXPECT_TRUE(
        in_order(rec->lines,
                 {status_line(FL, "Đang chờ",
                              u8("Project vẫn đang được ghi xuống ổ đĩa — chưa tạo bản sao và "
                                 "chưa báo lưu thành công")),
                  u8("event|FL Studio: file Song.flp chưa ổn định; sẽ kiểm tra lại ở lần sau.")}))
        << rec->dump();
    EXPECT_TRUE(backup::list_backups(root()).empty());
    // The path was recorded before the wait and reached state.json.
    EXPECT_EQ(load_state().last_project_by_daw.get(FL), path());
    EXPECT_FALSE(load_state().last_voro_by_daw.contains(FL));
}

TEST_F(Saves, ADawThatCannotBeDrivenIsRetriedAfter120Seconds) {
    start_fl({.messages = MessageMode::rejecting, .win32_menu = false, .uia_menu = false});
    const QString message =
        u8("Chưa thể tự động lưu với phiên bản DAW hiện tại. Tool không can "
           "thiệp bàn phím và sẽ thử lại sau.");
    ASSERT_TRUE(run_until([&] { return rec->has(status_line(FL, "Chưa thể lưu", message)); }, 30.0))
        << rec->dump();
    finish_jobs();
    const auto done = rec->stamped_with(u8("Chưa thể lưu"));
    ASSERT_FALSE(done.empty());
    const double failed_at = done.front().at_ns / 1e9;
    EXPECT_NEAR(engine->next_due(FL).value_or(0), failed_at + 120.0, 1e-6);
    EXPECT_TRUE(in_order(rec->lines, {u8("event|FL Studio: ") + message,
                                      u8("notify|Chưa thể lưu project|FL Studio: ") + message}));
}

// A failure that keeps coming is reported once per 300 s, counted from the
// last report (not from the last failure, or it would never come again);
// "Lưu ngay" reports every time.
TEST_F(Saves, APersistentFailureIsReportedEvery300SecondsAndEveryTimeForLuuNgay) {
    start_fl({.dirty = true, .on_save = SaveReaction::nothing});
    const QString message =
        u8("Đã gửi yêu cầu lưu nhưng chưa xác nhận được file project đã được "
           "ghi. Tool sẽ không báo lưu thành công.");
    const QString event = u8("event|FL Studio: ") + message;
    const QString notify = u8("notify|Chưa thể lưu project|FL Studio: ") + message;
    const QString status = status_line(FL, "Chưa thể lưu", message);

    run_for(250.0);
    EXPECT_GE(rec->count(status), 5) << rec->dump();
    EXPECT_EQ(rec->count(event), 1);
    EXPECT_EQ(rec->count(notify), 1);

    // Twenty minutes of the same failure every 15 to 30 s.
    run_for(1200.0);
    EXPECT_GE(rec->count(event), 4);
    EXPECT_LE(rec->count(event), 6);
    EXPECT_EQ(rec->count(notify), rec->count(event));

    engine->set_daw_paused(FL, true);
    finish_jobs();
    rec->clear();
    for (int i = 0; i < 2; ++i) {
        engine->voro_now();
        finish_jobs();
    }
    EXPECT_EQ(rec->count(status_line(FL, "Đang lưu", u8("Lưu thủ công"))), 2);
    EXPECT_EQ(rec->count(event), 2);
}

TEST_F(Saves, NothingToSaveReportsNoChangeAndMakesNoDuplicateCopy) {
    start_fl({.on_save = SaveReaction::nothing});
    state.last_voro_by_daw.set(FL, 5.0);

    ASSERT_TRUE(engine->voro_project_sync(FL, REASON));
    ASSERT_TRUE(engine->voro_project_sync(FL, REASON));
    EXPECT_TRUE(in_order(
        rec->lines, {status_line(FL, "Không có thay đổi", path() + u8(" · Đã tạo bản sao bảo vệ")),
                     u8("event|FL Studio: không phát hiện thay đổi cần lưu — Song.flp"),
                     status_line(FL, "Không có thay đổi",
                                 path() + u8(" · Không thay đổi nên không tạo bản trùng"))}))
        << rec->dump();
    EXPECT_EQ(backup::list_backups(root()).size(), 1u);
    EXPECT_EQ(state.last_voro_by_daw.get(FL), 5.0);
    EXPECT_TRUE(rec->starting_with(u8("notify|")).isEmpty());
}

TEST_F(Saves, WithBackupsOffTheDetailIsTheBarePath) {
    config.version_backup = false;
    start_fl({.dirty = true});
    ASSERT_TRUE(engine->voro_project_sync(FL, REASON));
    EXPECT_TRUE(rec->has(status_line(FL, "Đã bảo vệ", path())));
    EXPECT_FALSE(fs::exists(root() / "Zude Voro Backup"));
    EXPECT_TRUE(state.last_voro_by_daw.contains(FL));
}

TEST_F(Saves, WithoutAUsableFolderNothingIsSentAndTheWarningComesOncePer20Seconds) {
    config.autosave_root.clear();
    start_fl({.dirty = true});
    desktop.clear_actions();
    rec->clear();
    engine->voro_now();
    finish_jobs();
    run_for(5.0);
    engine->voro_now();
    finish_jobs();

    const QString warning = u8("Chưa chọn thư mục lưu project và các bản sao.");
    EXPECT_EQ(rec->count(u8("event|") + warning), 1);
    EXPECT_EQ(rec->count(u8("folder|") + warning), 1);
    // Both "Lưu ngay" and the periodic save due in between.
    EXPECT_EQ(rec->count(status_line(FL, "Chưa bảo vệ",
                                     u8("Chưa chọn hoặc không truy cập được thư mục lưu"))),
              3);
    EXPECT_TRUE(desktop.nothing_sent());

    run_for(20.0);
    engine->voro_now();
    finish_jobs();
    EXPECT_EQ(rec->count(u8("folder|") + warning), 2);
}

// Large old copies as sparse files: the store counts their sizes, the disk
// holds nothing.
fs::path sparse_copy(const fs::path& folder, const std::string& name, std::uint64_t gib,
                     double wall) {
    const fs::path copy = folder / name;
    write_file(copy, "");
    fs::resize_file(copy, gib << 30);
    set_file_wall_time(copy, wall);
    backup::write_backup_metadata(copy, Json::object());
    return copy;
}

TEST_F(Saves, TrimmingToTheSizeLimitIsReported) {
    start_fl({.dirty = true});
    const fs::path old = root() / "Zude Voro Backup" / "FL Studio" / "Old" / "0000000000";
    for (int i = 0; i < 4; ++i)
        sparse_copy(old, "Old_" + std::to_string(i) + ".flp", 10, clock.wall() - 1000 + i);
    rec->clear();
    ASSERT_TRUE(engine->voro_project_sync(FL, REASON));
    EXPECT_TRUE(in_order(rec->lines,
                         {u8("event|Đã dọn 3 bản sao cũ để giữ giới hạn 20 GB."),
                          status_line(FL, "Đã bảo vệ", path() + u8(" · Đã tạo bản sao bảo vệ"))}))
        << rec->dump();
    EXPECT_TRUE(fs::exists(old / "Old_3.flp"));
    EXPECT_FALSE(fs::exists(old / "Old_0.flp"));
}

TEST_F(Saves, AStoreOverTheLimitBecauseOfProtectedCopiesIsReported) {
    config.max_backup_gb = 1;
    start_fl({.dirty = true});
    const fs::path old = root() / "Zude Voro Backup" / "FL Studio" / "Old" / "0000000000";
    sparse_copy(old, "Old_final_20250101.flp", 2, clock.wall() - 1000);
    rec->clear();
    ASSERT_TRUE(engine->voro_project_sync(FL, REASON));
    EXPECT_TRUE(in_order(
        rec->lines,
        {u8("event|Dung lượng backup vẫn vượt giới hạn vì bản FINAL, bản ghim hoặc bản an toàn "
            "không bị tự xóa."),
         u8("notify|Backup vượt giới hạn|Hãy mở mục Sao lưu để dọn hoặc tăng giới hạn dung "
            "lượng."),
         status_line(FL, "Đã bảo vệ",
                     path() + u8(" · Đã tạo bản sao bảo vệ · Backup vượt giới hạn vì các bản quan "
                                 "trọng đang được giữ"))}))
        << rec->dump();
    // The copy this save made is never the one trimmed away.
    EXPECT_EQ(backup::list_project_backups(root(), song).size(), 1u);
}

TEST_F(Saves, LuuNgayWithNoDawSaysSo) {
    start();
    engine->voro_now();
    EXPECT_EQ(rec->lines.last(), u8("event|Chưa phát hiện FL Studio hoặc Ableton Live đang chạy."));
}

TEST_F(Saves, LuuNgayWithoutALocatedProjectSaysSoAndSendsNothing) {
    desktop.add_fl_studio({.title = u8("Mystery.flp - FL Studio 21")});
    start();
    desktop.clear_actions();
    engine->voro_now();
    EXPECT_EQ(rec->lines.last(),
              status_line(FL, "Chưa tìm thấy project",
                          u8("Chưa xác định được đường dẫn file project hiện tại")));
    EXPECT_TRUE(desktop.nothing_sent());
}

TEST_F(Saves, ASynchronousSaveWaitsForTheRunningJobThenSavesItself) {
    start_fl({.dirty = true});
    engine->voro_now();  // handed to the pool, not run yet
    EXPECT_EQ(engine->busy_keys(), std::set<QString>{FL});
    // The user's last change may have come after the running job's command:
    // the synchronous save follows it rather than being dropped.
    EXPECT_TRUE(engine->voro_project_sync(FL, REASON));
    EXPECT_EQ(desktop.save_count(fl.hwnd), 2);
    finish_jobs();
    EXPECT_TRUE(engine->busy_keys().empty());
    const auto sends = desktop.actions(Action::Kind::send, true);
    ASSERT_GE(sends.size(), 2u);
    EXPECT_LT(sends[0].at, sends.back().at);
}

TEST_F(Saves, AProjectSwitchedDuringTheSaveIsNotBackedUp) {
    start_fl({.dirty = true});
    // The user opens another project while the save runs.
    clock.at(1.0, [this] { desktop.set_title(fl.hwnd, u8("Other.flp - FL Studio 21")); });
    engine->voro_now();
    run_for(8.0);  // a detection sees the new title while the save verifies
    finish_jobs();
    EXPECT_TRUE(
        rec->has(u8("event|FL Studio: project đã thay đổi trong lúc lưu; không sao lưu "
                    "nhầm file Song.flp.")))
        << rec->dump();
    EXPECT_TRUE(backup::list_backups(root()).empty());
}

}  // namespace
}  // namespace nolu::test
