#pragma once
// Whether the computer runs on mains power. The engine polls this and makes
// an emergency save when the answer turns from mains to battery.

#include <optional>

namespace nolu::win {

// true: on mains power; false: on battery; nullopt: unknown (status not
// readable, reported as unknown by the system, or off Windows).
std::optional<bool> on_ac_power();

}  // namespace nolu::win
