// What changed between two versions, as the restore list words it.
#include <gtest/gtest.h>

#include <functional>

#include "preview/project_preview.h"

namespace nolu::preview {
namespace {

// Reads each literal as UTF-8, so the Vietnamese words and curly quotes in the expected lines
// reach QString intact.
std::vector<QString> qs(std::initializer_list<const char*> list) {
    std::vector<QString> out;
    for (const char* s : list) out.push_back(QString::fromUtf8(s));
    return out;
}

// The older version in every case: the track counts add up to four, matching the four names, with
// a known tempo, time signature, length and saving program.
ProjectPreview base() {
    ProjectPreview p;
    p.tempo = 120;
    p.time_signature = TimeSignature{4, 4};
    p.tracks = TrackCounts{2, 1, 1, 0, std::nullopt};
    p.track_names = qs({"Vocal", "Guitar", "Bass", "A-Reverb"});
    p.plugins = qs({"EQ Eight", "Serum"});
    p.length_beats = 64;
    p.saved_by = QStringLiteral("Ableton Live 11.3.4");
    return p;
}

// Each case edits a fresh copy of base() and compares it with base(), so only that edit can show
// up in the expected lines.
TEST(Changes, WordsEachKindOfChange) {
    struct Case {
        const char* what;
        std::function<void(ProjectPreview&)> edit;
        std::vector<QString> expected;
    };
    // A tempo of 120.0001 is within a thousandth of 120, so it gives no line, while 120.125 is
    // printed in full. A tempo that becomes unknown is not reported at all.
    const Case cases[] = {
        {"nothing", [](ProjectPreview&) {}, {}},
        {"tempo", [](ProjectPreview& p) { p.tempo = 124; }, qs({"tempo 120 → 124"})},
        {"fine tempo", [](ProjectPreview& p) { p.tempo = 120.125; }, qs({"tempo 120 → 120.125"})},
        {"tempo below a thousandth", [](ProjectPreview& p) { p.tempo = 120.0001; }, {}},
        {"tempo now unknown", [](ProjectPreview& p) { p.tempo.reset(); }, {}},
        {"time signature",
         [](ProjectPreview& p) {
             p.time_signature = TimeSignature{3, 4};
         },
         qs({"đổi nhịp 4/4 → 3/4"})},
        {"track added",
         [](ProjectPreview& p) {
             // The count and the names change together: "+1 track" comes from the counts, and the
             // added name comes from the name list.
             p.tracks.midi = 2;
             p.track_names.push_back(QStringLiteral("Pad"));
         },
         qs({"+1 track", "thêm track ‘Pad’"})},
        {"track removed",
         [](ProjectPreview& p) {
             p.tracks.audio = 1;
             p.track_names.erase(p.track_names.begin());
         },
         qs({"−1 track", "bỏ track ‘Vocal’"})},
        {"track renamed", [](ProjectPreview& p) { p.track_names[1] = QStringLiteral("Gtr 2"); },
         qs({"đổi tên track ‘Guitar’ → ‘Gtr 2’"})},
        {"same name twice, one more",
         [](ProjectPreview& p) {
             // A second "Vocal" counts as an added track even though that name is already there.
             p.tracks.audio = 3;
             p.track_names.push_back(QStringLiteral("Vocal"));
         },
         qs({"+1 track", "thêm track ‘Vocal’"})},
        {"many tracks added",
         [](ProjectPreview& p) {
             // Of five new names, the first three are listed, and the other two are summed up in
             // one line.
             p.tracks.midi = 6;
             for (const char* n : {"T1", "T2", "T3", "T4", "T5"})
                 p.track_names.push_back(QString::fromUtf8(n));
         },
         qs({"+5 track", "thêm track ‘T1’", "thêm track ‘T2’", "thêm track ‘T3’",
             "thêm 2 track khác"})},
        {"plug-ins",
         [](ProjectPreview& p) {
             // Added plug-ins are listed before removed ones.
             p.plugins = qs({"EQ Eight", "Pro-Q 3"});
         },
         qs({"thêm plug-in Pro-Q 3", "bỏ plug-in Serum"})},
        {"length", [](ProjectPreview& p) { p.length_beats = 96.5; },
         qs({"độ dài 64 → 96.5 phách"})},
        {"saved by a newer Live",
         [](ProjectPreview& p) { p.saved_by = QStringLiteral("Ableton Live 12.0.5"); },
         qs({"lưu bằng Ableton Live 11.3.4 → Ableton Live 12.0.5"})},
        {"several, in order",
         [](ProjectPreview& p) {
             // The edits are made as length, plug-ins, tempo, but the lines come out as tempo,
             // plug-ins, length. The order of the lines is fixed and does not follow the order of
             // the edits.
             p.length_beats = 128;
             p.plugins.push_back(QStringLiteral("Serum FX"));
             p.tempo = 90;
         },
         qs({"tempo 120 → 90", "thêm plug-in Serum FX", "độ dài 64 → 128 phách"})},
    };
    for (const Case& c : cases) {
        ProjectPreview newer = base();
        c.edit(newer);
        EXPECT_EQ(describe_changes(base(), newer), c.expected) << c.what;
    }
}

// For FL Studio, the channel count is worded as "kênh" and a title change is reported. Swapping
// the two arguments flips the sign and the direction of the arrow.
TEST(Changes, FlStudioCountsChannelsAndNamesItsTitle) {
    ProjectPreview older;
    older.format = ProjectFormat::fl_studio;
    older.tracks.channels = 5;
    older.title = QStringLiteral("Demo");
    ProjectPreview newer = older;
    newer.tracks.channels = 3;
    newer.title = QStringLiteral("Bản cuối");
    EXPECT_EQ(describe_changes(older, newer),
              qs({"−2 kênh", "đổi tên project ‘Demo’ → ‘Bản cuối’"}));
    EXPECT_EQ(describe_changes(newer, older),
              qs({"+2 kênh", "đổi tên project ‘Bản cuối’ → ‘Demo’"}));
}

}  // namespace
}  // namespace nolu::preview
