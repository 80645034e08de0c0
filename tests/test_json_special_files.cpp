// Settings and state files that are no plain file (a pipe, a device, a
// folder) or longer than any real one: the loader returns at once and takes
// them for damaged files, so the earlier product's files and then the
// defaults apply. A pipe used to hang the start for ever, and a link to
// /dev/zero filled the memory.
#include <gtest/gtest.h>

// Pipes, /dev/zero and the child process are POSIX; the Windows side of
// refusing a pipe is in test_file_system.cpp.
#ifndef _WIN32
#include <sys/stat.h>

#include "config.h"
#include "constants.h"
#include "json_io.h"
#include "support/child_watchdog.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::write_file;

enum class Stand { pipe, endless, folder };

void put_in_place(const fs::path& path, Stand stand) {
    fs::remove_all(path);
    fs::create_directories(path.parent_path());
    switch (stand) {
        case Stand::pipe:
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
            break;
        case Stand::endless:
            fs::create_symlink("/dev/zero", path);
            break;
        case Stand::folder:
            fs::create_directory(path);
            break;
    }
}

class SpecialFiles : public ::testing::Test {
  protected:
    SpecialFiles() {
        // What the damaged-file path finds: the earlier product's files.
        write_file(legacy_appdata_roots()[0] / "config.json", R"({"keep_versions": 9})");
        write_file(legacy_appdata_roots()[0] / "state.json",
                   R"({"project_last_seen": {"D:\\a.flp": 1.5}})");
    }

    // Loads both files in a child process with a real-time alarm: a reader
    // that waits on a pipe, or reads without end, fails instead of hanging.
    // The watchdog is there for a read that blocks for ever; a 64 MiB file
    // read on a loaded machine under the sanitizers may take a while.
    static test::ChildOutcome loads_as_damaged(unsigned seconds = 10) {
        return test::run_in_child(
            [] {
                const AppConfig config = load_config();
                const RuntimeState state = load_state();
                return config.keep_versions == 9 &&
                       state.project_last_seen.get(QStringLiteral("D:\\a.flp")) == 1.5;
            },
            seconds);
    }

    test::TempDir tmp;
    test::ScopedDataRoot data_root{tmp.path()};
};

TEST_F(SpecialFiles, APipeADeviceOrAFolderInPlaceOfAFileIsDamaged) {
    struct Case {
        const char* name;
        Stand stand;
    };
    const Case cases[] = {
        {"a pipe nobody writes to", Stand::pipe},
        {"a link to /dev/zero", Stand::endless},
        {"a folder", Stand::folder},
    };
    for (const auto& c : cases) {
        put_in_place(config_path(), c.stand);
        put_in_place(state_path(), c.stand);
        const test::ChildOutcome outcome = loads_as_damaged();
        EXPECT_TRUE(outcome) << c.name << ": " << outcome.what;
    }
    // The settings taken from the earlier product replaced the pipe.
    put_in_place(config_path(), Stand::pipe);
    ASSERT_TRUE(loads_as_damaged());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(config_path())));
    EXPECT_EQ(load_config().keep_versions, 9);
}

TEST_F(SpecialFiles, AFileLongerThanTheCapIsDamaged) {
    // Valid JSON, blanks padding it one byte past the cap.
    std::string text = R"({"keep_versions": 5, "project_last_seen": {"D:\\b.flp": 2.5}})";
    text.insert(text.size() - 1, JSON_MAX_FILE_BYTES + 1 - text.size(), ' ');
    ASSERT_EQ(text.size(), JSON_MAX_FILE_BYTES + 1);
    write_file(config_path(), text);
    fs::create_hard_link(config_path(), state_path());  // the same bytes, written once
    const test::ChildOutcome outcome = loads_as_damaged(120);
    EXPECT_TRUE(outcome) << outcome.what;
}

// The state is written through "state.json.tmp": a pipe under that name
// (nobody reading it) used to hold the write, and the program, for ever.
TEST_F(SpecialFiles, APipeInPlaceOfTheTemporaryFileIsReplacedAndTheWriteGoesThrough) {
    fs::path tmp_name = state_path();
    tmp_name += ".tmp";
    put_in_place(tmp_name, Stand::pipe);
    const test::ChildOutcome outcome = test::run_in_child([] {
        RuntimeState state;
        state.project_last_seen.set(QStringLiteral("D:\\c.flp"), 3.5);
        voro_state(state);
        return load_state().project_last_seen.get(QStringLiteral("D:\\c.flp")) == 3.5;
    });
    EXPECT_TRUE(outcome) << outcome.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp_name)));
}

TEST(JsonFileReads, APipeOrADeviceGivesAnEmptyObjectAtOnce) {
    const test::TempDir tmp;
    const fs::path pipe = tmp / "pipe.json";
    const fs::path zero = tmp / "zero.json";
    put_in_place(pipe, Stand::pipe);
    put_in_place(zero, Stand::endless);
    const test::ChildOutcome outcome = test::run_in_child([&] {
        return read_json_object(pipe) == Json::object() &&
               read_json_object(zero, JSON_MAX_SIDECAR_BYTES) == Json::object();
    });
    EXPECT_TRUE(outcome) << outcome.what;
}

}  // namespace
}  // namespace nolu

#endif
