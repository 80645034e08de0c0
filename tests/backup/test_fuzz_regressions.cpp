// Every input a fuzzer of fuzz/ ever found, replayed through the same checks
// on every test run, together with the seeds the fuzzers start from.
#include <gtest/gtest.h>

#include <vector>

#include "../../fuzz/checks.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const char* target) {
    std::vector<fs::path> out;
    const fs::path fuzz = fs::path(NOLU_TEST_DATA).parent_path().parent_path() / "fuzz";
    for (const char* kind : {"regressions", "seeds"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fuzz / kind / target, ec))
            if (entry.is_regular_file()) out.push_back(entry.path());
    }
    return out;
}

TEST(FuzzRegressions, SettingsAndState) {
    test::TempDir tmp;
    test::ScopedDataRoot data_root(tmp.path());
    const auto files = inputs("config_state");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files)
        EXPECT_EQ(fuzz::check_config_state(test::read_file(file)), "") << file;
}

TEST(FuzzRegressions, Sidecars) {
    test::TempDir tmp;
    const auto files = inputs("sidecar");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files)
        EXPECT_EQ(fuzz::check_sidecar(test::read_file(file), tmp.path()), "") << file;
}

TEST(FuzzRegressions, TitlesAndNames) {
    const auto files = inputs("names");
    ASSERT_FALSE(files.empty());
    for (const fs::path& file : files)
        EXPECT_EQ(fuzz::check_names(test::read_file(file)), "") << file;
}

}  // namespace
}  // namespace nolu
