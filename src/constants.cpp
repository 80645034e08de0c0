#include "constants.h"

#include <QDir>
#include <QtGlobal>

#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

fs::path home_folder() {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return to_path(home);
    return to_path(QDir::homePath());
}

fs::path appdata_base() {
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
    return {appdata_base() / "NOLU Velmar", home_folder() / ".nolu_velmar" / "NOLU Velmar"};
}

}  // namespace nolu
