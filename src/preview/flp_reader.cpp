// FL Studio projects: a header chunk and an event stream.
//
//   "FLhd" u32 length (6)   i16 format, u16 channel count, u16 pulses per quarter
//   "FLdt" u32 length       events up to the chunk's end
//
// An event is one id byte and its data: ids 0-63 carry one byte, 64-127 a
// little-endian word, 128-191 a double word, 192-255 a length (7 bits a
// byte, low bits first, high bit set on all but the last) and that many
// bytes. Texts are UTF-16LE from FL Studio 11.5 on and the system's ANSI code
// page before; the version text itself is always ASCII.
//
// Only events whose meaning is well known are read; the rest are stepped over
// by their length, which every event states.

#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "preview/preview_internal.h"

namespace nolu::preview {
namespace {

namespace fs = std::filesystem;

// Event ids.
constexpr int kTimeSigNumerator = 17;     // byte
constexpr int kTimeSigDenominator = 18;   // byte
constexpr int kChannelNew = 64;           // word: a channel's events follow
constexpr int kPatternNew = 65;           // word
constexpr int kTempoCoarse = 66;          // word, whole beats per minute (before FL 3.4)
constexpr int kSlotIndex = 98;            // word: ends a mixer slot's events
constexpr int kArrangementNew = 99;       // word
constexpr int kTempo = 156;               // double word, beats per minute x 1000
constexpr int kChannelNameOld = 192;      // text
constexpr int kTitle = 194;               // text
constexpr int kVersion = 199;             // ASCII text, "21.2.3.4004"
constexpr int kPluginInternalName = 201;  // text: "Sytrus", "Fruity Wrapper", ...
constexpr int kPluginName = 203;          // text: the name the user sees
constexpr int kPluginWrapper = 212;       // data: a wrapped VST's identity
constexpr int kTrackData = 238;           // data
constexpr int kTrackName = 239;           // text: a playlist track's name

constexpr std::size_t kSlice = 256 * 1024;

// Reads the file (or bytes in memory) front to back, stepping over what is
// not wanted without reading it.
class Input {
  public:
    explicit Input(std::string_view bytes) : mem_(bytes), size_(bytes.size()) {}
    Input(QFile& file, std::uint64_t size) : file_(&file), size_(size), buffer_(kSlice) {}

    std::uint64_t remaining() const { return size_ - pos_; }

    bool read(void* out, std::size_t n) {
        if (n > remaining()) return false;
        char* dst = static_cast<char*>(out);
        if (!file_) {
            std::memcpy(dst, mem_.data() + pos_, n);
            pos_ += n;
            return true;
        }
        while (n > 0) {
            if (at_ == filled_ && !refill()) return false;
            const std::size_t take = std::min(n, filled_ - at_);
            std::memcpy(dst, buffer_.data() + at_, take);
            at_ += take;
            pos_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }

    bool skip(std::uint64_t n) {
        if (n > remaining()) return false;
        if (file_) {
            if (n <= filled_ - at_) {
                at_ += static_cast<std::size_t>(n);
            } else {
                at_ = filled_ = 0;
                if (!file_->seek(static_cast<qint64>(pos_ + n))) return false;
            }
        }
        pos_ += n;
        return true;
    }

  private:
    bool refill() {
        const qint64 got = file_->read(buffer_.data(), static_cast<qint64>(buffer_.size()));
        if (got <= 0) return false;
        at_ = 0;
        filled_ = static_cast<std::size_t>(got);
        return true;
    }

    std::string_view mem_;
    QFile* file_ = nullptr;
    std::uint64_t size_ = 0, pos_ = 0;
    std::vector<char> buffer_;
    std::size_t at_ = 0, filled_ = 0;
};

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Windows-1252, the ANSI code page FL Studio wrote on Western systems; the
// 0x80-0x9F row is where it leaves Latin-1.
QString from_ansi(std::string_view bytes) {
    static constexpr std::array<char16_t, 32> row80 = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0) break;
        out.append(QChar(b >= 0x80 && b < 0xA0 ? row80[b - 0x80] : char16_t{b}));
    }
    return out;
}

QString from_utf16le(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
    return QString::fromStdU16String(units);
}

// A text event before the version is known: UTF-16 when it looks like it
// (every second byte of Latin text is zero), ANSI otherwise.
bool looks_utf16(std::string_view bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return false;
    std::size_t zeros = 0;
    for (std::size_t i = 1; i < bytes.size(); i += 2) zeros += bytes[i] == 0;
    return zeros * 2 >= bytes.size() / 2;
}

// The plug-in name inside a wrapped VST's identity: a kind (a double word),
// then records of an id (double word), a length (eight bytes) and that many
// bytes; record 54 holds the name. Anything that does not add up exactly
// gives no name.
QString wrapper_plugin_name(std::string_view data) {
    constexpr std::uint32_t kName = 54;
    if (data.size() < 4) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    const std::uint32_t kind = le32(p);
    if (kind < 8 || kind > 11) return {};
    std::size_t at = 4;
    QString name;
    while (at < data.size()) {
        if (data.size() - at < 12) return {};
        const std::uint32_t id = le32(p + at);
        const std::uint64_t length = le32(p + at + 4) | std::uint64_t{le32(p + at + 8)} << 32;
        at += 12;
        if (length > data.size() - at) return {};
        if (id == kName && name.isEmpty())
            name = QString::fromUtf8(data.data() + at, static_cast<qsizetype>(length));
        at += static_cast<std::size_t>(length);
    }
    if (const qsizetype nul = name.indexOf(QChar(u'\0')); nul >= 0) name.truncate(nul);
    return name;
}

struct Channel {
    QString old_name, name, internal_name;
    int plugin_events = 0;
};

class ProjectReader {
  public:
    explicit ProjectReader(Input& in) : in_(in) {}

