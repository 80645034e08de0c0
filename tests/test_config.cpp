// The settings and state files: exact bytes, tolerant loading, the earlier
// product's folders, and writes that never leave a half file.
#include <gtest/gtest.h>

#include <thread>

#include "config.h"
#include "constants.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "text_util.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Golden files live under NOLU_TEST_DATA/golden and are compared byte for byte.
std::string golden(const char* name) {
    return read_file(fs::path(NOLU_TEST_DATA) / "golden" / name);
}

// Member order matters: tmp is built before data_root, which uses its path, and destroyed after
// it, so the environment is restored before the folder goes.
class ConfigFiles : public ::testing::Test {
  protected:
    test::TempDir tmp;
    test::ScopedDataRoot data_root{tmp.path()};
};

TEST_F(ConfigFiles, ConfigFileIsByteExact) {
    AppConfig c;
    // Vietnamese letters in the path check that the file is written as UTF-8 exactly as in the
    // golden file.
    c.autosave_root = QStringLiteral("D:\\Nhạc\\Dự án của tôi");
    c.interval_minutes = 5;
    c.keep_versions = 12;
    c.protect_ableton_live = false;
    c.untitled_prompt_delay_seconds = 6;
    c.unknown_project_timeout_seconds = 45;
    c.theme = "dark";
    c.notification_mode = "errors";
    c.first_run_complete = true;
    voro_config(c);
    // The written bytes must match the golden file, and loading them must give back an equal
    // struct.
    EXPECT_EQ(read_file(config_path()), golden("config.json"));
    EXPECT_EQ(load_config(), c);
}

TEST_F(ConfigFiles, StateFileIsByteExact) {
    RuntimeState s;
    // Fractional timestamps check the number text that JsonText below pins down.
    s.last_voro_by_daw.set("fl_studio", 1741944605.123456);
    s.last_voro_by_daw.set("ableton_live", 1741944000.5);
    s.last_project_by_daw.set("fl_studio", QStringLiteral("D:\\Nhạc\\Bài hát\\Mùa hè.flp"));
    s.last_backup_by_daw.set(
        "fl_studio", QStringLiteral("D:\\Nhạc\\Zude Voro Backup\\FL Studio\\Mùa hè_0A1B2C3D4E\\Mùa "
                                    "hè_20250314_093005.flp"));
    s.possible_crash_by_daw.set("fl_studio", false);
    s.possible_crash_by_daw.set("ableton_live", true);
    s.completed_projects.set(
        QStringLiteral("D:\\Nhạc\\Bài hát\\Xong rồi.als"),
        {"2025-03-14T09:30:05",
         QStringLiteral("D:\\Nhạc\\Zude Voro Backup\\Ableton Live\\Xong rồi_FINAL.als"), 3});
    s.project_last_seen.set(QStringLiteral("D:\\Nhạc\\Bài hát\\Mùa hè.flp"), 1741944605.25);
    s.project_last_seen.set(QStringLiteral("D:\\Nhạc\\Bài hát\\Xong rồi.als"), 1700000000.0);
    voro_state(s);
    EXPECT_EQ(read_file(state_path()), golden("state.json"));
    EXPECT_EQ(load_state(), s);
}

TEST_F(ConfigFiles, DamagedFilesLoadAsDefaultsAndStayUntouched) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The binary case uses the length constructor so the leading zero byte is kept; built from a
    // plain char pointer it would stop there and become empty.
    const Case cases[] = {
        {"empty", ""},
        {"empty object", "{}"},
        {"invalid json", "{\"keep_versions\": 5,"},
        {"invalid utf-8", "{\"autosave_root\": \"D:\\\\M\xff\xfe\"}"},
        {"top-level list", "[1, 2, 3]"},
        {"top-level text", "\"hello\""},
        {"wrong types", R"({"autosave_root": null, "interval_minutes": "abc", "keep_versions": [],
                           "protect_fl_studio": "yes", "watched_roots": {}, "theme": 5,
                           "max_backup_gb": null, "notification_mode": false})"},
        {"binary", std::string("\x00\x01\x02\x03", 4)},
    };
    for (const auto& c : cases) {
        write_file(config_path(), c.bytes);
        write_file(state_path(), c.bytes);
        EXPECT_EQ(load_config(), AppConfig{}) << c.name;
        EXPECT_EQ(load_state(), RuntimeState{}) << c.name;
        // Loading never rewrites a damaged file: its bytes must stay exactly as written.
        EXPECT_EQ(read_file(config_path()), c.bytes) << c.name << ": damaged file rewritten";
        EXPECT_EQ(read_file(state_path()), c.bytes) << c.name;
    }
}

