/*
 * Derives the per-user folder and its file paths from the environment on every call. Every path
 * builds on appdata_base(), which is also where home_folder() and its test override come in.
 */
#include "constants.h"

#include <QDir>
#include <QtGlobal>

#include "file_system.h"
#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

namespace {
// The override stays in force until it is reset with std::nullopt.
std::optional<fs::path>& home_override() {
    static std::optional<fs::path> path;
    return path;
}
}  // namespace

void set_home_folder_for_tests(std::optional<fs::path> folder) {
    home_override() = std::move(folder);
}

fs::path home_folder() {
    // The override is checked first on every platform, before any environment variable.
    if (home_override()) return *home_override();
#ifdef _WIN32
    // The profile folder as Windows knows it; HOME, where a shell set one,
    // is not the user's profile.
    fs::path profile = fsys::user_folder(fsys::UserFolder::profile);
    if (!profile.empty()) return profile;
#else
    // An empty HOME falls to the system's profile folder and then to Qt's home path.
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return to_path(home);
    fs::path profile = fsys::user_folder(fsys::UserFolder::profile);
    if (!profile.empty()) return profile;
#endif
    return to_path(QDir::homePath());
}

fs::path appdata_base() {
    // LOCALAPPDATA wins on any platform: with LOCALAPPDATA=/tmp/x, the root is /tmp/x/NOLU RAZE
    // DIVE TOOL.
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return to_path(local);
    return home_folder() / ".nolu_zude_voro_tool";
}

fs::path appdata_root() {
    return appdata_base() / APP_NAME;
}
fs::path config_path() {
    return appdata_root() / "config.json";
}
fs::path state_path() {
    return appdata_root() / "state.json";
}
fs::path log_path() {
    return appdata_root() / "logs" / "zude_voro.log";
}
fs::path lock_path() {
    return appdata_root() / "app.lock";
}

std::vector<fs::path> legacy_appdata_roots() {
    // The second root always sits under the home folder, whatever LOCALAPPDATA holds.
    return {appdata_base() / "NOLU Velmar", home_folder() / ".nolu_velmar" / "NOLU Velmar"};
}

}  // namespace nolu
