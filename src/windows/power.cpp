#include "windows/power.h"

#include "windows/winapi.h"

namespace nolu::win {

std::optional<bool> on_ac_power() {
    WinApi& api = platform();
    if (!api.is_windows()) return std::nullopt;
    const std::optional<uint8_t> status = api.ac_line_status();
    if (!status || *status == AC_LINE_UNKNOWN) return std::nullopt;
    // A desktop without a battery reports "online"; any value other than
    // online that is not "unknown" counts as battery.
    return *status == AC_LINE_ONLINE;
}

}  // namespace nolu::win
