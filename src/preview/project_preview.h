#pragma once
// What a version copy holds, read straight from the project file without the
// DAW: tempo, time signature, tracks, plug-ins, length. The restore list shows
// it beside each copy so the user can tell versions apart before restoring.
//
// Project files come from disk and may be damaged, cut short or made to hurt
// a reader. Every reader here gives "no preview" (an empty optional) for a
// file it cannot read, and none of them throws, recurses on the file's
// structure, or takes time or memory beyond the caps below.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace nolu::preview {

enum class ProjectFormat { ableton_live, fl_studio };

// Tracks by kind. A Live set fills the four track kinds; an FL Studio
// project has no such kinds and fills `channels` (its channel rack) instead.
struct TrackCounts {
    int audio = 0;
    int midi = 0;  // MIDI and instrument tracks
    int return_tracks = 0;
    int group = 0;
    std::optional<int> channels;

    int total() const { return channels ? *channels : audio + midi + return_tracks + group; }
    bool operator==(const TrackCounts&) const = default;
};

struct TimeSignature {
    int numerator = 4;
    int denominator = 4;

    QString text() const {
        return QString::number(numerator) + u'/' + QString::number(denominator);
    }
    bool operator==(const TimeSignature&) const = default;
};

struct ProjectPreview {
    ProjectFormat format = ProjectFormat::ableton_live;
    std::optional<double> tempo;  // beats per minute
    std::optional<TimeSignature> time_signature;
    TrackCounts tracks;
    // Live: the tracks' names in set order. FL Studio: the channels' names,
    // then the playlist tracks the user named.
    std::vector<QString> track_names;
    // Plug-ins and built-in devices, each name once, in order of first use.
    std::vector<QString> plugins;
    std::optional<double> length_beats;  // end of the last arrangement clip
    std::optional<QString> title;        // FL Studio's project title
    std::optional<QString> saved_by;     // "Ableton Live 11.3.4", "FL Studio 21.2.3.4004"

    bool operator==(const ProjectPreview&) const = default;
};

// ---------------------------------------------------------------------------
// Caps for untrusted files

// Inflated XML read from a Live set at most: the smaller of this and
// ALS_MAX_INFLATE_RATIO times the file's size (but never below
// ALS_MIN_INFLATED_BYTES, so a small set is never refused for its size).
// Real sets inflate 5 to 20 times; deflate cannot pass about 1032 times, so a
// gzip bomb meets the ratio long before it fills the memory or the hour.
inline constexpr std::uint64_t ALS_MAX_INFLATED_BYTES = std::uint64_t{512} << 20;
inline constexpr std::uint64_t ALS_MAX_INFLATE_RATIO = 200;
inline constexpr std::uint64_t ALS_MIN_INFLATED_BYTES = std::uint64_t{16} << 20;
// Elements nested deeper than this end the read: Live nests about 40 deep.
inline constexpr int ALS_MAX_XML_DEPTH = 256;
// One XML token (a text or a tag) longer than this ends the read: the parser
// holds all of it, and reads it again from its start each time more text
// comes. Plug-in states are skipped before parsing, so real sets stay far
// below it.
inline constexpr std::size_t ALS_MAX_TOKEN_BYTES = std::size_t{4} << 20;

// Events read from an FL Studio project at most. A large project holds a few
// hundred thousand.
inline constexpr std::uint64_t FLP_MAX_EVENTS = 20'000'000;
// Text and data events longer than this are skipped unread: a name or a
// plug-in's identity never comes near it, a plug-in's saved state may.
inline constexpr std::size_t FLP_MAX_TEXT_BYTES = 64 * 1024;

// Names kept per list (tracks, plug-ins) and characters kept per name; the
// counts go on past the first cap.
inline constexpr std::size_t PREVIEW_MAX_NAMES = 1000;
inline constexpr int PREVIEW_MAX_NAME_CHARS = 200;

// Where the Live reader stops; the defaults are the constants above. Tests
// use smaller ones to reach a cap quickly.
struct AlsLimits {
    std::uint64_t max_inflated_bytes = ALS_MAX_INFLATED_BYTES;
    std::uint64_t max_inflate_ratio = ALS_MAX_INFLATE_RATIO;
    std::uint64_t min_inflated_bytes = ALS_MIN_INFLATED_BYTES;
    int max_depth = ALS_MAX_XML_DEPTH;
    std::size_t max_token_bytes = ALS_MAX_TOKEN_BYTES;
};

// ---------------------------------------------------------------------------
// Readers

// A Live set (.als, gzip-compressed XML), streamed: the inflated text is
// never held whole.
std::optional<ProjectPreview> read_als_preview(const std::filesystem::path& file,
                                               const AlsLimits& limits = {});
// The same for a file's bytes already in memory.
std::optional<ProjectPreview> als_preview_from_bytes(std::string_view bytes,
                                                     const AlsLimits& limits = {});

// An FL Studio project (.flp, a chunked event stream), read in one pass.
std::optional<ProjectPreview> read_flp_preview(const std::filesystem::path& file);
std::optional<ProjectPreview> flp_preview_from_bytes(std::string_view bytes);

// By the file's extension (.als or .flp, any letter case); any other file has
// no preview.
std::optional<ProjectPreview> read_project_preview(const std::filesystem::path& file);

// ---------------------------------------------------------------------------
// What changed

// Short Vietnamese phrases telling what changed from `older` to `newer`, in a
// fixed order: tempo, time signature, track count, tracks added and removed,
// plug-ins added and removed, length, title, the saving version. Empty when
// nothing that a preview shows changed.
std::vector<QString> describe_changes(const ProjectPreview& older, const ProjectPreview& newer);

}  // namespace nolu::preview