    std::optional<ProjectPreview> read() {
        unsigned char head[8];
        if (!in_.read(head, 8) || std::memcmp(head, "FLhd", 4) != 0) return std::nullopt;
        const std::uint32_t head_length = le32(head + 4);
        unsigned char fields[6];
        if (head_length < 6 || !in_.read(fields, 6) || !in_.skip(head_length - 6))
            return std::nullopt;
        const int header_channels = fields[2] | fields[3] << 8;
        const int ppq = fields[4] | fields[5] << 8;
        if (ppq == 0) return std::nullopt;

        // Chunks up to the events; a chunk this reader does not know is
        // stepped over.
        for (;;) {
            unsigned char chunk[8];
            if (!in_.read(chunk, 8)) return std::nullopt;
            const std::uint32_t length = le32(chunk + 4);
            if (length > in_.remaining()) return std::nullopt;
            if (std::memcmp(chunk, "FLdt", 4) == 0) {
                if (!events(length)) return std::nullopt;
                break;
            }
            if (!in_.skip(length)) return std::nullopt;
        }
        close_channel();

        ProjectPreview p;
        p.format = ProjectFormat::fl_studio;
        // Only the oldest projects carry the whole-number tempo alone; a newer
        // one writes the exact tempo as well, which wins.
        p.tempo = tempo_ ? tempo_ : coarse_tempo_;
        if (numerator_ && denominator_)
            p.time_signature = TimeSignature{*numerator_, *denominator_};
        p.tracks.channels = header_channels > 0 ? header_channels : channels_seen_;
        p.track_names = std::move(names_);
        for (const QString& track : track_names_) detail::add_name(p.track_names, track);
        p.plugins = plugins_.take();
        if (!title_.isEmpty()) p.title = title_;
        if (!version_.isEmpty()) p.saved_by = QStringLiteral("FL Studio ") + version_;
        return p;
    }

  private:
    bool events(std::uint64_t length) {
        std::uint64_t left = length;
        std::uint64_t count = 0;
        std::string data;
        while (left > 0) {
            if (++count > FLP_MAX_EVENTS) return false;
            unsigned char id = 0;
            if (!in_.read(&id, 1)) return false;
            --left;
            std::uint64_t size = 0;
            if (id < 64) {
                size = 1;
            } else if (id < 128) {
                size = 2;
            } else if (id < 192) {
                size = 4;
            } else {
                // A length of at most 5 bytes (35 bits): far beyond any file.
                int shift = 0;
                for (;;) {
                    unsigned char b = 0;
                    if (shift > 28 || left == 0 || !in_.read(&b, 1)) return false;
                    --left;
                    size |= std::uint64_t{b & 0x7fu} << shift;
                    shift += 7;
                    if (!(b & 0x80)) break;
                }
            }
            if (size > left) return false;
            left -= size;
            if (id < 192) {
                unsigned char v[4] = {0, 0, 0, 0};
                if (!in_.read(v, static_cast<std::size_t>(size))) return false;
                number(id, le32(v));
                continue;
            }
            if (!wanted(id) || size > FLP_MAX_TEXT_BYTES) {
                if (!in_.skip(size)) return false;
                continue;
            }
            data.resize(static_cast<std::size_t>(size));
            if (!in_.read(data.data(), data.size())) return false;
            blob(id, data);
        }
        return true;
    }

