#pragma once
// Build-time defaults.

namespace nolu {

// Update-manifest address used when the setting `update_manifest_url` is
// empty. Empty in this build: without a configured address the update check
// has nothing to ask.
inline constexpr const char* UPDATE_MANIFEST_URL = "";

}  // namespace nolu