TEST_F(ConfigFiles, ANumberBeyondADoubleResetsOnlyItsOwnField) {
    // The parser refuses a whole text for one such number; it used to cost
    // every setting and bring the first-run dialog back.
    write_file(config_path(), R"({"autosave_root": "D:\\Nhạc", "interval_minutes": 7,
        "keep_versions": 1e400, "max_backup_gb": -1E+400, "watched_roots": ["D:\\A", 1e400],
        "protect_fl_studio": 1e999, "protect_ableton_live": false, "first_run_complete": true})");
    write_file(state_path(), R"({"last_voro_by_daw": {"fl_studio": 1e400, "ableton_live": 2.5},
        "project_last_seen": {"D:\\a.flp": 1e400, "D:\\b.flp": 1700000000.5}})");
    // Fields left at their defaults here are the ones whose out-of-range numbers must load as
    // defaults; the 1e400 list element is dropped, leaving only D:\A.
    AppConfig expected;
    expected.autosave_root = QStringLiteral("D:\\Nhạc");
    expected.interval_minutes = 7;
    expected.watched_roots = {QStringLiteral("D:\\A")};
    expected.protect_ableton_live = false;
    expected.first_run_complete = true;
    EXPECT_EQ(load_config(), expected);
    const RuntimeState state = load_state();
    EXPECT_EQ(state.last_voro_by_daw.get("fl_studio"), std::nullopt);
    EXPECT_EQ(state.last_voro_by_daw.get("ableton_live"), 2.5);
    EXPECT_EQ(state.project_last_seen.get("D:\\a.flp"), std::nullopt);
    EXPECT_EQ(state.project_last_seen.get("D:\\b.flp"), 1700000000.5);
}

