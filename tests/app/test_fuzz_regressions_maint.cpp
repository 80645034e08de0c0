// Every input the maintenance fuzzer (fuzz/fuzz_maint) found, and its seeds,
// replayed through the same checks on every test run.
#include <gtest/gtest.h>

#include "../../fuzz/checks_maint.h"
#include "support/temp_dir.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, ReleaseVersionsManifestsAndRedaction) {
    const fs::path fuzz = fs::path(NOLU_TEST_DATA).parent_path().parent_path() / "fuzz";
    int replayed = 0;
    for (const char* kind : {"regressions", "seeds"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fuzz / kind / "maint", ec)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(fuzz::check_maint(test::read_file(entry.path())), "") << entry.path();
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace nolu
