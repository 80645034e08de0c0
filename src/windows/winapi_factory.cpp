#include "windows/winapi_factory.h"

namespace nolu::win {

std::unique_ptr<WinApi> make_system_platform() {
    // Only the "not available" surface exists for now; a Windows build swaps
    // in its native backend here.
    return std::make_unique<NullWinApi>();
}

}  // namespace nolu::win
