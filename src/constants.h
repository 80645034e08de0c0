#pragma once
// Application identity and the per-user data folder with its files.
//
// The paths are functions, not constants: they are derived from the
// environment at each call, so tests can point LOCALAPPDATA into a temporary
// folder and nothing ever touches the real home folder.

#include <filesystem>
#include <optional>
#include <vector>

namespace nolu {

inline constexpr const char* APP_NAME = "NOLU RAZE DIVE TOOL";
inline constexpr const char* PUBLISHER = "Harrowfen";
// A build can call itself another version (cmake -DNOLU_VERSION=1.0.1), as
// the end-to-end run of the update builds an older and a newer copy.
#ifdef NOLU_VERSION_OVERRIDE
inline constexpr const char* VERSION = NOLU_VERSION_OVERRIDE;
#else
inline constexpr const char* VERSION = "1.0.0";
#endif

// Base folder: $LOCALAPPDATA, else home / ".nolu_zude_voro_tool".
std::filesystem::path appdata_base();
// base / "NOLU RAZE DIVE TOOL"
std::filesystem::path appdata_root();
std::filesystem::path config_path();  // data root / "config.json"
std::filesystem::path state_path();   // data root / "state.json"
std::filesystem::path log_path();     // data root / "logs" / "zude_voro.log"
std::filesystem::path lock_path();    // data root / "app.lock"
// The earlier product's data folders, in reading order:
// base / "NOLU Velmar", then home / ".nolu_velmar" / "NOLU Velmar".
std::vector<std::filesystem::path> legacy_appdata_roots();
// The user's home folder: on Windows the profile folder as the system knows
// it, never $HOME; elsewhere $HOME, else the account's home.
std::filesystem::path home_folder();
// Points home_folder() somewhere else until called with nothing, so that a
// test on Windows never reaches the real profile.
void set_home_folder_for_tests(std::optional<std::filesystem::path> folder);

}  // namespace nolu
