#include "windows/winapi_factory.h"

#ifdef _WIN32
#include "windows/win32/win32_api.h"
#endif

namespace nolu::win {

std::unique_ptr<WinApi> make_system_platform() {
#ifdef _WIN32
    return std::make_unique<Win32Api>();
#else
    // Elsewhere every Windows operation answers "not available".
    return std::make_unique<NullWinApi>();
#endif
}

}  // namespace nolu::win
