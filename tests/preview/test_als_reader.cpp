// Live sets read without Live: the layouts of Live 9, 11 and 12, the bulk the
// reader skips, and files that are damaged or made to hurt.
#include <gtest/gtest.h>

#include "preview/project_preview.h"
#include "project_files.h"
#include "support/temp_dir.h"

namespace nolu::preview {
namespace {

using test::als_au;
using test::als_clip;
using test::als_track;
using test::als_vst;
using test::als_vst3;
using test::AlsSet;

std::vector<QString> qs(std::initializer_list<const char*> list) {
    std::vector<QString> out;
    for (const char* s : list) out.push_back(QString::fromUtf8(s));
    return out;
}

// One set per layout, each read back whole.
TEST(AlsReader, ReadsTheLayoutsOfLive9To12) {
    struct Case {
        const char* creator;
        const char* main;
        const char* tempo;
        const char* signature;
        TimeSignature expected_signature;
    };
    const Case cases[] = {
        {"Ableton Live 9.7.7", "MasterTrack", "128", "201", {4, 4}},
        {"Ableton Live 11.3.4", "MasterTrack", "92.5", "200", {3, 4}},
        {"Ableton Live 12.0.5", "MainTrack", "174", "302", {6, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creator);
        AlsSet set;
        set.creator = c.creator;
        set.main = c.main;
        set.tempo = c.tempo;
        set.time_signature = c.signature;
        set.tracks =
            als_track("AudioTrack", "1-Audio", "Vocal", "<Eq8 Id=\"1\"/>\n" + als_vst3("Pro-Q 3"),
                      als_clip("AudioClip", 0, 32) + als_clip("AudioClip", 48, 96)) +
            als_track("MidiTrack", "2-MIDI", "Bass", als_vst("Serum") + "<Compressor2 Id=\"2\"/>\n",
                      als_clip("MidiClip", 16, 64)) +
            als_track("MidiTrack", "3-Keys", "", als_au("AUSampler")) +
            als_track("GroupTrack", "Drums") +
            als_track("ReturnTrack", "A-Reverb", "", "<Reverb Id=\"3\"/>\n<Eq8 Id=\"4\"/>\n");
        const auto p = als_preview_from_bytes(set.file());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->format, ProjectFormat::ableton_live);
        EXPECT_EQ(p->tempo, QString::fromUtf8(c.tempo).toDouble());
        EXPECT_EQ(p->time_signature, c.expected_signature);
        EXPECT_EQ(p->tracks, (TrackCounts{1, 2, 1, 1, std::nullopt}));
        EXPECT_EQ(p->track_names, qs({"Vocal", "Bass", "3-Keys", "Drums", "A-Reverb"}));
        EXPECT_EQ(p->plugins,
                  qs({"EQ Eight", "Pro-Q 3", "Serum", "Compressor", "AUSampler", "Reverb"}));
        EXPECT_EQ(p->length_beats, 96.0);
        EXPECT_EQ(p->saved_by, QString::fromUtf8(c.creator));
        EXPECT_FALSE(p->title);
    }
}

TEST(AlsReader, ReadsFromAFileAndByItsExtension) {
    test::TempDir tmp;
    AlsSet set;
    set.tracks = als_track("MidiTrack", "Lead", "Lời ca");
    test::write_file(tmp / "Bài hát.ALS", set.file());
    const auto p = read_project_preview(tmp / "Bài hát.ALS");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->track_names, qs({"Lời ca"}));
    EXPECT_EQ(read_als_preview(tmp / "Bài hát.ALS"), p);
    EXPECT_FALSE(read_project_preview(tmp / "missing.als"));
}

// Session clips are not the arrangement; a set without arrangement clips has
// no length; tracks and names nested in a rack are no tracks of the set.
TEST(AlsReader, CountsOnlyWhatTheArrangementAndTheTrackListHold) {
    AlsSet set;
    const std::string session = "<ClipSlotList><ClipSlot Id=\"0\"><ClipSlot><Value>" +
                                als_clip("MidiClip", 0, 512) +
                                "</Value></ClipSlot></ClipSlot></ClipSlotList>\n";
    const std::string rack =
        "<InstrumentGroupDevice Id=\"5\"><Branches><InstrumentBranch><Name><EffectiveName "
        "Value=\"Branch\"/></Name><DeviceChain><MidiToAudioDeviceChain><Devices>" +
        als_vst("Kontakt 7") +
        "</Devices></MidiToAudioDeviceChain></DeviceChain></InstrumentBranch></Branches>"
        "</InstrumentGroupDevice>\n";
    set.tracks = als_track("MidiTrack", "Keys", "", rack, "") +
                 "<MidiTrack Id=\"9\"><Name><EffectiveName Value=\"Old\"/></Name>" + session +
                 "</MidiTrack>\n";
    const auto p = als_preview_from_bytes(set.file());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tracks.midi, 2);
    EXPECT_EQ(p->track_names, qs({"Keys", "Old"}));
    EXPECT_EQ(p->plugins, qs({"Instrument Rack", "Kontakt 7"}));
    EXPECT_FALSE(p->length_beats);
}

