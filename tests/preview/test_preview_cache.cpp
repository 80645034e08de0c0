// Previews cached beside the copies: read once, read again when a copy's
// recorded hash changes, and invisible to the store.
#include <gtest/gtest.h>

#include <thread>

#include "backup/backup.h"
#include "path_safety.h"
#include "preview/preview_cache.h"
#include "preview/preview_json.h"
#include "project_files.h"
#include "sha256.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::preview {
namespace {

namespace fs = std::filesystem;
using test::als_track;
using test::AlsSet;

std::string set_file(const std::string& tempo, std::initializer_list<const char*> tracks) {
    AlsSet set;
    set.tempo = tempo;
    for (const char* t : tracks) set.tracks += als_track("AudioTrack", t);
    return set.file();
}

class PreviewCacheTest : public ::testing::Test {
  protected:
    PreviewCacheTest()
        : root_(tmp_.path() / "root"),
          folder_(root_ / "Zude Voro Backup" / "Ableton Live" / "Song" / "0123456789"),
          project_(tmp_.path() / "Music" / "Song.als") {
        fs::create_directories(folder_);
        test::write_file(project_, "x");
    }

    // A copy with its sidecar, as the store writes them: paths resolved, with
    // the system's separators, in UTF-8.
    fs::path copy(const std::string& name, const std::string& bytes) {
        // The names are UTF-8, as the cache file spells them; a narrow
        // string would be read in the system's code page on Windows.
        const fs::path path = folder_ / to_path(QString::fromStdString(name));
        test::write_file(path, bytes);
        write_sidecar(path, bytes);
        return path;
    }
    void write_sidecar(const fs::path& path, const std::string& bytes) {
        Json meta = Json::object();
        meta["source"] = to_utf8(resolved_project_path(project_));
        meta["backup"] = to_utf8(resolved_project_path(path));
        meta["created"] = "2024-05-01T13:45:10";
        meta["sha256"] = sha256_hex(bytes);
        meta["project_identity"] = "0123456789";
        meta["backup_scope"] = "project_file_only";
        backup::write_backup_metadata(path, meta);
    }

