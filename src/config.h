#pragma once
// config.json and state.json in the data root. Loading never fails because
// of what a file holds; writing is atomic and reports failure as an
// exception (std::runtime_error) to the caller.

#include <filesystem>
#include <mutex>

#include "json_io.h"
#include "models.h"

namespace nolu {

// Reads config.json, else the earlier product's config.json (which is then
// written to config.json at once), else the defaults.
AppConfig load_config();
// Writes config.json from the record.
void voro_config(const AppConfig& config);
// Reads state.json, else the earlier product's state.json, else empty.
// Writes nothing.
RuntimeState load_state();
// Writes state.json from the record (the caller passes a consistent copy).
void voro_state(const RuntimeState& state);

// The module's process-wide recursive mutex: held for each whole load/save.
std::recursive_mutex& config_mutex();

// Internal steps, exposed for the tests.
Json _read_json(const std::filesystem::path& path);
void _write_json_atomic(const std::filesystem::path& path, const Json& data);
// The first non-empty map among the legacy folders' files of that name.
Json _legacy_json(const QString& filename);

}  // namespace nolu
