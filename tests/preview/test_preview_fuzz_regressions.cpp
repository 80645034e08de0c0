// Every input the preview fuzzers ever found, replayed through the same
// checks on every test run, together with the seeds they start from.
#include <gtest/gtest.h>

#include <vector>

#include "../../fuzz/checks_preview.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const char* target, const char* kind) {
    std::vector<fs::path> out;
    const fs::path fuzz = fs::path(NOLU_TEST_DATA).parent_path().parent_path() / "fuzz";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fuzz / kind / target, ec))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

TEST(PreviewFuzzRegressions, LiveSets) {
    const auto seeds = inputs("als", "seeds");
    ASSERT_FALSE(seeds.empty());
    for (const fs::path& file : seeds) {
        const std::string bytes = test::read_file(file);
        EXPECT_EQ(fuzz::check_als(bytes), "") << file;
        // A seed the reader refuses would start the fuzzer nowhere.
        EXPECT_TRUE(
            preview::als_preview_from_bytes(fuzz::als_as_file(bytes) ? bytes : test::gzip(bytes)))
            << file;
    }
    for (const fs::path& file : inputs("als", "regressions"))
        EXPECT_EQ(fuzz::check_als(test::read_file(file)), "") << file;
}

TEST(PreviewFuzzRegressions, FlStudioProjects) {
    const auto seeds = inputs("flp", "seeds");
    ASSERT_FALSE(seeds.empty());
    for (const fs::path& file : seeds) {
        EXPECT_EQ(fuzz::check_flp(test::read_file(file)), "") << file;
        EXPECT_TRUE(preview::flp_preview_from_bytes(test::read_file(file))) << file;
    }
    for (const fs::path& file : inputs("flp", "regressions"))
        EXPECT_EQ(fuzz::check_flp(test::read_file(file)), "") << file;
}

}  // namespace
}  // namespace nolu