    test::TempDir tmp_;
    fs::path root_, folder_, project_;
};

TEST_F(PreviewCacheTest, SummarisesEachCopyAgainstTheOlderOne) {
    const fs::path old_copy = copy("Song_2024-05-01_10-00-00.als", set_file("120", {"Vocal"}));
    const fs::path mid_copy =
        copy("Song_2024-05-01_11-00-00.als", set_file("124", {"Vocal", "Bass"}));
    const fs::path new_copy = copy("Song_2024-05-01_12-00-00.als", "not a set");
    const auto summaries =
        PreviewCache::summaries(folder_, {new_copy.filename(), mid_copy, old_copy});

    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_FALSE(summaries.at(new_copy.filename()).preview);
    EXPECT_TRUE(summaries.at(new_copy.filename()).changes.empty());
    const CopySummary& mid = summaries.at(mid_copy);
    ASSERT_TRUE(mid.preview);
    EXPECT_EQ(mid.preview->tempo, 124.0);
    EXPECT_EQ(mid.changes,
              (std::vector<QString>{QStringLiteral("tempo 120 → 124"), QStringLiteral("+1 track"),
                                    QStringLiteral("thêm track ‘Bass’")}));
    ASSERT_TRUE(summaries.at(old_copy).preview);
    EXPECT_TRUE(summaries.at(old_copy).changes.empty());

    // The cache file is the store's business no more than any stranger's:
    // listing, sizes and the project's copies are as they were.
    EXPECT_TRUE(fs::is_regular_file(folder_ / PREVIEW_CACHE_FILE_NAME));
    EXPECT_EQ(backup::list_backups(root_).size(), 3u);
    EXPECT_EQ(backup::backup_store_usage(root_).copies, 3u);
    EXPECT_EQ(backup::list_project_backups(root_, project_).size(), 3u);
    backup::cleanup_to_total_limit(root_, 1);
    EXPECT_TRUE(fs::exists(folder_ / PREVIEW_CACHE_FILE_NAME));
}

// A copy whose size and recorded hash are unchanged is not read again (its
// bytes swapped behind the store's back still show the cached preview); one
// whose recorded hash changed is.
TEST_F(PreviewCacheTest, ReadsACopyAgainOnlyWhenItsHashChanged) {
    const std::string first = set_file("120", {"Vocal"});
    const fs::path c = copy("Song_2024-05-01_10-00-00.als", first);
    ASSERT_EQ(PreviewCache::preview(c)->tempo, 120.0);

    std::string same_size = set_file("121", {"Vocal"});
    ASSERT_EQ(same_size.size(), first.size());
    test::write_file(c, same_size);
    EXPECT_EQ(PreviewCache::preview(c)->tempo, 120.0);

    write_sidecar(c, same_size);
    EXPECT_EQ(PreviewCache::preview(c)->tempo, 121.0);
}

// Without a recorded hash the modification time stands in for it.
TEST_F(PreviewCacheTest, CopiesWithoutSidecarAreKeyedByTheirTime) {
    const fs::path c = folder_ / "Song_2024-05-01_10-00-00.als";
    test::write_file(c, set_file("120", {"Vocal"}));
    test::set_file_time(c, 1'700'000'000);
    ASSERT_EQ(PreviewCache::preview(c)->tempo, 120.0);
    test::write_file(c, set_file("121", {"Vocal"}));
    test::set_file_time(c, 1'700'000'000);
    EXPECT_EQ(PreviewCache::preview(c)->tempo, 120.0);
    test::set_file_time(c, 1'700'000'001);
    EXPECT_EQ(PreviewCache::preview(c)->tempo, 121.0);
}

// Entries of copies that are gone leave the file; a damaged file is read as
// empty and written anew.
TEST_F(PreviewCacheTest, ForgetsCopiesThatAreGoneAndSurvivesADamagedFile) {
    const fs::path a = copy("Song_2024-05-01_10-00-00.als", set_file("120", {"A"}));
    const fs::path b = copy("Song_2024-05-01_11-00-00.als", set_file("130", {"B"}));
    PreviewCache::summaries(folder_, {b, a});
    Json cache = read_json_object(PreviewCache::cache_path(folder_));
    EXPECT_EQ(cache["copies"].size(), 2u);

    fs::remove(a);
    PreviewCache::summaries(folder_, {b});
    cache = read_json_object(PreviewCache::cache_path(folder_));
    ASSERT_EQ(cache["copies"].size(), 1u);
    EXPECT_TRUE(cache["copies"].contains("Song_2024-05-01_11-00-00.als"));

    test::write_file(PreviewCache::cache_path(folder_), "{\"format\": 1, \"copies\": [");
    EXPECT_EQ(PreviewCache::preview(b)->tempo, 130.0);
    EXPECT_EQ(read_json_object(PreviewCache::cache_path(folder_))["copies"].size(), 1u);
}

// The file is read for the entries asked for only: their place in it, the
// way their names are written and damage elsewhere in it do not matter; a
// file of another format, cut short or with more after its end is not used.
TEST_F(PreviewCacheTest, FindsItsEntriesWhereverTheFileHasThem) {
    const std::string name = "Bài hát_2024-05-01_10-00-00.als";
    const std::string first = set_file("120", {"Vocal"});
    const fs::path c = copy(name, first);
    ASSERT_EQ(PreviewCache::preview(c)->tempo, 120.0);
    const std::string entry =
        read_json_object(PreviewCache::cache_path(folder_))["copies"][name].dump();
    // The copy's bytes change behind the store's back: 120 is the cached
    // preview, 121 a second reading.
    const std::string same_size = set_file("121", {"Vocal"});
    ASSERT_EQ(same_size.size(), first.size());
    test::write_file(c, same_size);

    const std::string key = "\"" + name + "\"";
    const std::string escaped_key = Json(name).dump(-1, ' ', true);
    ASSERT_NE(escaped_key, key);
    const struct {
        std::string text;
        double tempo;
    } cases[] = {
        {"{\"format\": 1, \"copies\": {" + key + ": " + entry + "}}", 120},
        {"{\"copies\": {" + key + ": " + entry + "}, \"format\": 1}", 120},
        {"{\"format\":1,\"copies\":{" + escaped_key + ":" + entry + "}}", 120},
        {"{\"format\": 1, \"copies\": {\"x\\\"}{.als\": {\"t\": \"a\\\\\\\"}]\", \"n\": [[{}]]}, " +
             key + ": " + entry + ", \"y.als\": {\"size\": }}}",
         120},
        {"{\"format\": 2, \"copies\": {" + key + ": " + entry + "}}", 121},
        {"{\"format\": 1, \"copies\": [" + entry + "]}", 121},
        {"{\"format\": 1, \"copies\": {" + key + ": " + entry + "}} x", 121},
        {"{\"format\": 1, \"copies\": {" + key + ": " + entry + ",", 121},
        {"{\"format\": 1, \"copies\": {" + key + ": {\"size\": " + std::to_string(first.size()) +
             ", \"sha256\": }}}",
         121},
    };
    for (const auto& [text, tempo] : cases) {
        test::write_file(PreviewCache::cache_path(folder_), text);
        EXPECT_EQ(PreviewCache::preview(c)->tempo, tempo) << text;
    }
}

// Two workers asking at once both get every preview, and the file keeps them.
TEST_F(PreviewCacheTest, TwoThreadsAtOnce) {
    std::vector<fs::path> copies;
    for (int i = 0; i < 8; ++i)
        copies.push_back(copy("Song_2024-05-01_1" + std::to_string(i) + "-00-00.als",
                              set_file(std::to_string(100 + i), {"T"})));
    std::map<fs::path, CopySummary> one, two;
    std::thread t1([&] { one = PreviewCache::summaries(folder_, copies); });
    std::thread t2([&] { two = PreviewCache::summaries(folder_, copies); });
    t1.join();
    t2.join();
    EXPECT_EQ(one, two);
    ASSERT_EQ(one.size(), copies.size());
    for (const auto& [path, summary] : one) EXPECT_TRUE(summary.preview) << path;
    EXPECT_EQ(read_json_object(PreviewCache::cache_path(folder_))["copies"].size(), copies.size());
}

// The JSON form keeps every field, both formats.
TEST(PreviewJson, RoundTrips) {
    ProjectPreview als;
    als.tempo = 92.5;
    als.time_signature = TimeSignature{6, 8};
    als.tracks = TrackCounts{1, 2, 3, 4, std::nullopt};
    als.track_names = {QStringLiteral("Lời"), QStringLiteral("")};
    als.plugins = {QStringLiteral("Serum")};
    als.length_beats = 256;
    als.saved_by = QStringLiteral("Ableton Live 12.0.5");
    ProjectPreview flp;
    flp.format = ProjectFormat::fl_studio;
    flp.tracks.channels = 7;
    flp.title = QStringLiteral("Mùa hè");
    for (const ProjectPreview& p : {als, flp}) EXPECT_EQ(preview_from_json(preview_to_json(p)), p);
    EXPECT_EQ(preview_to_json(flp).dump(),
              R"({"tracks":{"channels":7},"track_names":[],"plugins":[],"title":"Mùa hè"})");
    EXPECT_FALSE(preview_from_json(Json::parse(R"({"tracks": {"audio": 1}})")));
}

}  // namespace
}  // namespace nolu::preview
