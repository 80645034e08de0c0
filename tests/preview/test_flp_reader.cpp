// FL Studio projects read without FL Studio: the Unicode texts of 11.5 and
// later, the ANSI texts of older versions, and damaged or hostile streams.
#include <gtest/gtest.h>

#include "preview/project_preview.h"
#include "project_files.h"
#include "support/temp_dir.h"

namespace nolu::preview {
namespace {

using test::FlpBuilder;

std::vector<QString> qs(std::initializer_list<const char*> list) {
    std::vector<QString> out;
    for (const char* s : list) out.push_back(QString::fromUtf8(s));
    return out;
}

// A project as FL Studio 21 writes it: UTF-16 texts, the exact tempo, three
// channels (a renamed native one, a wrapped VST, one left as its plug-in),
// mixer effects after the last channel, named and unnamed playlist tracks.
std::string modern_project() {
    return FlpBuilder()
        .ansi(199, "21.2.3.4004")
        .dword(159, 4004)
        .utf16(194, QStringLiteral("Mùa hè"))
        .dword(156, 124500)
        .byte(17, 7)
        .byte(18, 8)
        .word(64, 0)
        .byte(21, 2)
        .utf16(201, QStringLiteral("Sytrus"))
        .data(213, std::string(300, '\x07'))
        .utf16(203, QStringLiteral("Pad chính"))
        .word(64, 1)
        .utf16(201, QStringLiteral("Fruity Wrapper"))
        .data(212, test::flp_wrapper("Serum"))
        .data(213, std::string(100'000, '\x01'))  // a large plug-in state, stepped over
        .utf16(203, QStringLiteral("Serum"))
        .word(64, 2)
        .utf16(201, QStringLiteral("FLEX"))
        .utf16(201, QStringLiteral("Fruity Limiter"))  // the mixer's effects
        .utf16(203, QStringLiteral("Master limiter"))
        .word(98, 0)
        .word(99, 0)
        .data(238, std::string(66, '\0'))
        .utf16(239, QStringLiteral("Trống"))
        .data(238, std::string(66, '\0'))
        .utf16(239, QStringLiteral(""))
        .file(3);
}

TEST(FlpReader, ReadsAModernProject) {
    const auto p = flp_preview_from_bytes(modern_project());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->format, ProjectFormat::fl_studio);
    EXPECT_EQ(p->tempo, 124.5);
    EXPECT_EQ(p->time_signature, (TimeSignature{7, 8}));
    EXPECT_EQ(p->tracks.channels, 3);
    EXPECT_EQ(p->tracks.total(), 3);
    EXPECT_EQ(p->track_names, qs({"Pad chính", "Serum", "FLEX", "Trống"}));
    EXPECT_EQ(p->plugins, qs({"Sytrus", "Serum", "FLEX", "Fruity Limiter"}));
    EXPECT_EQ(p->title, QStringLiteral("Mùa hè"));
    EXPECT_EQ(p->saved_by, QStringLiteral("FL Studio 21.2.3.4004"));
    EXPECT_FALSE(p->length_beats);
}

// Before 11.5 every text is ANSI (Windows-1252 here), channel names have
// their own event and old projects give the tempo in whole beats.
TEST(FlpReader, ReadsAnOldAnsiProject) {
    const std::string file = FlpBuilder()
                                 .ansi(199, "9.1.0")
                                 .ansi(194, "Caf\xe9 \x80")
                                 .word(66, 140)
                                 .word(64, 0)
                                 .ansi(192, "Kick \x96 808")
                                 .ansi(201, "Sampler")
                                 .word(64, 1)
                                 .ansi(201, "3x Osc")
                                 .file(2);
    const auto p = flp_preview_from_bytes(file);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tempo, 140.0);
    EXPECT_FALSE(p->time_signature);
    EXPECT_EQ(p->title, QStringLiteral("Café €"));
    EXPECT_EQ(p->track_names, qs({"Kick – 808", "3x Osc"}));
    EXPECT_EQ(p->plugins, qs({"Sampler", "3x Osc"}));
    EXPECT_EQ(p->saved_by, QStringLiteral("FL Studio 9.1.0"));
}

// The exact tempo wins over the whole-number one, in either order; a
// wrapper whose records do not add up names no plug-in.
TEST(FlpReader, PrefersTheExactTempoAndDistrustsOddWrappers) {
    std::string odd = test::flp_wrapper("Serum");
    odd.resize(odd.size() - 3);
    const auto p = flp_preview_from_bytes(FlpBuilder()
                                              .dword(156, 95250)
                                              .word(66, 95)
                                              .word(64, 0)
                                              .ansi(201, "Fruity Wrapper")
                                              .data(212, odd)
                                              .file(1));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tempo, 95.25);
    EXPECT_TRUE(p->plugins.empty());
    EXPECT_EQ(p->track_names, qs({"Fruity Wrapper"}));
}

TEST(FlpReader, ReadsFromAFile) {
    test::TempDir tmp;
    test::write_file(tmp / "Mùa hè.flp", modern_project());
    const auto p = read_project_preview(tmp / "Mùa hè.flp");
    ASSERT_TRUE(p);
    EXPECT_EQ(p, flp_preview_from_bytes(modern_project()));
    EXPECT_FALSE(read_project_preview(tmp / "missing.flp"));
    test::write_file(tmp / "notes.txt", modern_project());
    EXPECT_FALSE(read_project_preview(tmp / "notes.txt"));
}

TEST(FlpReader, DamagedOrHostileFilesHaveNoPreview) {
    const std::string good = modern_project();
    ASSERT_TRUE(flp_preview_from_bytes(good));

    std::string short_header = good;
    short_header[4] = 4;
    std::string data_past_end = good;
    data_past_end[21] = '\x7f';  // the FLdt length's high byte
    std::string huge_header = good;
    huge_header[7] = '\x7f';
    std::string no_ppq = good;
    no_ppq[12] = no_ppq[13] = 0;

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"wrong magic", "FLhx" + good.substr(4)},
        {"a Live set", test::gzip("<Ableton/>")},
        {"header shorter than its fields", short_header},
        {"header longer than the file", huge_header},
        {"no pulses per quarter", no_ppq},
        {"events chunk past the end", data_past_end},
        {"no events chunk", good.substr(0, 14)},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut in an event", good.substr(0, good.size() - 1)},
        {"text longer than the chunk", FlpBuilder()
                                           .raw("\xc2\xff\xff\x03"
                                                "abc")
                                           .file()},
        {"endless length", FlpBuilder().raw("\xc2\xff\xff\xff\xff\xff\xff\x01").file()},
        {"word cut by the chunk's end", FlpBuilder().raw("\x40\x01").file()},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(flp_preview_from_bytes(bytes)) << what;
}

// A stream of tiny events ends at FLP_MAX_EVENTS, not at the chunk's end.
TEST(FlpReader, StopsAfterTheEventCap) {
    std::string events(2 * FLP_MAX_EVENTS, '\x0a');  // event 10 with value 10, again and again
    EXPECT_TRUE(flp_preview_from_bytes(FlpBuilder().raw(events).file()));
    events += "\x0a\x0a";
    EXPECT_FALSE(flp_preview_from_bytes(FlpBuilder().raw(events).file()));
}

}  // namespace
}  // namespace nolu::preview
