// Loading rules of the settings record and the state record.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "constants.h"
#include "logging_setup.h"
#include "models.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu {
namespace {

Json parse(const char* text) {
    return Json::parse(text);
}

// from_dict treats a value that is not an object, an array here, like an empty one and returns all
// defaults.
TEST(AppConfig, EmptyMapGivesDefaults) {
    EXPECT_EQ(AppConfig::from_dict(Json::object()), AppConfig{});
    EXPECT_EQ(AppConfig::from_dict(Json::array()), AppConfig{});
}

// to_dict writes keys in field declaration order, not sorted, and the Json type keeps that
// insertion order, so walking the object yields exactly this list.
TEST(AppConfig, DefaultsWrittenInFieldOrder) {
    const Json d = AppConfig{}.to_dict();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected{"autosave_root",
                                            "interval_minutes",
                                            "keep_versions",
                                            "protect_fl_studio",
                                            "protect_ableton_live",
                                            "prompt_untitled_on_open",
                                            "untitled_prompt_delay_seconds",
                                            "unknown_project_timeout_seconds",
                                            "version_backup",
                                            "startup_with_windows",
                                            "start_minimized",
                                            "notifications",
                                            "emergency_on_battery",
                                            "watched_roots",
                                            "update_manifest_url",
                                            "check_updates",
                                            "theme",
                                            "max_backup_gb",
                                            "inactive_project_prompt_days",
                                            "notification_mode",
                                            "first_run_complete",
                                            "keyboard_idle_seconds",
                                            "retry_seconds",
                                            "zude_voro_untitled",
                                            "emergency_fallback"};
    EXPECT_EQ(keys, expected);
    // watched_roots is written as an array even when it is empty.
    EXPECT_EQ(d["interval_minutes"], 3);
    EXPECT_EQ(d["keep_versions"], 30);
    EXPECT_EQ(d["theme"], "system");
    EXPECT_EQ(d["max_backup_gb"], 20);
    EXPECT_TRUE(d["watched_roots"].is_array());
}

// name labels failures and, once its non-alphanumeric characters are replaced, becomes the test
// name; json is the text given to from_dict; check tests the loaded config, which it reads as c.
struct LoadCase {
    const char* name;
    const char* json;
    std::function<bool(const AppConfig&)> check;
};

class AppConfigLoading : public ::testing::TestWithParam<LoadCase> {};

// Where two keys carry one setting, the second wins: keyboard_idle_seconds over idle_seconds, and
// prompt_untitled_on_open over zude_voro_untitled. The latter is read only by truthiness (empty
// text false, a non-empty list true) and always loads as false itself. theme and notification_mode
// are trimmed and lowered, and unknown or empty values give "system" and "all". Two autosave_root
// cases are cleared with first_run_complete reset, while another folder keeps both.
TEST_P(AppConfigLoading, FollowsTheRule) {
    const auto& c = GetParam();
    const AppConfig config = AppConfig::from_dict(parse(c.json));
    EXPECT_TRUE(c.check(config)) << c.name << ": " << config.to_dict().dump();
}

// expr becomes the body of a capture-free lambda whose parameter is c. A comma at top level inside
// expr, as in a QStringList brace list, would split the macro arguments, which is why the watched
// roots case is wrapped in parentheses.
#define CASE(name, json, expr)                              \
    LoadCase {                                              \
        name, json, [](const AppConfig& c) { return expr; } \
    }

// untitled_prompt_delay_seconds: 2 to 10 stand, 1 rises to 2, 11 to 29 fall to 10, and 0,
// negatives, 30 and above, and non-numbers give the default 4. Text with blanks and a sign (" +7
// ") parses, and fractions are cut (6.9 gives 6). Other integers clamp: timeout 10 to 120, with
// true read as 1; max_backup_gb 1 to 10000, even from a huge digit string; days 1 to 3650.
// Wrong-typed values, decimal text for an integer and text for a bool keep their defaults.
INSTANTIATE_TEST_SUITE_P(
    Rules, AppConfigLoading,
    ::testing::Values(
        CASE("idle_seconds migrates", R"({"idle_seconds": 7})", c.keyboard_idle_seconds == 7),
        CASE("keyboard_idle_seconds wins", R"({"idle_seconds": 7, "keyboard_idle_seconds": 3})",
             c.keyboard_idle_seconds == 3),
        CASE("old untitled switch migrates", R"({"zude_voro_untitled": false})",
             !c.prompt_untitled_on_open && !c.zude_voro_untitled),
        CASE("old untitled switch: empty text is false", R"({"zude_voro_untitled": ""})",
             !c.prompt_untitled_on_open),
        CASE("old untitled switch: list is true", R"({"zude_voro_untitled": [1]})",
             c.prompt_untitled_on_open && !c.zude_voro_untitled),
        CASE("new untitled switch wins",
             R"({"zude_voro_untitled": false, "prompt_untitled_on_open": true})",
             c.prompt_untitled_on_open),
        CASE("zude_voro_untitled always false", R"({"zude_voro_untitled": true})",
             !c.zude_voro_untitled),
        CASE(
            "old default folder cleared",
            R"({"autosave_root": "D:\\Music\\nolu velmar PROJECTS\\2024", "first_run_complete": true})",
            c.autosave_root.isEmpty() && !c.first_run_complete),
        CASE("old product folder cleared",
             R"({"autosave_root": "E:\\NOLU Velmar", "first_run_complete": true})",
             c.autosave_root.isEmpty() && !c.first_run_complete),
        CASE("other folder kept", R"({"autosave_root": "D:\\Nhạc", "first_run_complete": true})",
             c.autosave_root == QStringLiteral("D:\\Nhạc") && c.first_run_complete),
        CASE("delay 0", R"({"untitled_prompt_delay_seconds": 0})",
             c.untitled_prompt_delay_seconds == 4),
        CASE("delay 1", R"({"untitled_prompt_delay_seconds": 1})",
             c.untitled_prompt_delay_seconds == 2),
        CASE("delay 2", R"({"untitled_prompt_delay_seconds": 2})",
             c.untitled_prompt_delay_seconds == 2),
        CASE("delay 10", R"({"untitled_prompt_delay_seconds": 10})",
             c.untitled_prompt_delay_seconds == 10),
        CASE("delay 11", R"({"untitled_prompt_delay_seconds": 11})",
             c.untitled_prompt_delay_seconds == 10),
        CASE("delay 25", R"({"untitled_prompt_delay_seconds": 25})",
             c.untitled_prompt_delay_seconds == 10),
        CASE("delay 29", R"({"untitled_prompt_delay_seconds": 29})",
             c.untitled_prompt_delay_seconds == 10),
        CASE("delay 30", R"({"untitled_prompt_delay_seconds": 30})",
             c.untitled_prompt_delay_seconds == 4),
        CASE("delay 35", R"({"untitled_prompt_delay_seconds": 35})",
             c.untitled_prompt_delay_seconds == 4),
        CASE("delay -3", R"({"untitled_prompt_delay_seconds": -3})",
             c.untitled_prompt_delay_seconds == 4),
        CASE("delay letters", R"({"untitled_prompt_delay_seconds": "abc"})",
             c.untitled_prompt_delay_seconds == 4),
        CASE("delay text number", R"({"untitled_prompt_delay_seconds": " +7 "})",
             c.untitled_prompt_delay_seconds == 7),
        CASE("delay fraction cut", R"({"untitled_prompt_delay_seconds": 6.9})",
             c.untitled_prompt_delay_seconds == 6),
        CASE("timeout 5", R"({"unknown_project_timeout_seconds": 5})",
             c.unknown_project_timeout_seconds == 10),
        CASE("timeout 500", R"({"unknown_project_timeout_seconds": 500})",
             c.unknown_project_timeout_seconds == 120),
        CASE("timeout null", R"({"unknown_project_timeout_seconds": null})",
             c.unknown_project_timeout_seconds == 30),
        CASE("timeout true is 1 -> 10", R"({"unknown_project_timeout_seconds": true})",
             c.unknown_project_timeout_seconds == 10),
        CASE("theme Dark padded", R"({"theme": "  Dark "})", c.theme == u"dark"),
        CASE("theme blue", R"({"theme": "blue"})", c.theme == u"system"),
        CASE("theme null", R"({"theme": null})", c.theme == u"system"),
        CASE("theme LIGHT", R"({"theme": "LIGHT"})", c.theme == u"light"),
        CASE("max gb 0", R"({"max_backup_gb": 0})", c.max_backup_gb == 1),
        CASE("max gb 20000", R"({"max_backup_gb": 20000})", c.max_backup_gb == 10000),
        CASE("max gb text decimal fails", R"({"max_backup_gb": "2.5"})", c.max_backup_gb == 20),
        CASE("max gb huge text", R"({"max_backup_gb": "99999999999999999999999"})",
             c.max_backup_gb == 10000),
        CASE("days 0", R"({"inactive_project_prompt_days": 0})",
             c.inactive_project_prompt_days == 1),
        CASE("days 9999", R"({"inactive_project_prompt_days": 9999})",
             c.inactive_project_prompt_days == 3650),
        CASE("days list", R"({"inactive_project_prompt_days": [3]})",
             c.inactive_project_prompt_days == 30),
        CASE("mode ERRORS", R"({"notification_mode": "ERRORS"})", c.notification_mode == u"errors"),
        CASE("mode empty", R"({"notification_mode": ""})", c.notification_mode == u"all"),
        CASE("mode loud", R"({"notification_mode": "loud"})", c.notification_mode == u"all"),
        CASE("mode none", R"({"notification_mode": " None"})", c.notification_mode == u"none"),
        CASE("root null", R"({"autosave_root": null})", c.autosave_root.isEmpty()),
        CASE("interval text", R"({"interval_minutes": "abc"})", c.interval_minutes == 3),
        CASE("interval text number", R"({"interval_minutes": "10"})", c.interval_minutes == 10),
        CASE("keep versions map", R"({"keep_versions": {}})", c.keep_versions == 30),
        CASE("bool as text keeps default", R"({"notifications": "no"})", c.notifications),
        CASE("watched roots not a list", R"({"watched_roots": "D:\\x"})",
             c.watched_roots.isEmpty()),
        CASE("watched roots skip non-text", R"({"watched_roots": ["D:\\a", 3, null, "E:\\b"]})",
             (c.watched_roots == QStringList{"D:\\a", "E:\\b"})),
        CASE("unknown keys ignored", R"({"colour": "red", "keep_versions": 9})",
             c.keep_versions == 9),
        CASE("carried fields kept", R"({"keyboard_idle_seconds": 9, "emergency_fallback": "x"})",
             c.keyboard_idle_seconds == 9 && c.emergency_fallback == u"x")),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in parameter names, so every
        // other character, blanks and arrows included, becomes '_'. The unsigned char cast keeps
        // isalnum defined for bytes above 127.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// root_path trims blanks at both ends, and a value that is empty after trimming counts as no root
// at all.
TEST(AppConfig, RootPathTrimsAndTreatsBlankAsAbsent) {
    AppConfig c;
    c.autosave_root = "   ";
    EXPECT_FALSE(c.root_path().has_value());
    c.autosave_root = " D:\\Music ";
    ASSERT_TRUE(c.root_path().has_value());
    EXPECT_EQ(to_qstring(*c.root_path()), QStringLiteral("D:\\Music"));
}

// Non-ASCII path text, the list, the theme and first_run_complete all survive to_dict then
// from_dict, because this root is not one of the folders that loading clears.
TEST(AppConfig, RoundTripsThroughItsDict) {
    AppConfig c;
    c.autosave_root = QStringLiteral("/nhạc/dự án");
    c.watched_roots = {"/a", "/b"};
    c.theme = "light";
    c.keep_versions = 5;
    c.first_run_complete = true;
    EXPECT_EQ(AppConfig::from_dict(c.to_dict()), c);
}

// Time maps take numbers or numeric text ("1700000000" gives 1700000000.0) and drop entries whose
// value is not a number, such as "bad" and "soon"; other entries of the same map are kept. A map
// field given a list, as completion_reminded_at is here, loads empty.
TEST(RuntimeState, LoadsMapsAndConvertsTimes) {
    const Json data = parse(R"({
        "last_voro_by_daw": {"fl_studio": 1700000000.5, "ableton_live": "bad"},
        "last_project_by_daw": {"fl_studio": "D:\\a.flp"},
        "possible_crash_by_daw": {"ableton_live": true},
        "completed_projects": {"D:\\x.als": {"completed_at": "2025-01-02T03:04:05",
                                             "final_backup": "D:\\b.als", "kept_recent": 3},
                               "D:\\bad.als": 7},
        "project_last_seen": {"D:\\a.flp": "1700000000", "D:\\b.flp": 12.25, "D:\\c.flp": "soon"},
        "completion_reminded_at": []
    })");
    const RuntimeState s = RuntimeState::from_dict(data);
    EXPECT_EQ(s.last_voro_by_daw.get("fl_studio"), 1700000000.5);
    EXPECT_FALSE(s.last_voro_by_daw.contains("ableton_live"));
    EXPECT_EQ(s.last_project_by_daw.get("fl_studio"), QStringLiteral("D:\\a.flp"));
    EXPECT_EQ(s.possible_crash_by_daw.get("ableton_live"), true);
    ASSERT_TRUE(s.completed_projects.contains("D:\\x.als"));
    EXPECT_EQ(s.completed_projects.find("D:\\x.als")->kept_recent, 3);
    // An entry of the wrong shape keeps its project completed (see below).
    EXPECT_TRUE(s.completed_projects.contains("D:\\bad.als"));
    EXPECT_EQ(s.project_last_seen.get("D:\\a.flp"), 1700000000.0);
    EXPECT_EQ(s.project_last_seen.get("D:\\b.flp"), 12.25);
    EXPECT_FALSE(s.project_last_seen.contains("D:\\c.flp"));
    EXPECT_TRUE(s.completion_reminded_at.empty());
}

// A completion is only ever removed by reopening the project: an entry that
// is not a record still marks its project, with empty details, and says so
// in the log.
TEST(RuntimeState, CompletedEntryOfTheWrongShapeStaysCompleted) {
    test::TempDir tmp;
    test::ScopedDataRoot root(tmp.path());
    // Logging is set up under this temporary root so the warnings from from_dict land in
    // log_path(), which is read before the handlers are removed again.
    app_logger().remove_handlers();
    setup_logging();
    const Json data = parse(R"({"completed_projects": {
        "D:\\number.flp": 7, "D:\\text.flp": "2025-01-02T03:04:05", "D:\\flag.flp": true,
        "D:\\null.flp": null, "D:\\list.flp": ["x"],
        "D:\\ok.flp": {"completed_at": "2025-01-02T03:04:05", "kept_recent": "many"}}})");
    const RuntimeState s = RuntimeState::from_dict(data);
    const char* odd[] = {"D:\\number.flp", "D:\\text.flp", "D:\\flag.flp", "D:\\null.flp",
                         "D:\\list.flp"};
    const std::string log = test::read_file(log_path());
    app_logger().remove_handlers();
    for (const char* key : odd) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(s.completed_projects.contains(key));
        // Each wrong-shaped entry loads as a default-constructed CompletedProject and gets its own
        // warning line naming its key.
        EXPECT_EQ(*s.completed_projects.find(key), CompletedProject{});
        EXPECT_NE(log.find("WARNING | state.json: completed_projects entry for " +
                           std::string(key) + " is not a record"),
                  std::string::npos)
            << log;
    }
    // A record whose kept_recent is text still loads, with its completed_at read; the size is
    // therefore six, five odd entries plus this one.
    EXPECT_EQ(s.completed_projects.find("D:\\ok.flp")->completed_at,
              QStringLiteral("2025-01-02T03:04:05"));
    EXPECT_EQ(s.completed_projects.size(), 6u);
    // Written back as a proper record.
    EXPECT_TRUE(s.to_dict()["completed_projects"]["D:\\number.flp"].is_object());
}

