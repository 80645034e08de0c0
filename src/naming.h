#pragma once
// Safe file names and the targets for projects the DAW never saved.

#include <QDateTime>
#include <QString>
#include <filesystem>
#include <optional>

namespace nolu {

// A text usable as a file or folder name: reserved characters and control
// characters become "_", blanks and dots are trimmed at both ends, at most
// 120 characters; "Untitled" when nothing is left.
QString safe_name(const QString& text);

// root / folder_name / <prefix>_<YYYYmmdd_HHMMSS> / <same>.ext, or with
// "_2", "_3", ... before the extension while a candidate exists. Creates
// nothing on disk. `when` defaults to the current local time.
std::filesystem::path make_untitled_target(const std::filesystem::path& root,
                                           const QString& folder_name, const QString& prefix,
                                           const QString& extension,
                                           const std::optional<QDateTime>& when = std::nullopt);

}  // namespace nolu
