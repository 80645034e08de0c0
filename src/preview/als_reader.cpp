// Live sets: gzip-compressed XML, inflated in slices and parsed as it comes.
//
// What a set says, as far as a preview needs it:
//   <Ableton MajorVersion=".." MinorVersion=".." Creator="Ableton Live 11.3.4">
//     <LiveSet>
//       <Tracks> <AudioTrack>|<MidiTrack>|<ReturnTrack>|<GroupTrack> ...
//           <Name> <EffectiveName Value=".."/> <UserName Value=".."/> </Name>
//           ... <Devices> <Eq8/> <PluginDevice> <PluginDesc> <VstPluginInfo>
//                 <PlugName Value="Serum"/> ...
//           ... <ArrangerAutomation> <Events> <MidiClip> <CurrentEnd Value="16"/>
//       <MasterTrack> (Live 12: <MainTrack>) <DeviceChain> <Mixer>
//           <Tempo> <Manual Value="120"/> <TimeSignature> <Manual Value="201"/>
//
// Most of a large set is what no preview reads: MIDI notes, automation
// points, plug-in states in hex, warp markers. A small byte filter
// (xml_skip_filter.h) drops those subtrees before the XML parser sees them,
// which keeps the preview's cost near that of inflating the file.

#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "preview/preview_internal.h"
#include "preview/xml_skip_filter.h"

