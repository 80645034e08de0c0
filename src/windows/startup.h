#pragma once
// Start with Windows: one value in the current user's Run key, holding the
// command line that starts this program hidden ("--minimized") or shown
// ("--show"). open_in_explorer (declared with the platform surface) comes
// along for the callers that show folders.

#include <QString>
#include <array>
#include <filesystem>

#include "constants.h"
#include "windows/winapi.h"

namespace nolu::win {

inline constexpr const char* APP_RUN_NAME = APP_NAME;
// Names written by earlier versions; removed on every registration change.
inline constexpr std::array<const char*, 1> LEGACY_RUN_NAMES{"NOLU Velmar"};

// "\"<this executable>\" --minimized" (or "--show" when not hidden).
QString startup_command(bool start_hidden = true);
// The same for a given executable path (absolute; links resolved by the caller).
QString startup_command_for(const std::filesystem::path& executable, bool start_hidden = true);

// Writes or deletes the Run value and always removes the legacy values.
// Off Windows it does nothing. Registry failures throw RegistryError.
void set_startup(bool enabled, bool start_hidden = true);

// True when the Run value exists. Off Windows false. Failures other than a
// missing key or value throw RegistryError.
bool is_startup_enabled();

}  // namespace nolu::win
