/*
 * Loads and saves the config and state records as JSON files in the data root, holding one
 * process-wide recursive mutex for each whole load or save. When the current file reads as an
 * empty map, loading falls back to the earlier product's folders, in the order
 * legacy_appdata_roots() gives. Only a config found there is written back at once; a legacy state
 * stays in memory until voro_state() is called.
 */
#include "config.h"

#include <system_error>

#include "constants.h"
#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

// A function-local static is built on first use, so callers never meet an unconstructed mutex;
// being recursive, a thread already holding it can take it again.
std::recursive_mutex& config_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

Json _read_json(const fs::path& path) {
    return read_json_object(path);
}

void _write_json_atomic(const fs::path& path, const Json& data) {
    write_json_atomic(path, data);
}

Json _legacy_json(const QString& filename) {
    // The first non-empty map wins, so an empty or unreadable file in the first root falls through
    // to the second.
    for (const fs::path& root : legacy_appdata_roots()) {
        Json data = _read_json(root / to_path(filename));
        if (!data.empty()) return data;
    }
    return Json::object();
}

AppConfig load_config() {
    std::lock_guard lock(config_mutex());
    Json data = _read_json(config_path());
    bool from_legacy = false;
    if (data.empty()) {
        data = _legacy_json(QStringLiteral("config.json"));
        from_legacy = !data.empty();
    }
    AppConfig config = AppConfig::from_dict(data);
    std::error_code ec;
    // This uses the error_code overload, so a folder that cannot be made does not throw and the
    // loaded config is still returned.
    fs::create_directories(appdata_root(), ec);
    if (from_legacy) {
        // Carry the earlier product's settings over at once. A failure here
        // must not stop the start: the settings are in memory and the next
        // save tries again.
        try {
            _write_json_atomic(config_path(), config.to_dict());
        } catch (const std::exception&) {
        }
    }
    return config;
}

void voro_config(const AppConfig& config) {
    std::lock_guard lock(config_mutex());
    _write_json_atomic(config_path(), config.to_dict());
}

RuntimeState load_state() {
    std::lock_guard lock(config_mutex());
    Json data = _read_json(state_path());
    if (data.empty()) data = _legacy_json(QStringLiteral("state.json"));
    return RuntimeState::from_dict(data);
}

void voro_state(const RuntimeState& state) {
    std::lock_guard lock(config_mutex());
    _write_json_atomic(state_path(), state.to_dict());
}

}  // namespace nolu
