#pragma once
// Helpers shared by the engine's source files; not part of its interface.

#include <QString>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "clock.h"
#include "models.h"

namespace nolu::service_detail {

inline QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// The key form of a project path: absolute, links resolved, as text.
QString resolved_key(const std::filesystem::path& path);

// File name with extension, and without.
QString file_name_of(const std::filesystem::path& path);
QString stem_of(const std::filesystem::path& path);
QString path_text(const std::filesystem::path& path);

// Whole seconds left, rounded up, never below 0.
inline int64_t ceil_seconds(double seconds) {
    if (seconds <= 0) return 0;
    return static_cast<int64_t>(std::ceil(seconds - 1e-9));
}

// The DAWs of a per-key map in profile order (FL Studio first).
std::vector<RunningDaw> in_profile_order(const std::map<QString, RunningDaw>& daws);

}  // namespace nolu::service_detail
