#pragma once
// The properties the preview fuzz targets check, shared with the test that
// replays every input they ever found (tests/preview/test_preview_fuzz_
// regressions). Each check takes arbitrary bytes and returns an empty text
// when every property held, else what went wrong.

#include <cmath>
#include <string>

#include "../tests/preview/project_files.h"
#include "preview/preview_json.h"
#include "preview/project_preview.h"

namespace nolu::fuzz {

// What holds for any preview a reader gives: values in range, lists and
// names within their caps, a JSON round trip that keeps it, and no change
// between a preview and itself.
inline std::string check_preview(const std::optional<preview::ProjectPreview>& p) {
    using namespace nolu::preview;
    if (!p) return {};
    if (p->tempo && !(std::isfinite(*p->tempo) && *p->tempo > 0 && *p->tempo <= 1000))
        return "tempo out of range";
    if (p->time_signature) {
        const int den = p->time_signature->denominator;
        if (p->time_signature->numerator < 1 || p->time_signature->numerator > 99 || den < 1 ||
            den > 32 || (den & (den - 1)) != 0)
            return "impossible time signature";
    }
    if (p->length_beats && !(std::isfinite(*p->length_beats) && *p->length_beats >= 0))
        return "length out of range";
    const TrackCounts& t = p->tracks;
    if (t.audio < 0 || t.midi < 0 || t.return_tracks < 0 || t.group < 0 ||
        (t.channels && *t.channels < 0))
        return "negative count";
    if (p->track_names.size() > PREVIEW_MAX_NAMES || p->plugins.size() > PREVIEW_MAX_NAMES)
        return "more names than the cap";
    for (const auto* list : {&p->track_names, &p->plugins})
        for (const QString& name : *list)
            if (name.size() > PREVIEW_MAX_NAME_CHARS) return "name longer than the cap";
    if (preview_from_json(preview_to_json(*p)) != p) return "JSON round trip changed the preview";
    if (!describe_changes(*p, *p).empty()) return "a preview differs from itself";
    return {};
}

// A Live set: bytes that begin like gzip as the file; any others as the XML
// inside one, so that the fuzzer reaches the parser and not only gzip.
inline bool als_as_file(const std::string& bytes) {
    return !bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0x1f;
}
// The caps are smaller than the reader's own: a fuzzer soon learns to write
// gzip that inflates as far as it is let, and each run would then inflate
// 16 MiB. The caps themselves are tested apart (tests/preview).
inline preview::AlsLimits fuzz_als_limits() {
    preview::AlsLimits limits;
    limits.min_inflated_bytes = 256 * 1024;
    limits.max_inflated_bytes = 1024 * 1024;
    limits.max_token_bytes = 256 * 1024;
    return limits;
}
inline std::string check_als(const std::string& bytes) {
    return check_preview(preview::als_preview_from_bytes(
        als_as_file(bytes) ? bytes : test::gzip(bytes, 1), fuzz_als_limits()));
}

inline std::string check_flp(const std::string& bytes) {
    return check_preview(preview::flp_preview_from_bytes(bytes));
}

}  // namespace nolu::fuzz
