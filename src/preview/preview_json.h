#pragma once
// A preview as JSON: the line tools/project_preview prints per file and the
// value the preview cache keeps per copy.
//
//   {"tempo": 124.0, "time_signature": "4/4",
//    "tracks": {"audio": 2, "midi": 3, "return": 2, "group": 1},   (FL Studio: {"channels": 9})
//    "track_names": [...], "plugins": [...], "length_beats": 256.0,
//    "title": "...", "saved_by": "..."}
//
// Values a file does not give are left out.

#include <optional>

#include "json_io.h"
#include "preview/project_preview.h"

namespace nolu::preview {

Json preview_to_json(const ProjectPreview& preview);
// Nothing for a value that is not such an object.
std::optional<ProjectPreview> preview_from_json(const Json& value);

}  // namespace nolu::preview