TEST(RuntimeState, KeepsInsertionOrderThroughItsDict) {
    RuntimeState s;
    s.project_last_seen.set("z", 3.0);
    s.project_last_seen.set("a", 1.0);
    s.project_last_seen.set("m", 2.0);
    // set on an existing key replaces the value but keeps its first position, so the dict lists z,
    // a, m, and loading that dict back gives an equal state.
    s.project_last_seen.set("z", 4.0);  // replaced in place
    const Json d = s.to_dict();
    std::vector<std::string> keys;
    for (auto it = d["project_last_seen"].begin(); it != d["project_last_seen"].end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(RuntimeState::from_dict(d), s);
}

TEST(OrderedMap, KeepsOrderFindsReplacesInPlaceAndErases) {
    // Enough keys that lookups go through the index, and erases in the
    // middle so that every later entry moves up a place.
    OrderedMap<int> map;
    std::vector<std::pair<QString, int>> expected;
    for (int i = 0; i < 200; ++i) {
        const QString key = QStringLiteral("D:\\Nhạc\\%1.flp").arg((i * 37) % 200);
        map.set(key, i);
        expected.emplace_back(key, i);
    }
    map.set(expected[10].first, -10);  // replaced where it stands
    expected[10].second = -10;
    EXPECT_TRUE(map.erase(expected[50].first));
    EXPECT_FALSE(map.erase(expected[50].first)) << "erased twice";
    EXPECT_FALSE(map.erase(QStringLiteral("D:\\missing.flp")));
    EXPECT_TRUE(map.erase(expected[0].first));
    // Index 50 is removed before index 0, so that 50 still names the same entry that was erased
    // from the map.
    expected.erase(expected.begin() + 50);
    expected.erase(expected.begin());
    map.set(QStringLiteral("D:\\new.flp"), 999);  // appended
    expected.emplace_back(QStringLiteral("D:\\new.flp"), 999);
    *map.find(expected[100].first) = 7;  // changed through find
    expected[100].second = 7;

    const std::vector<std::pair<QString, int>> walked(map.begin(), map.end());
    EXPECT_EQ(walked, expected);
    for (const auto& [key, value] : expected) {
        EXPECT_TRUE(map.contains(key)) << key.toStdString();
        EXPECT_EQ(map.get(key), value) << key.toStdString();
    }
    // This key came from i = 0, the entry erased as expected[0], so the index must no longer find
    // it.
    EXPECT_FALSE(map.contains(QStringLiteral("D:\\Nhạc\\0.flp")));
    EXPECT_EQ(map.find(QStringLiteral("D:\\Nhạc\\0.flp")), nullptr);

    // The copy must not share state with map: changing it makes the two unequal, and after clear
    // it neither finds old keys nor refuses new ones.
    OrderedMap<int> copy = map;
    EXPECT_EQ(copy, map);
    copy.set(expected[2].first, 123);
    EXPECT_NE(copy, map);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(copy.contains(expected[3].first));
    copy.set(expected[3].first, 1);
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy.get(expected[3].first), 1);
}

// profile_for_key returns the second profile for any key it does not know, such as "anything";
// results are compared by address, so a reference to the shared object is returned.
TEST(Profiles, OrderAndLookup) {
    ASSERT_EQ(DAW_PROFILES.size(), 2u);
    EXPECT_EQ(DAW_PROFILES[0]->key, u"fl_studio");
    EXPECT_EQ(DAW_PROFILES[1]->key, u"ableton_live");
    EXPECT_EQ(&profile_for_key("fl_studio"), &FL_STUDIO);
    EXPECT_EQ(&profile_for_key("ableton_live"), &ABLETON_LIVE);
    EXPECT_EQ(&profile_for_key("anything"), &ABLETON_LIVE);
    EXPECT_EQ(FL_STUDIO.extension, u".flp");
    EXPECT_EQ(ABLETON_LIVE.process_names.size(), 6);
}

}  // namespace
}  // namespace nolu
