// The JSON reader: what it makes of a text (the same value as the library's
// own parser, key order kept), numbers beyond a double's range, and the
// cap on a file's length.
#include <gtest/gtest.h>

#include "json_io.h"
#include "models.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// A map of `count` keys in an order no sort gives back, each value its
// position, then a few keys given a second time.
std::string scrambled_map(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i) text += ", ";
        text += "\"k" + std::to_string((i * 7919) % count) + "\": " + std::to_string(i);
    }
    for (int i = 0; i < count; i += 5) text += ", \"k" + std::to_string(i) + "\": \"again\"";
    return text + "}";
}

std::vector<std::string> keys_of(const Json& map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
    return keys;
}

TEST(JsonReading, GivesWhatTheLibraryParserGivesInTheSameKeyOrder) {
    // Small maps are searched by walking them, large ones through an index:
    // both sides of that line, nested, with keys given twice.
    const std::string cases[] = {
        "{}",
        scrambled_map(3),
        scrambled_map(15),
        scrambled_map(16),
        scrambled_map(17),
        scrambled_map(1000),
        "{\"a\": [" + scrambled_map(40) + ", [], {}, null, true, -0.5, 18446744073709551615], " +
            "\"b\": {\"x\": " + scrambled_map(20) + ", \"x\": " + scrambled_map(30) + "}, " +
            "\"a\": \"Nhạc\\\\\\u00e9\\\"\"}",
    };
    for (const std::string& text : cases) {
        const std::optional<Json> ours = parse_json_object_checked(text);
        ASSERT_TRUE(ours) << text.substr(0, 80);
        const Json reference = Json::parse(text);
        EXPECT_EQ(*ours, reference) << text.substr(0, 80);
        EXPECT_EQ(keys_of(*ours), keys_of(reference)) << text.substr(0, 80);
        EXPECT_EQ(dump_json_text(*ours), dump_json_text(reference));
    }
}

TEST(JsonReading, ANumberBeyondADoubleIsANullValueNotADamagedText) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<Json> expected;  // nothing: the text is damaged
    };
    const std::string digits400 = "1" + std::string(400, '0');
    const Case cases[] = {
        {"one value", R"({"a": 1e400, "b": 2})", Json::parse(R"({"a": null, "b": 2})")},
        {"negative, upper case, signed exponent", R"({"a": -1E+400})",
         Json::parse(R"({"a": null})")},
        {"in a list", R"({"a": [1, 1e400, 3]})", Json::parse(R"({"a": [1, null, 3]})")},
        {"nested, beside others", R"({"m": {"x": 1e999, "y": 1.5e308}, "z":1e400})",
         Json::parse(R"({"m": {"x": null, "y": 1.5e308}, "z": null})")},
        {"400 digits", "{\"a\": " + digits400 + "}", Json::parse(R"({"a": null})")},
        {"as text it stays text", R"({"a": "1e400", "1e400": 1})",
         Json::parse(R"({"a": "1e400", "1e400": 1})")},
        {"too small reads as 0, as always", R"({"a": 1e-400})", Json::parse(R"({"a": 0.0})")},
        {"the largest double", R"({"a": 1.7976931348623157e308})",
         Json::parse(R"({"a": 1.7976931348623157e308})")},
        {"not a number in JSON", R"({"a": 01e400})", std::nullopt},
        {"unfinished text", R"({"a": 1e400)", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<Json> parsed = parse_json_object_checked(c.text);
        EXPECT_EQ(parsed, c.expected) << c.name;
    }
}

TEST(JsonReading, FilesAreReadUpToTheirCapAndNoFurther) {
    const test::TempDir tmp;
    const fs::path file = tmp / "sidecar.json";
    std::string text = R"({"pinned": true})";
    text.append(100 - text.size(), ' ');
    write_file(file, text);
    EXPECT_TRUE(read_json_object(file, 100).contains("pinned")) << "exactly at the cap";
    EXPECT_EQ(read_json_object(file, 99), Json::object()) << "one byte over the cap";
    EXPECT_EQ(read_json_object(file, 0), Json::object());
    EXPECT_TRUE(read_json_object(file).contains("pinned")) << "the default cap";
    EXPECT_TRUE(read_json_object(file, JSON_MAX_SIDECAR_BYTES).contains("pinned"));
}

TEST(JsonReading, AStateOfManyProjectsKeepsItsOrderThroughLoadAndSave) {
    // Written back key for key as it was read, whatever the order.
    std::string text = "{\"project_last_seen\": {";
    for (int i = 0; i < 5000; ++i) {
        if (i) text += ", ";
        text += "\"D:\\\\Nhạc\\\\" + std::to_string((i * 7919) % 5000) +
                ".flp\": " + std::to_string(1700000000 + i) + ".5";
    }
    text += "}}";
    const RuntimeState state = RuntimeState::from_dict(parse_json_object(text));
    ASSERT_EQ(state.project_last_seen.size(), 5000u);
    EXPECT_EQ(state.project_last_seen.get(QStringLiteral("D:\\Nhạc\\7919.flp")), std::nullopt);
    EXPECT_EQ(state.project_last_seen.get(QStringLiteral("D:\\Nhạc\\2919.flp")), 1700000001.5);
    const Json written = state.to_dict();
    EXPECT_EQ(keys_of(written["project_last_seen"]),
              keys_of(Json::parse(text)["project_last_seen"]));
    EXPECT_EQ(RuntimeState::from_dict(parse_json_object(dump_json_text(written))), state);
}

}  // namespace
}  // namespace nolu
