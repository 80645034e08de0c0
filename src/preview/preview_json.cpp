/*
 * Converts a ProjectPreview to and from the JSON object kept per copy in the preview cache.
 * Writing puts out either an FL Studio channel count or the four Live track-kind counts. Reading
 * returns nothing when the object lacks valid track counts or a name list is malformed. It drops
 * non-finite numbers and unreadable time signatures, and passes names through the same cleaning
 * and caps the file readers use.
 */
#include "preview/preview_json.h"

#include <cmath>

#include "preview/preview_internal.h"

namespace nolu::preview {
namespace {

std::string utf8(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// get_ref throws on a non-string, so every caller checks is_string first.
QString text_of(const Json& v) {
    return QString::fromUtf8(v.get_ref<const std::string&>());
}

Json names(const std::vector<QString>& list) {
    Json out = Json::array();
    for (const QString& name : list) out.push_back(utf8(name));
    return out;
}

// NaN or infinity counts as absent, so a damaged cache value is left out rather than shown.
std::optional<double> finite_number(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Only integers from 0 to 1e9 pass, which always fit an int; -1 or 3.5 give nothing, and
// preview_from_json then rejects the whole preview.
std::optional<int> count(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < 0 || v > 1'000'000'000) return std::nullopt;
    return static_cast<int>(v);
}

// A missing key is allowed and leaves the list empty, while a non-array or any non-string element
// fails the preview. add_name stops at PREVIEW_MAX_NAMES.
bool read_names(const Json& object, const char* key, std::vector<QString>& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_array()) return false;
    for (const Json& name : *it) {
        if (!name.is_string()) return false;
        detail::add_name(out, text_of(name));
    }
    return true;
}

}  // namespace

Json preview_to_json(const ProjectPreview& p) {
    Json out = Json::object();
    if (p.tempo) out["tempo"] = *p.tempo;
    if (p.time_signature) out["time_signature"] = utf8(p.time_signature->text());
    Json tracks = Json::object();
    if (p.tracks.channels) {
        tracks["channels"] = *p.tracks.channels;
    } else {
        tracks["audio"] = p.tracks.audio;
        tracks["midi"] = p.tracks.midi;
        tracks["return"] = p.tracks.return_tracks;
        tracks["group"] = p.tracks.group;
    }
    out["tracks"] = std::move(tracks);
    out["track_names"] = names(p.track_names);
    out["plugins"] = names(p.plugins);
    if (p.length_beats) out["length_beats"] = *p.length_beats;
    if (p.title) out["title"] = utf8(*p.title);
    if (p.saved_by) out["saved_by"] = utf8(*p.saved_by);
    return out;
}

std::optional<ProjectPreview> preview_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const auto tracks = v.find("tracks");
    if (tracks == v.end() || !tracks->is_object()) return std::nullopt;
    ProjectPreview p;
    // The presence of "channels" alone marks FL Studio, and any Live kind counts beside it are
    // ignored.
    if (tracks->contains("channels")) {
        p.format = ProjectFormat::fl_studio;
        p.tracks.channels = count(*tracks, "channels");
        if (!p.tracks.channels) return std::nullopt;
    } else {
        const auto audio = count(*tracks, "audio"), midi = count(*tracks, "midi"),
                   returns = count(*tracks, "return"), group = count(*tracks, "group");
        if (!audio || !midi || !returns || !group) return std::nullopt;
        p.tracks = TrackCounts{*audio, *midi, *returns, *group, std::nullopt};
    }
    p.tempo = finite_number(v, "tempo");
    p.length_beats = finite_number(v, "length_beats");
    if (const auto ts = v.find("time_signature"); ts != v.end() && ts->is_string()) {
        // "4/4" gives 4 and 4. "4" has no second part, so toInt fails, while "0/4" or "3/4/4" are
        // refused. Each of these leaves the time signature unset but keeps the preview.
        const QStringList parts = text_of(*ts).split(u'/');
        bool ok1 = false, ok2 = false;
        const int num = parts.value(0).toInt(&ok1), den = parts.value(1).toInt(&ok2);
        if (parts.size() == 2 && ok1 && ok2 && num > 0 && den > 0)
            p.time_signature = TimeSignature{num, den};
    }
    if (!read_names(v, "track_names", p.track_names)) return std::nullopt;
    std::vector<QString> plugins;
    if (!read_names(v, "plugins", plugins)) return std::nullopt;
    p.plugins = std::move(plugins);
    if (const auto t = v.find("title"); t != v.end() && t->is_string()) p.title = text_of(*t);
    if (const auto s = v.find("saved_by"); s != v.end() && s->is_string()) p.saved_by = text_of(*s);
    return p;
}

}  // namespace nolu::preview