// The first point of the master's time-signature automation is the set's
// time signature, whatever the dial says.
TEST(AlsReader, TimeSignatureAutomationWins) {
    AlsSet set;
    set.time_signature = "201";
    set.master_extra =
        "<AutomationEnvelopes><Envelopes><AutomationEnvelope Id=\"0\"><EnvelopeTarget>"
        "<PointeeId Value=\"10\"/></EnvelopeTarget><Automation><Events>"
        "<EnumEvent Id=\"2\" Time=\"64\" Value=\"201\"/>"
        "<EnumEvent Id=\"1\" Time=\"-63072000\" Value=\"302\"/>"
        "</Events></Automation></AutomationEnvelope>"
        "<AutomationEnvelope Id=\"1\"><EnvelopeTarget><PointeeId Value=\"8\"/></EnvelopeTarget>"
        "<Automation><Events><EnumEvent Id=\"3\" Time=\"-63072000\" Value=\"0\"/></Events>"
        "</Automation></AutomationEnvelope></Envelopes></AutomationEnvelopes>\n";
    const auto p = als_preview_from_bytes(set.file());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->time_signature, (TimeSignature{6, 8}));
}

// What the reader skips unparsed (notes, automation points, plug-in states,
// warp markers, sample references) changes nothing, however the slices of
// the inflated text cut it: tags with '>' and quotes in their values,
// self-closing ones, the same name nested, names that only begin alike.
TEST(AlsReader, BulkItSkipsChangesNothing) {
    AlsSet plain;
    plain.tracks =
        als_track("AudioTrack", "Vox", "", als_vst("Serum"), als_clip("AudioClip", 0, 8)) +
        als_track("MidiTrack", "Bass", "", "", als_clip("MidiClip", 8, 24));
    const auto expected = als_preview_from_bytes(plain.file());
    ASSERT_TRUE(expected);

    std::string bulk;
    for (int i = 0; i < 4000; ++i) {
        // Each skipped subtree holds a clip that, were it read, would
        // make the arrangement far longer.
        const std::string hidden = "<MidiClip><CurrentEnd Value=\"9999\"/></MidiClip>";
        bulk +=
            "<Notes><KeyTracks><KeyTrack Id=\"" + std::to_string(i) +
            "\"><Notes><MidiNoteEvent Time=\"1\" Duration=\"0.25\" Velocity=\"100\" /></Notes>" +
            hidden + "</KeyTrack></KeyTracks></Notes>\n";
        bulk += "<FloatEvent Id=\"" + std::to_string(i) + "\" Time=\"" + std::to_string(i) +
                "\" Value=\"a > b\" />\n<FloatEvent Time=\"0\">" + hidden + "</FloatEvent>\n";
        bulk += "<Buffer Note='x \"/>'>0123456789ABCDEF" + hidden +
                "</Buffer>\n<Buffered Value=\"1\"/>\n";
        bulk += "<WarpMarkers><WarpMarker Id=\"0\" SecTime=\"0\" BeatTime=\"0\" /></WarpMarkers>\n";
        bulk += "<SampleRef><FileRef><Data>00FF</Data>" + hidden +
                "</FileRef></SampleRef><NotesX Value=\"1\"/>\n";
    }
    AlsSet heavy = plain;
    // Devices get only what is skipped whole: anything else there is a device.
    std::string skipped_only;
    for (int i = 0; i < 100; ++i)
        skipped_only += "<Buffer>00FF</Buffer><FloatEvent Time=\"0\" Value=\"1\"/><Notes/>\n";
    heavy.tracks =
        als_track("AudioTrack", "Vox", "", skipped_only + als_vst("Serum") + skipped_only,
                  bulk + als_clip("AudioClip", 0, 8)) +
        bulk + als_track("MidiTrack", "Bass", "", "", als_clip("MidiClip", 8, 24));
    ASSERT_GT(heavy.xml().size(), std::size_t{3} << 20);  // many slices
    // The same text shifted by a few bytes meets the slices' ends elsewhere.
    for (std::size_t shift : {0, 5, 11}) {
        AlsSet shifted = heavy;
        shifted.tracks = "<!--" + std::string(shift, ' ') + "-->" + heavy.tracks;
        const auto p = als_preview_from_bytes(shifted.file());
        ASSERT_TRUE(p) << shift;
        EXPECT_EQ(*p, *expected) << shift;
    }
}