namespace nolu::preview {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSlice = 64 * 1024;

// Elements whose whole subtree a preview never reads and which Live writes
// in bulk: MIDI notes, automation points, plug-in states in hex (VST2 and AU
// in Buffer, VST3 in ProcessorState and ControllerState), plug-ins'
// parameter lists, file references in hex, warp markers, session clips, and
// the controller ranges and modulation targets every parameter carries.
// None of them holds one of the elements the parser looks for.
const std::vector<std::string_view> ALS_SKIPPED_ELEMENTS = {"Notes",
                                                            "KeyTracks",
                                                            "MidiNoteEvent",
                                                            "FloatEvent",
                                                            "Buffer",
                                                            "ProcessorState",
                                                            "ControllerState",
                                                            "ParameterList",
                                                            "Data",
                                                            "SampleRef",
                                                            "WarpMarkers",
                                                            "ClipSlotList",
                                                            "MidiControllerRange",
                                                            "ModulationTarget"};

// Live's own devices, which hold nothing but their parameters: the device
// list needs their names only. Racks hold further devices and stay whole.
const std::vector<std::string_view> ALS_HOLLOWED_ELEMENTS = {"Eq8",
                                                             "FilterEQ3",
                                                             "Compressor2",
                                                             "GlueCompressor",
                                                             "MultibandDynamics",
                                                             "AutoFilter",
                                                             "AutoPan",
                                                             "StereoGain",
                                                             "Reverb",
                                                             "Delay",
                                                             "FilterDelay",
                                                             "PingPongDelay",
                                                             "Chorus2",
                                                             "Saturator",
                                                             "Limiter",
                                                             "Gate",
                                                             "OriginalSimpler",
                                                             "MultiSampler",
                                                             "InstrumentVector",
                                                             "Operator",
                                                             "UltraAnalog",
                                                             "Drift",
                                                             "MxDeviceAudioEffect",
                                                             "MxDeviceInstrument",
                                                             "MxDeviceMidiEffect",
                                                             "MidiArpeggiator",
                                                             "MidiChord",
                                                             "MidiScale"};

// ---------------------------------------------------------------------------
// The parser

enum class Tag : std::uint8_t {
    other,
    ableton,
    live_set,
    tracks,
    audio_track,
    midi_track,
    return_track,
    group_track,
    master_track,  // MasterTrack (Live 8 to 11) and MainTrack (Live 12)
    name,
    effective_name,
    user_name,
    mixer,
    tempo,
    time_signature,
    manual,
    devices,
    plugin_device,
    plugin_desc,
    vst_plugin_info,
    vst3_plugin_info,
    au_plugin_info,
    plug_name,
    arranger_automation,
    clip,
    current_end,
    automation_envelope,
    envelope_target,
    pointee_id,
    automation_target,
    enum_event,
};

Tag tag_of(QStringView name) {
    static const std::unordered_map<std::u16string_view, Tag> tags = {
        {u"Ableton", Tag::ableton},
        {u"LiveSet", Tag::live_set},
        {u"Tracks", Tag::tracks},
        {u"AudioTrack", Tag::audio_track},
        {u"MidiTrack", Tag::midi_track},
        {u"ReturnTrack", Tag::return_track},
        {u"GroupTrack", Tag::group_track},
        {u"MasterTrack", Tag::master_track},
        {u"MainTrack", Tag::master_track},
        {u"Name", Tag::name},
        {u"EffectiveName", Tag::effective_name},
        {u"UserName", Tag::user_name},
        {u"Mixer", Tag::mixer},
        {u"Tempo", Tag::tempo},
        {u"TimeSignature", Tag::time_signature},
        {u"Manual", Tag::manual},
        {u"Devices", Tag::devices},
        {u"PluginDevice", Tag::plugin_device},
        {u"AuPluginDevice", Tag::plugin_device},
        {u"PluginDesc", Tag::plugin_desc},
        {u"VstPluginInfo", Tag::vst_plugin_info},
        {u"Vst3PluginInfo", Tag::vst3_plugin_info},
        {u"AuPluginInfo", Tag::au_plugin_info},
        {u"PlugName", Tag::plug_name},
        {u"ArrangerAutomation", Tag::arranger_automation},
        {u"AudioClip", Tag::clip},
        {u"MidiClip", Tag::clip},
        {u"CurrentEnd", Tag::current_end},
        {u"AutomationEnvelope", Tag::automation_envelope},
        {u"EnvelopeTarget", Tag::envelope_target},
        {u"PointeeId", Tag::pointee_id},
        {u"AutomationTarget", Tag::automation_target},
        {u"EnumEvent", Tag::enum_event},
    };
    // Looked up without copying the name: this runs for every element.
    const auto it =
        tags.find(std::u16string_view(name.utf16(), static_cast<std::size_t>(name.size())));
    return it == tags.end() ? Tag::other : it->second;
}

// Live's own devices as its browser names them; the element names are the
// device classes. Anything not listed shows under its element name.
QString device_name(QStringView element) {
    static const QHash<QString, QString> names = {
        {QStringLiteral("Eq8"), QStringLiteral("EQ Eight")},
        {QStringLiteral("FilterEQ3"), QStringLiteral("EQ Three")},
        {QStringLiteral("Compressor2"), QStringLiteral("Compressor")},
        {QStringLiteral("GlueCompressor"), QStringLiteral("Glue Compressor")},
        {QStringLiteral("MultibandDynamics"), QStringLiteral("Multiband Dynamics")},
        {QStringLiteral("AutoFilter"), QStringLiteral("Auto Filter")},
        {QStringLiteral("AutoPan"), QStringLiteral("Auto Pan")},
        {QStringLiteral("StereoGain"), QStringLiteral("Utility")},
        {QStringLiteral("Reverb"), QStringLiteral("Reverb")},
        {QStringLiteral("Delay"), QStringLiteral("Delay")},
        {QStringLiteral("FilterDelay"), QStringLiteral("Filter Delay")},
        {QStringLiteral("PingPongDelay"), QStringLiteral("Ping Pong Delay")},
        {QStringLiteral("Chorus2"), QStringLiteral("Chorus-Ensemble")},
        {QStringLiteral("Saturator"), QStringLiteral("Saturator")},
        {QStringLiteral("Limiter"), QStringLiteral("Limiter")},
        {QStringLiteral("Gate"), QStringLiteral("Gate")},
        {QStringLiteral("OriginalSimpler"), QStringLiteral("Simpler")},
        {QStringLiteral("MultiSampler"), QStringLiteral("Sampler")},
        {QStringLiteral("InstrumentVector"), QStringLiteral("Wavetable")},
        {QStringLiteral("Operator"), QStringLiteral("Operator")},
        {QStringLiteral("UltraAnalog"), QStringLiteral("Analog")},
        {QStringLiteral("Drift"), QStringLiteral("Drift")},
        {QStringLiteral("DrumGroupDevice"), QStringLiteral("Drum Rack")},
        {QStringLiteral("InstrumentGroupDevice"), QStringLiteral("Instrument Rack")},
        {QStringLiteral("AudioEffectGroupDevice"), QStringLiteral("Audio Effect Rack")},
        {QStringLiteral("MidiEffectGroupDevice"), QStringLiteral("MIDI Effect Rack")},
        {QStringLiteral("MxDeviceAudioEffect"), QStringLiteral("Max for Live")},
        {QStringLiteral("MxDeviceInstrument"), QStringLiteral("Max for Live")},
        {QStringLiteral("MxDeviceMidiEffect"), QStringLiteral("Max for Live")},
        {QStringLiteral("MidiArpeggiator"), QStringLiteral("Arpeggiator")},
        {QStringLiteral("MidiChord"), QStringLiteral("Chord")},
        {QStringLiteral("MidiScale"), QStringLiteral("Scale")},
    };
    const QString key = element.toString();
    return names.value(key, key);
}

// Live stores a time signature as one number: (numerator - 1) plus 99 times
// the power of two of the denominator; 4/4 is 201, 3/4 is 200, 6/8 is 302.
std::optional<TimeSignature> decode_time_signature(double value) {
    if (!std::isfinite(value) || value < 0 || value > 99 * 5 || value != std::floor(value))
        return std::nullopt;
    const int v = static_cast<int>(value);
    const int power = v / 99;
    if (power > 4) return std::nullopt;
    return TimeSignature{v % 99 + 1, 1 << power};
}

std::optional<double> number(QStringView text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

class SetParser {
  public:
    explicit SetParser(const AlsLimits& limits) : limits_(limits) {
        // Live writes no namespaces; resolving them costs time per element.
        xml_.setNamespaceProcessing(false);
    }

    // False once the set is known to be unreadable.
    bool feed(const QByteArray& bytes) {
        if (failed_) return false;
        // What follows the root element is no part of the set.
        if (done_) return true;
        if (!bytes.isEmpty()) {
            xml_.addData(bytes);
            pending_ += static_cast<std::size_t>(bytes.size());
        }
        run();
        return !failed_;
    }

    std::optional<ProjectPreview> finish() {
        if (failed_ || !done_) return std::nullopt;
        ProjectPreview p;
        p.format = ProjectFormat::ableton_live;
        p.tempo = tempo_;
        p.time_signature = manual_signature_;
        // A set whose time signature is automated starts with the first
        // point of that automation, whatever the dial says.
        if (signature_target_) {
            if (auto it = first_points_.find(*signature_target_); it != first_points_.end())
                if (auto ts = decode_time_signature(it->second.second)) p.time_signature = ts;
        }
        p.tracks = counts_;
        p.track_names = std::move(names_);
        p.plugins = plugins_.take();
        p.length_beats = length_;
        if (!creator_.isEmpty()) p.saved_by = creator_;
        return p;
    }

  private:
    void fail() { failed_ = true; }

    Tag parent(std::size_t up = 1) const {
        return stack_.size() > up ? stack_[stack_.size() - 1 - up] : Tag::other;
    }

    void run() {
        while (!failed_) {
            const QXmlStreamReader::TokenType t = xml_.readNext();
            if (t == QXmlStreamReader::Invalid) {
                if (xml_.error() != QXmlStreamReader::PrematureEndOfDocumentError) fail();
                // Waiting for more text; one token may not grow without end.
                if (pending_ > limits_.max_token_bytes) fail();
                return;
            }
            pending_ = 0;
            switch (t) {
                case QXmlStreamReader::StartElement:
                    start();
                    break;
                case QXmlStreamReader::EndElement:
                    end();
                    break;
                case QXmlStreamReader::EndDocument:
                    done_ = true;
                    return;
                // A set has no document type; one that has one is not a set
                // and may declare entities to expand.
                case QXmlStreamReader::DTD:
                    fail();
                    return;
                default:
                    break;
            }
        }
    }

    QStringView attr(QLatin1StringView name) const { return xml_.attributes().value(name); }

    void start() {
        if (static_cast<int>(stack_.size()) >= limits_.max_depth) return fail();
        const QStringView element = xml_.name();
        const Tag tag = tag_of(element);
        const Tag up = stack_.empty() ? Tag::other : stack_.back();
        stack_.push_back(tag);
        const std::size_t depth = stack_.size();

        if (depth == 1) {
            if (tag != Tag::ableton) return fail();
            creator_ = detail::clean_name(attr(QLatin1StringView("Creator")).toString());
            return;
        }
        // A device is any element of a Devices list; racks hold further lists.
        if (up == Tag::devices) {
            if (tag == Tag::plugin_device) {
                plugin_depth_ = depth;
            } else {
                plugins_.add(device_name(element));
            }
        }
        switch (tag) {
            case Tag::audio_track:
            case Tag::midi_track:
            case Tag::return_track:
            case Tag::group_track:
                if (up != Tag::tracks || parent(2) != Tag::live_set) break;
                if (tag == Tag::audio_track) ++counts_.audio;
                if (tag == Tag::midi_track) ++counts_.midi;
                if (tag == Tag::return_track) ++counts_.return_tracks;
                if (tag == Tag::group_track) ++counts_.group;
                track_depth_ = depth;
                user_name_.clear();
                effective_name_.clear();
                break;
            case Tag::master_track:
                if (up == Tag::live_set) master_depth_ = depth;
                break;
            case Tag::name:
                // <Name Value=".."/>, the form of the oldest sets.
                if (track_depth_ && depth == track_depth_ + 1)
                    effective_name_ = attr(QLatin1StringView("Value")).toString();
                break;
            case Tag::effective_name:
            case Tag::user_name:
                if (track_depth_ && depth == track_depth_ + 2 && up == Tag::name)
                    (tag == Tag::user_name ? user_name_ : effective_name_) =
                        attr(QLatin1StringView("Value")).toString();
                break;
            case Tag::manual:
                if (!master_depth_ || parent(2) != Tag::mixer) break;
                if (up == Tag::tempo) {
                    const auto v = number(attr(QLatin1StringView("Value")));
                    if (v && *v > 0 && *v <= 1000) tempo_ = *v;
                } else if (up == Tag::time_signature) {
                    if (auto v = number(attr(QLatin1StringView("Value"))))
                        manual_signature_ = decode_time_signature(*v);
                }
                break;
            case Tag::automation_target:
                if (master_depth_ && up == Tag::time_signature && parent(2) == Tag::mixer) {
                    bool ok = false;
                    const qlonglong id = attr(QLatin1StringView("Id")).toLongLong(&ok);
                    if (ok) signature_target_ = id;
                }
                break;
            case Tag::automation_envelope:
                envelope_pointee_.reset();
                break;
            case Tag::pointee_id:
                if (master_depth_ && up == Tag::envelope_target) {
                    bool ok = false;
                    const qlonglong id = attr(QLatin1StringView("Value")).toLongLong(&ok);
                    if (ok) envelope_pointee_ = id;
                }
                break;
            case Tag::enum_event:
                if (master_depth_ && envelope_pointee_) {
                    const auto time = number(attr(QLatin1StringView("Time")));
                    const auto value = number(attr(QLatin1StringView("Value")));
                    if (!time || !value) break;
                    auto [it, fresh] = first_points_.try_emplace(*envelope_pointee_, *time, *value);
                    if (!fresh && *time < it->second.first) it->second = {*time, *value};
                }
                break;
            case Tag::arranger_automation:
                ++arranger_open_;
                break;
            case Tag::clip:
                if (arranger_open_) clip_depth_ = depth;
                break;
            case Tag::current_end:
                if (clip_depth_ && depth == clip_depth_ + 1) {
                    const auto v = number(attr(QLatin1StringView("Value")));
                    if (v && *v >= 0 && *v < 1e9) length_ = std::max(length_.value_or(0.0), *v);
                }
                break;
            case Tag::plug_name:
                if (up == Tag::vst_plugin_info) plugin_name(depth);
                break;
            default:
                break;
        }
        if (tag == Tag::name && (up == Tag::vst3_plugin_info || up == Tag::au_plugin_info))
            plugin_name(depth);
    }

    // The plug-in's name inside PluginDesc of the device being read; the
    // first one counts (a VST3's saved preset may carry a Name too).
    void plugin_name(std::size_t depth) {
        if (!plugin_depth_ || depth != plugin_depth_ + 3 || parent(2) != Tag::plugin_desc) return;
        plugins_.add(attr(QLatin1StringView("Value")).toString());
        plugin_depth_ = 0;
    }

    void end() {
        if (stack_.empty()) return fail();
        const std::size_t depth = stack_.size();
        const Tag tag = stack_.back();
        if (depth == track_depth_) {
            track_depth_ = 0;
            detail::add_name(names_, user_name_.trimmed().isEmpty() ? effective_name_ : user_name_);
        }
        if (depth == master_depth_) master_depth_ = 0;
        if (depth == plugin_depth_) plugin_depth_ = 0;
        if (depth == clip_depth_) clip_depth_ = 0;
        if (tag == Tag::arranger_automation && arranger_open_) --arranger_open_;
        if (tag == Tag::automation_envelope) envelope_pointee_.reset();
        stack_.pop_back();
    }

    const AlsLimits limits_;
    QXmlStreamReader xml_;
    std::size_t pending_ = 0;  // bytes given since the parser last returned a token
    bool failed_ = false;
    bool done_ = false;
    std::vector<Tag> stack_;

    QString creator_;
    TrackCounts counts_;
    std::vector<QString> names_;
    detail::UniqueNames plugins_;
    std::optional<double> tempo_;
    std::optional<TimeSignature> manual_signature_;
    std::optional<qlonglong> signature_target_;
    std::optional<qlonglong> envelope_pointee_;
    std::map<qlonglong, std::pair<double, double>> first_points_;  // pointee -> (time, value)
    std::optional<double> length_;

    std::size_t track_depth_ = 0;   // depth of the track being read, 0 outside one
    std::size_t master_depth_ = 0;  // the same for the master (main) track
    std::size_t plugin_depth_ = 0;  // a plug-in device whose name is still to come
    std::size_t clip_depth_ = 0;    // an arrangement clip
    std::size_t arranger_open_ = 0;
    QString user_name_, effective_name_;
};

// ---------------------------------------------------------------------------
// Inflating

// The next piece of the compressed file; empty at its end.
using Source = std::function<std::string_view()>;

std::optional<ProjectPreview> read_set(const Source& source, std::uint64_t compressed_size,
                                       const AlsLimits& limits) {
    const std::uint64_t by_ratio =
        std::max(limits.min_inflated_bytes,
                 compressed_size > UINT64_MAX / std::max<std::uint64_t>(limits.max_inflate_ratio, 1)
                     ? UINT64_MAX
                     : compressed_size * limits.max_inflate_ratio);
    const std::uint64_t cap = std::min(limits.max_inflated_bytes, by_ratio);

    z_stream z{};
    // 16 + window bits: a gzip wrapper only, checked with its CRC.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
    const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);

    // Not zeroed: inflate writes before anything reads.
    const auto out = std::make_unique_for_overwrite<char[]>(kSlice);
    detail::XmlSkipFilter filter(ALS_SKIPPED_ELEMENTS, ALS_HOLLOWED_ELEMENTS);
    SetParser parser(limits);
    QByteArray filtered;
    std::uint64_t inflated = 0;
    bool input_done = false;
    bool first_read = true;
    for (;;) {
        if (z.avail_in == 0 && !input_done) {
            const std::string_view in = source();
            if (first_read && (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x1f ||
                               static_cast<unsigned char>(in[1]) != 0x8b))
                return std::nullopt;
            first_read = false;
            if (in.empty()) input_done = true;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            z.avail_in = static_cast<uInt>(in.size());
        }
        z.next_out = reinterpret_cast<Bytef*>(out.get());
        z.avail_out = static_cast<uInt>(kSlice);
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::nullopt;
        const std::size_t produced = kSlice - z.avail_out;
        inflated += produced;
        if (inflated > cap) return std::nullopt;
        const bool end = rc == Z_STREAM_END;
        filtered.clear();
        filter.feed(std::string_view(out.get(), produced), end, filtered);
        if (!parser.feed(filtered)) return std::nullopt;
        if (end) break;
        // No progress and nothing more to read: the file was cut short.
        if (rc == Z_BUF_ERROR && input_done && z.avail_in == 0) return std::nullopt;
        if (produced == 0 && input_done && z.avail_in == 0) return std::nullopt;
    }
    return parser.finish();
}

}  // namespace

std::optional<ProjectPreview> als_preview_from_bytes(std::string_view bytes,
                                                     const AlsLimits& limits) {
    try {
        std::size_t at = 0;
        const Source source = [&] {
            const std::string_view piece = bytes.substr(at, kSlice);
            at += piece.size();
            return piece;
        };
        return read_set(source, bytes.size(), limits);
    } catch (...) {
        // Only an allocation can throw here; a preview is never worth more.
        return std::nullopt;
    }
}

std::optional<ProjectPreview> read_als_preview(const fs::path& file, const AlsLimits& limits) {
    try {
        QFile f(QString::fromStdU16String(file.u16string()));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const qint64 size = f.size();
        if (size <= 0) return std::nullopt;
        bool failed = false;
        const auto buffer = std::make_unique_for_overwrite<char[]>(kSlice);
        const Source source = [&] {
            const qint64 n = f.read(buffer.get(), static_cast<qint64>(kSlice));
            if (n < 0) failed = true;
            return std::string_view(buffer.get(), n > 0 ? static_cast<std::size_t>(n) : 0);
        };
        auto preview = read_set(source, static_cast<std::uint64_t>(size), limits);
        if (failed) return std::nullopt;
        return preview;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace nolu::preview
