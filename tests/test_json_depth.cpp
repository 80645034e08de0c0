// Files nested deeper than any file of ours: read as damaged, never a crash.
// A list nested about 53,000 levels deep (a 106 KB file) used to overflow
// the stack in the copies and dumps that walk a parsed value.
#include <gtest/gtest.h>

#include "config.h"
#include "constants.h"
#include "json_io.h"
#include "models.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// `levels` nested lists (or maps holding "k") around a 1.
std::string nested(int levels, bool maps = false) {
    std::string out;
    out.reserve(static_cast<size_t>(levels) * 6 + 2);
    for (int i = 0; i < levels; ++i) out += maps ? "{\"k\":" : "[";
    out += "1";
    for (int i = 0; i < levels; ++i) out += maps ? "}" : "]";
    return out;
}

// Far beyond what the recursive walkers survive on an 8 MiB stack.
constexpr int kHostile = 200000;

TEST(JsonDepth, NestingIsCappedAtTheLimitAndBracketsInTextDoNotCount) {
    // The top-level object is one level, so a value may nest one less.
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"at the limit (lists)", "{\"a\": " + nested(JSON_MAX_DEPTH - 1) + "}", true},
        {"at the limit (maps)", "{\"a\": " + nested(JSON_MAX_DEPTH - 1, true) + "}", true},
        {"one over (lists)", "{\"a\": " + nested(JSON_MAX_DEPTH) + "}", false},
        {"one over (maps)", "{\"a\": " + nested(JSON_MAX_DEPTH, true) + "}", false},
        {"hostile", "{\"a\": " + nested(kHostile) + "}", false},
        {"brackets inside text", "{\"a\": \"" + std::string(5000, '[') + "\\\"[{\"}", true},
        {"closes more than it opens", "{\"a\": 1}}" + std::string(100, '['), false},
    };
    for (const auto& c : cases) {
        const Json parsed = parse_json_object(c.text);
        EXPECT_EQ(parsed.contains("a"), c.accepted) << c.name;
    }
}

class DeepFiles : public ::testing::Test {
  protected:
    test::TempDir tmp;
    test::ScopedDataRoot data_root{tmp.path()};
};

TEST_F(DeepFiles, DeepSettingsFileIsDamagedSoTheLegacyFileAndDefaultsApply) {
    const std::string deep = "{\"keep_versions\": 5, \"x\": " + nested(kHostile) + "}";
    write_file(config_path(), deep);
    write_file(state_path(), "{\"project_last_seen\": " + nested(kHostile, true) + "}");
    EXPECT_EQ(load_config(), AppConfig{});
    EXPECT_EQ(load_state(), RuntimeState{});
    EXPECT_EQ(read_file(config_path()), deep) << "a damaged file stays until the next save";

    // Like any damaged file, the earlier product's settings are consulted.
    write_file(legacy_appdata_roots()[0] / "config.json", R"({"keep_versions": 9})");
    EXPECT_EQ(load_config().keep_versions, 9);
}

TEST(JsonDepth, RecordsAreBuiltWithoutWalkingDeepValues) {
    // Values the reader would refuse, handed over directly: building the
    // records must neither copy nor print them. (Each deep value is the last
    // of its map: the parser itself copies earlier values when a map grows.)
    const std::string deep = nested(kHostile);
    const std::string deep_map = nested(kHostile, true);
    struct Case {
        std::string text;
        AppConfig expected;
    };
    AppConfig idle7;
    idle7.keyboard_idle_seconds = 7;
    const Case cases[] = {
        {"{\"idle_seconds\": 7, \"theme\": " + deep + "}", idle7},
        {"{\"idle_seconds\": 7, \"notification_mode\": " + deep_map + "}", idle7},
        {"{\"idle_seconds\": 7, \"unknown\": " + deep + "}", idle7},
        {"{\"zude_voro_untitled\": " + deep + "}", AppConfig{}},
    };
    for (const auto& c : cases) {
        const Json data = Json::parse(c.text);
        EXPECT_EQ(AppConfig::from_dict(data), c.expected);
    }

    const RuntimeState s = RuntimeState::from_dict(Json::parse(
        "{\"completed_projects\": {\"p\": {\"kept_recent\": 2, \"x\": " + deep + "}}}"));
    ASSERT_TRUE(s.completed_projects.contains("p"));
    EXPECT_EQ(s.completed_projects.find("p")->kept_recent, 2);
    const RuntimeState t =
        RuntimeState::from_dict(Json::parse("{\"project_last_seen\": {\"q\": " + deep + "}}"));
    EXPECT_FALSE(t.project_last_seen.contains("q"));
}

}  // namespace
}  // namespace nolu