TEST_F(ConfigFiles, MissingFilesGiveDefaultsAndWriteNothing) {
    EXPECT_EQ(load_config(), AppConfig{});
    EXPECT_EQ(load_state(), RuntimeState{});
    // Loading creates the data folder even though it writes no file.
    EXPECT_TRUE(fs::is_directory(appdata_root()));
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(ConfigFiles, LegacySettingsAreTakenAndWrittenAtOnce) {
    const auto legacy = legacy_appdata_roots();
    ASSERT_EQ(legacy.size(), 2u);
    EXPECT_EQ(legacy[0], appdata_base() / "NOLU Velmar");
    EXPECT_EQ(legacy[1], home_folder() / ".nolu_velmar" / "NOLU Velmar");

    // Only the second legacy folder has a config here, so it is the source.
    write_file(legacy[1] / "config.json", R"({"keep_versions": 7})");
    EXPECT_EQ(load_config().keep_versions, 7) << "second legacy folder used when alone";
    // The load above wrote the current file; removing it sends the next load back to the legacy
    // folders.
    fs::remove(config_path());

    write_file(
        legacy[0] / "config.json",
        R"({"keep_versions": 9, "autosave_root": "C:\\NOLU Velmar Projects", "first_run_complete": true})");
    const AppConfig c = load_config();
    EXPECT_EQ(c.keep_versions, 9) << "first legacy folder wins";
    ASSERT_TRUE(fs::exists(config_path()));
    const AppConfig written = AppConfig::from_dict(read_json_object(config_path()));
    EXPECT_EQ(written, c);
    // The migrated file keeps keep_versions but not the legacy autosave_root, and
    // first_run_complete is written false although the legacy file said true.
    EXPECT_TRUE(written.autosave_root.isEmpty()) << "old default folder cleared in the file";
    EXPECT_FALSE(read_json_object(config_path())["first_run_complete"].get<bool>());

    // A legacy folder holding {} does not count; the current file wins once present.
    write_file(config_path(), R"({"keep_versions": 4})");
    EXPECT_EQ(load_config().keep_versions, 4);
}

TEST_F(ConfigFiles, LegacyStateIsReadButNotWritten) {
    // The first legacy folder holds only {}, so the second one's value is the one read.
    write_file(legacy_appdata_roots()[0] / "state.json", "{}");
    write_file(legacy_appdata_roots()[1] / "state.json",
               R"({"project_last_seen": {"D:\\a.flp": 5}})");
    const RuntimeState s = load_state();
    EXPECT_EQ(s.project_last_seen.get("D:\\a.flp"), 5.0);
    // State taken from a legacy folder is not copied into the current file.
    EXPECT_FALSE(fs::exists(state_path()));
}

TEST_F(ConfigFiles, FailedWritesKeepThePreviousFileAndReportTheError) {
    AppConfig before;
    before.keep_versions = 11;
    voro_config(before);
    const std::string previous = read_file(config_path());
    AppConfig after;
    after.keep_versions = 22;

    // The temporary file cannot be created.
    fs::path tmp_file = config_path();
    // += appends to the file name, so a path ending in config.json becomes config.json.tmp.
    tmp_file += ".tmp";
    // A folder with a child at the temporary path makes creating that file fail.
    fs::create_directories(tmp_file / "blocker");
    EXPECT_THROW(voro_config(after), std::runtime_error);
    EXPECT_EQ(read_file(config_path()), previous);
    fs::remove_all(tmp_file);

    // The final rename cannot replace the target (a non-empty folder here);
    // the temporary file is cleaned up.
    const fs::path state = state_path();
    // The state path is itself a non-empty folder, so the final rename cannot replace it.
    fs::create_directories(state / "blocker");
    EXPECT_THROW(voro_state(RuntimeState{}), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(state / "blocker"));
    fs::path state_tmp = state;
    state_tmp += ".tmp";
    EXPECT_FALSE(fs::exists(state_tmp));

    // The folder cannot be created at all (a file stands where it should be).
    test::ScopedDataRoot elsewhere(tmp.path() / "elsewhere");
    // A file where the data folder belongs makes creating the folder fail.
    write_file(appdata_root(), "not a folder");
    EXPECT_THROW(voro_config(after), std::runtime_error);
}

TEST_F(ConfigFiles, AFullDiskKeepsThePreviousSettings) {
    // A 256 KiB volume is small enough to fill quickly.
    test::TmpfsMount volume(tmp / "volume", 256 * 1024);
    if (!volume.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.error();
    test::ScopedDataRoot on_volume(volume.path());
    AppConfig before;
    before.keep_versions = 7;
    voro_config(before);
    const std::string previous = read_file(config_path());

    // With leave_bytes 0 the filler writes until the volume reports it is full.
    test::fill_volume(volume.path());
    AppConfig after;
    // Four hundred long paths make the new file clearly larger than the old one.
    for (int i = 0; i < 400; ++i) after.watched_roots.append(QString("/nhạc/dự án %1").arg(i));
    EXPECT_THROW(voro_config(after), std::runtime_error);
    EXPECT_EQ(read_file(config_path()), previous);
    fs::path tmp_file = config_path();
    tmp_file += ".tmp";
    EXPECT_FALSE(fs::exists(tmp_file)) << "no half-written temporary file is left";
    // The previous file still loads, so a failed write costs no setting.
    EXPECT_EQ(load_config().keep_versions, 7);
}

TEST_F(ConfigFiles, LeftoverTemporaryFileIsReplaced) {
    fs::path tmp = config_path();
    tmp += ".tmp";
    // Stands for a temporary file left behind by an interrupted write.
    write_file(tmp, "garbage from a crash");
    AppConfig c;
    c.keep_versions = 3;
    voro_config(c);
    EXPECT_EQ(load_config().keep_versions, 3);
    // The write reuses the temporary path and renames it away.
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(ConfigFiles, ConcurrentWritersNeverShareTheTemporaryFile) {
    std::vector<std::thread> threads;
    // Four threads write 25 times each; every state holds a single key whose value is the loop
    // index.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                RuntimeState s;
                s.project_last_seen.set(QString("p%1").arg(t), i);
                voro_state(s);
            }
        });
    }
    for (auto& th : threads) th.join();
    const Json data = read_json_object(state_path());
    // One entry means the final file is one writer's whole text, never a mix.
    ASSERT_EQ(data["project_last_seen"].size(), 1u);
    // Every thread ends on i = 24, so whichever write lands last gives 24.
    EXPECT_EQ(data["project_last_seen"].begin().value(), 24.0);
}

}  // namespace
}  // namespace nolu

namespace nolu {
namespace {

TEST(JsonText, NumbersAndEscapesMatchTheFileFormat) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers get ".0", exponent form starts below 0.0001 and from 1e16, so 1e15 prints in
    // full but 1e16 as 1e+16; 17 significant digits at most.
    const Case cases[] = {
        {1700000000.0, "1700000000.0"},
        {1741944605.123456, "1741944605.123456"},
        {0.1, "0.1"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {1.0 / 3.0, "0.3333333333333333"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dump_json_text(Json(c.value)), c.text) << c.text;
        // Each text must also parse back to exactly the same double.
        EXPECT_EQ(Json::parse(dump_json_text(Json(c.value))).get<double>(), c.value);
    }
    Json obj = Json::object();
    obj["k"] = std::string("a\"b\\c\n\x01 Ước");
    obj["list"] = Json::array({1, true, nullptr});
    obj["empty"] = Json::object();
    // The expected text uses CRLF line ends and two-space indents, and an empty object stays {} on
    // one line.
    EXPECT_EQ(
        dump_json_text(obj),
        "{\r\n  \"k\": \"a\\\"b\\\\c\\n\\u0001 Ước\",\r\n  \"list\": [\r\n    1,\r\n    true,\r\n"
        "    null\r\n  ],\r\n  \"empty\": {}\r\n}");
}

}  // namespace
}  // namespace nolu