// Names longer than any real one are cut; beyond PREVIEW_MAX_NAMES tracks
// are still counted but no longer named.
TEST(AlsReader, CapsNamesAndTheirNumber) {
    AlsSet set;
    set.tracks = als_track("AudioTrack", std::string(5000, 'x'));
    for (int i = 0; i < 1200; ++i)
        set.tracks += "<MidiTrack><Name><EffectiveName Value=\"t\"/></Name></MidiTrack>\n";
    const auto p = als_preview_from_bytes(set.file());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tracks.total(), 1201);
    ASSERT_EQ(p->track_names.size(), PREVIEW_MAX_NAMES);
    EXPECT_EQ(p->track_names.front(), QString(PREVIEW_MAX_NAME_CHARS, u'x'));
}

std::string deep(int levels) {
    std::string xml = "<?xml version=\"1.0\"?><Ableton Creator=\"x\"><LiveSet>";
    for (int i = 0; i < levels; ++i) xml += "<Group>";
    for (int i = 0; i < levels; ++i) xml += "</Group>";
    return xml + "</LiveSet></Ableton>";
}

TEST(AlsReader, DamagedOrHostileFilesHaveNoPreview) {
    AlsSet set;
    set.tracks = als_track("AudioTrack", "Vox");
    const std::string good = set.file();
    ASSERT_TRUE(als_preview_from_bytes(good));
    ASSERT_TRUE(als_preview_from_bytes(test::gzip(deep(200))));

    std::string bad_crc = good;
    bad_crc[bad_crc.size() - 6] ^= 0x55;
    // Repeated text inflates about a thousand times: far past the ratio any
    // set has. It is well-formed and the reader skips all of it unparsed, so
    // only the cap on inflated bytes ends it.
    const std::string bomb =
        test::gzip("<?xml version=\"1.0\"?><Ableton><LiveSet><Buffer>" +
                       std::string(std::size_t{64} << 20, 'A') + "</Buffer></LiveSet></Ableton>",
                   9);
    ASSERT_LT(bomb.size(), std::size_t{1} << 20);

    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"plain XML, no gzip", set.xml()},
        {"wrong magic", "PK\x03\x04" + good.substr(4)},
        {"cut in half", good.substr(0, good.size() / 2)},
        {"trailer cut off", good.substr(0, good.size() - 4)},
        {"damaged checksum", bad_crc},
        {"another root", test::gzip("<?xml version=\"1.0\"?><Project><LiveSet/></Project>")},
        {"unclosed elements", test::gzip("<?xml version=\"1.0\"?><Ableton><LiveSet><Tracks>")},
        {"not XML", test::gzip(std::string(1000, '\x01'))},
        {"10,000 deep", test::gzip(deep(10'000))},
        {"entities", test::gzip("<?xml version=\"1.0\"?><!DOCTYPE Ableton [<!ENTITY a \"aaaaaaaa\">"
                                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><Ableton "
                                "Creator=\"&b;\"><LiveSet/></Ableton>")},
        {"gzip bomb", bomb},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(als_preview_from_bytes(bytes)) << what;
}

// The caps that end a read, each reached with a small limit.
TEST(AlsReader, LimitsEndTheRead) {
    AlsSet set;
    set.tracks = als_track("AudioTrack", "Vox");
    const std::string text = set.xml();
    const std::string file = set.file();

    AlsLimits inflated;
    inflated.max_inflated_bytes = text.size() - 1;
    inflated.min_inflated_bytes = 0;
    EXPECT_FALSE(als_preview_from_bytes(file, inflated));
    inflated.max_inflated_bytes = text.size();
    EXPECT_TRUE(als_preview_from_bytes(file, inflated));

    AlsLimits ratio;
    ratio.min_inflated_bytes = 0;
    ratio.max_inflate_ratio = text.size() / file.size() - 1;
    EXPECT_FALSE(als_preview_from_bytes(file, ratio));

    AlsLimits depth;
    depth.max_depth = 6;
    EXPECT_FALSE(als_preview_from_bytes(file, depth));

    // One attribute of a megabyte in one tag: a token that never ends.
    AlsSet long_tag;
    long_tag.tracks = als_track("AudioTrack", std::string(std::size_t{1} << 20, 'y'));
    AlsLimits token;
    token.max_token_bytes = 512 * 1024;
    EXPECT_FALSE(als_preview_from_bytes(long_tag.file(), token));
    EXPECT_TRUE(als_preview_from_bytes(long_tag.file()));
}

}  // namespace
}  // namespace nolu::preview