    static bool wanted(int id) {
        return id == kChannelNameOld || id == kTitle || id == kVersion ||
               id == kPluginInternalName || id == kPluginName || id == kPluginWrapper ||
               id == kTrackName;
    }

    void number(int id, std::uint32_t v) {
        switch (id) {
            case kTimeSigNumerator:
                if (!numerator_ && v >= 1 && v <= 99) numerator_ = static_cast<int>(v);
                break;
            case kTimeSigDenominator:
                if (!denominator_ && v >= 1 && v <= 32 && (v & (v - 1)) == 0)
                    denominator_ = static_cast<int>(v);
                break;
            case kTempo:
                if (v >= 10'000 && v <= 1'000'000) tempo_ = v / 1000.0;
                break;
            case kTempoCoarse:
                if (v >= 10 && v <= 1000) coarse_tempo_ = static_cast<double>(v);
                break;
            case kChannelNew:
                close_channel();
                channel_ = Channel{};
                ++channels_seen_;
                break;
            case kPatternNew:
            case kSlotIndex:
            case kArrangementNew:
                close_channel();
                break;
            default:
                break;
        }
    }

    QString text(std::string_view bytes) const {
        const bool utf16 = unicode_ ? *unicode_ : looks_utf16(bytes);
        return utf16 ? from_utf16le(bytes) : from_ansi(bytes);
    }

    void blob(int id, std::string_view bytes) {
        switch (id) {
            case kVersion: {
                version_ = detail::clean_name(from_ansi(bytes));
                const QStringList parts = version_.split(u'.');
                bool ok_major = false, ok_minor = false;
                const int major = parts.value(0).toInt(&ok_major);
                const int minor = parts.value(1).toInt(&ok_minor);
                if (ok_major) unicode_ = major > 11 || (major == 11 && ok_minor && minor >= 5);
                break;
            }
            case kTitle:
                title_ = detail::clean_name(text(bytes));
                break;
            case kChannelNameOld:
                if (channel_) channel_->old_name = text(bytes);
                break;
            case kPluginInternalName: {
                const QString name = text(bytes);
                if (channel_) {
                    if (++channel_->plugin_events == 1) channel_->internal_name = name;
                }
                // A wrapped VST names itself in the wrapper's data.
                if (name != QLatin1String("Fruity Wrapper")) plugins_.add(name);
                break;
            }
            case kPluginName:
                // After the channel's own plug-in, further names belong to
                // the mixer's effects that follow the last channel.
                if (channel_ && channel_->plugin_events <= 1) channel_->name = text(bytes);
                break;
            case kPluginWrapper:
                plugins_.add(wrapper_plugin_name(bytes));
                break;
            case kTrackName: {
                close_channel();
                const QString name = detail::clean_name(text(bytes));
                if (!name.isEmpty() && track_names_.size() < PREVIEW_MAX_NAMES)
                    track_names_.push_back(name);
                break;
            }
            default:
                break;
        }
    }

    void close_channel() {
        if (!channel_) return;
        const Channel& c = *channel_;
        QString name = detail::clean_name(c.name);
        if (name.isEmpty()) name = detail::clean_name(c.old_name);
        if (name.isEmpty()) name = detail::clean_name(c.internal_name);
        if (!name.isEmpty()) detail::add_name(names_, name);
        channel_.reset();
    }

    Input& in_;
    std::optional<bool> unicode_;
    std::optional<double> tempo_, coarse_tempo_;
    std::optional<int> numerator_, denominator_;
    std::optional<Channel> channel_;
    int channels_seen_ = 0;
    std::vector<QString> names_, track_names_;
    detail::UniqueNames plugins_;
    QString title_, version_;
};

}  // namespace

std::optional<ProjectPreview> flp_preview_from_bytes(std::string_view bytes) {
    try {
        Input in(bytes);
        return ProjectReader(in).read();
    } catch (...) {
        // Only an allocation can throw here; a preview is never worth more.
        return std::nullopt;
    }
}

std::optional<ProjectPreview> read_flp_preview(const fs::path& file) {
    try {
        QFile f(QString::fromStdU16String(file.u16string()));
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const qint64 size = f.size();
        if (size <= 0) return std::nullopt;
        Input in(f, static_cast<std::uint64_t>(size));
        return ProjectReader(in).read();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<ProjectPreview> read_project_preview(const fs::path& file) {
    const QString ext = QString::fromStdU16String(file.extension().u16string()).toLower();
    if (ext == QLatin1String(".als")) return read_als_preview(file);
    if (ext == QLatin1String(".flp")) return read_flp_preview(file);
    return std::nullopt;
}

}  // namespace nolu::preview
