/*
 * Checks that on_ac_power maps the simulated AC line status to a three-way answer. Online gives
 * true, offline or any other known byte gives false, and unknown or a failed query gives
 * std::nullopt. Each case installs a fresh simulated desktop and confirms nothing was sent.
 */
#include <gtest/gtest.h>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "windows/power.h"

namespace nolu {
namespace {

struct PowerCase {
    std::optional<uint8_t> ac_line_status;  // nullopt: the status query fails
    std::optional<bool> expected;
};

class PowerTable : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerTable, AcLineStatusMapsToThreeValues) {
    sim::FakeClock clock;
    sim::SimulatedDesktop desktop(clock);
    win::ScopedPlatform installed(desktop);
    desktop.set_ac_line_status(GetParam().ac_line_status);
    EXPECT_EQ(win::on_ac_power(), GetParam().expected);
    EXPECT_TRUE(desktop.nothing_sent());
}

// Five rows cover all three outcomes, including a value that is neither online, offline nor
// unknown.
INSTANTIATE_TEST_SUITE_P(
    Cases, PowerTable,
    ::testing::Values(PowerCase{win::AC_LINE_ONLINE, true},  // also a desktop without battery
                      PowerCase{win::AC_LINE_OFFLINE, false},
                      PowerCase{win::AC_LINE_UNKNOWN, std::nullopt},
                      PowerCase{uint8_t{2}, false},  // any other value is not mains
                      PowerCase{std::nullopt, std::nullopt}));

}  // namespace
}  // namespace nolu
