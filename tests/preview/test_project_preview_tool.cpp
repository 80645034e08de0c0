// tools/project_preview on real files: one JSON line per file, in the order
// given, with "preview": null for a file it cannot read.
#include <gtest/gtest.h>

#include <QProcess>

#include "json_io.h"
#include "project_files.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

// Runs the built tool as a child process on two readable projects and one cut-short FL Studio
// file, then checks each output line's keys, their order and their values, and the exit code.
TEST(ProjectPreviewTool, PrintsOneLinePerFile) {
#ifndef NOLU_PROJECT_PREVIEW_EXE
    GTEST_SKIP() << "the tool is not built here";
#else
    test::TempDir tmp;
    test::AlsSet set;
    // One MIDI track carrying a Serum VST and a MidiClip from beat 0 to 16: this is what the
    // checks below expect as midi 1, plugins ["Serum"] and length_beats 16.
    set.tracks = test::als_track("MidiTrack", "Bass", "", test::als_vst("Serum"),
                                 test::als_clip("MidiClip", 0, 16));
    test::write_file(tmp / "Bài.als", set.file());
    // Built from a version string, a UTF-16 title and a tempo word of 140000, with file(4); the
    // checks below expect tempo 140, channels 4, the title and "FL Studio " before the version.
    test::write_file(tmp / "Beat.flp", test::FlpBuilder()
                                           .ansi(199, "20.8.4.2576")
                                           .utf16(194, QStringLiteral("Đêm"))
                                           .dword(156, 140000)
                                           .file(4));
    // Only the header bytes with nothing after them, so the tool prints "preview": null for this
    // file and exits with 1.
    test::write_file(tmp / "broken.flp", "FLhd");

    QProcess tool;
    // Paths go in as UTF-16 so that "Bài.als" keeps its letters where narrow strings would use the
    // system's code page.
    tool.start(QStringLiteral(NOLU_PROJECT_PREVIEW_EXE),
               {QString::fromStdU16String((tmp / "Bài.als").u16string()),
                QString::fromStdU16String((tmp / "Beat.flp").u16string()),
                QString::fromStdU16String((tmp / "broken.flp").u16string())});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 1);  // one file had no preview
    // trimmed() drops the final newline, so split gives exactly one entry per file.
    const QList<QByteArray> lines = tool.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);

    const Json als = Json::parse(lines[0].toStdString());
    std::vector<std::string> keys;
    // Keys are gathered in iteration order so the comparison below checks the order in which the
    // tool writes them, not just that they are present.
    for (auto it = als.begin(); it != als.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"file", "tempo", "time_signature", "tracks", "track_names",
                                        "plugins", "length_beats", "saved_by"}));
    EXPECT_EQ(als["file"], (tmp / "Bài.als").string());
    EXPECT_EQ(als["tempo"], 120.0);
    EXPECT_EQ(als["time_signature"], "4/4");
    EXPECT_EQ(als["tracks"], Json::parse(R"({"audio":0,"midi":1,"return":0,"group":0})"));
    EXPECT_EQ(als["track_names"], Json::parse(R"(["Bass"])"));
    EXPECT_EQ(als["plugins"], Json::parse(R"(["Serum"])"));
    EXPECT_EQ(als["length_beats"], 16.0);

    const Json flp = Json::parse(lines[1].toStdString());
    EXPECT_EQ(flp["tracks"], Json::parse(R"({"channels":4})"));
    EXPECT_EQ(flp["tempo"], 140.0);
    EXPECT_EQ(flp["title"], "Đêm");
    EXPECT_EQ(flp["saved_by"], "FL Studio 20.8.4.2576");
    // An FL Studio project reports no time signature: the key is left out, not written as null.
    EXPECT_FALSE(flp.contains("time_signature"));

    EXPECT_EQ(Json::parse(lines[2].toStdString()),
              Json::parse(R"({"file":")" + (tmp / "broken.flp").string() + R"(","preview":null})"));
#endif
}

}  // namespace
}  // namespace nolu
