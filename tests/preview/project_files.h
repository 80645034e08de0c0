#pragma once
// Small project files made on the spot: Live sets as gzip-compressed XML in
// the layouts of Live 9, 11 and 12, and FL Studio event streams built from
// their documented events.

#include <zlib.h>

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolu::test {

// The gzip file holding `text`.
inline std::string gzip(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// The pieces of a Live set. `main` is the master's element name: MasterTrack
// up to Live 11, MainTrack from Live 12.
struct AlsSet {
    std::string creator = "Ableton Live 11.3.4";
    std::string main = "MasterTrack";
    std::string tracks;  // the children of <Tracks>
    std::string tempo = "120";
    std::string time_signature = "201";
    std::string master_extra;  // more children of the master track
    std::string set_extra;     // more children of <LiveSet>

    std::string xml() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\" "
               "MinorVersion=\"11.0_433\" Creator=\"" +
               creator + "\">\n\t<LiveSet>\n\t\t<Tracks>\n" + tracks + "\t\t</Tracks>\n\t\t<" +
               main + ">\n" + master_extra +
               "\t\t\t<DeviceChain>\n\t\t\t\t<Mixer>\n\t\t\t\t\t<Tempo>\n\t\t\t\t\t\t<LomId "
               "Value=\"0\"/>\n\t\t\t\t\t\t<Manual Value=\"" +
               tempo +
               "\"/>\n\t\t\t\t\t</Tempo>\n\t\t\t\t\t<TimeSignature>\n\t\t\t\t\t\t<Manual Value=\"" +
               time_signature +
               "\"/>\n\t\t\t\t\t\t<AutomationTarget Id=\"10\">\n\t\t\t\t\t\t\t<LockEnvelope "
               "Value=\"0\"/>\n\t\t\t\t\t\t</AutomationTarget>\n\t\t\t\t\t</"
               "TimeSignature>\n\t\t\t\t"
               "</Mixer>\n\t\t\t</DeviceChain>\n\t\t</" +
               main + ">\n" + set_extra + "\t</LiveSet>\n</Ableton>\n";
    }
    std::string file() const { return gzip(xml()); }
};

// A track of a Live set: `kind` AudioTrack, MidiTrack, ReturnTrack or
// GroupTrack; `devices` the children of its Devices list; `clips` the
// children of its arrangement's Events.
inline std::string als_track(const std::string& kind, const std::string& effective,
                             const std::string& user = "", const std::string& devices = "",
                             const std::string& clips = "") {
    return "\t\t\t<" + kind + " Id=\"1\">\n\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"" +
           effective + "\"/>\n\t\t\t\t\t<UserName Value=\"" + user +
           "\"/>\n\t\t\t\t</Name>\n\t\t\t\t<DeviceChain>\n\t\t\t\t\t<MainSequencer>\n"
           "\t\t\t\t\t\t<ClipTimeable>\n\t\t\t\t\t\t\t<ArrangerAutomation>\n\t\t\t\t\t\t\t\t<"
           "Events>\n" +
           clips +
           "\t\t\t\t\t\t\t\t</Events>\n\t\t\t\t\t\t\t</ArrangerAutomation>\n\t\t\t\t\t\t"
           "</ClipTimeable>\n\t\t\t\t\t</MainSequencer>\n\t\t\t\t\t<DeviceChain>\n\t\t\t\t\t\t"
           "<Devices>\n" +
           devices +
           "\t\t\t\t\t\t</Devices>\n\t\t\t\t\t</DeviceChain>\n\t\t\t\t</DeviceChain>\n\t\t\t</" +
           kind + ">\n";
}

inline std::string als_vst(const std::string& name) {
    return "<PluginDevice Id=\"0\"><PluginDesc><VstPluginInfo Id=\"0\"><Path "
           "Value=\"C:/VST/x.dll\"/>"
           "<PlugName Value=\"" +
           name + "\"/></VstPluginInfo></PluginDesc></PluginDevice>\n";
}
inline std::string als_vst3(const std::string& name) {
    return "<PluginDevice Id=\"0\"><PluginDesc><Vst3PluginInfo Id=\"0\"><Name Value=\"" + name +
           "\"/><Preset><Vst3Preset Id=\"0\"><Name Value=\"Init\"/></Vst3Preset></Preset>"
           "</Vst3PluginInfo></PluginDesc></PluginDevice>\n";
}
inline std::string als_au(const std::string& name) {
    return "<AuPluginDevice Id=\"0\"><PluginDesc><AuPluginInfo Id=\"0\"><Name Value=\"" + name +
           "\"/><Manufacturer Value=\"Apple\"/></AuPluginInfo></PluginDesc></AuPluginDevice>\n";
}
inline std::string als_clip(const std::string& kind, double start, double end) {
    return "<" + kind + " Id=\"0\" Time=\"" + std::to_string(start) + "\"><CurrentStart Value=\"" +
           std::to_string(start) + "\"/><CurrentEnd Value=\"" + std::to_string(end) + "\"/></" +
           kind + ">\n";
}

// An FL Studio project, event by event.
class FlpBuilder {
  public:
    FlpBuilder& byte(int id, std::uint8_t v) {
        events_ += static_cast<char>(id);
        events_ += static_cast<char>(v);
        return *this;
    }
    FlpBuilder& word(int id, std::uint16_t v) {
        events_ += static_cast<char>(id);
        put(v, 2);
        return *this;
    }
    FlpBuilder& dword(int id, std::uint32_t v) {
        events_ += static_cast<char>(id);
        put(v, 4);
        return *this;
    }
    FlpBuilder& data(int id, const std::string& bytes) {
        events_ += static_cast<char>(id);
        std::uint64_t n = bytes.size();
        do {
            std::uint8_t b = n & 0x7f;
            n >>= 7;
            if (n) b |= 0x80;
            events_ += static_cast<char>(b);
        } while (n);
        events_ += bytes;
        return *this;
    }
    // Text as FL Studio 11.5 and later write it: UTF-16LE with a final NUL.
    FlpBuilder& utf16(int id, const QString& text) {
        std::string bytes;
        for (QChar c : text + QChar(u'\0')) {
            bytes += static_cast<char>(c.unicode() & 0xff);
            bytes += static_cast<char>(c.unicode() >> 8);
        }
        return data(id, bytes);
    }
    // Text as older versions write it: ANSI bytes with a final NUL.
    FlpBuilder& ansi(int id, const std::string& bytes) { return data(id, bytes + '\0'); }
    FlpBuilder& raw(const std::string& bytes) {
        events_ += bytes;
        return *this;
    }

    std::string file(int channels = 0, int ppq = 96) const {
        std::string out = "FLhd";
        put_to(out, 6, 4);
        put_to(out, 0, 2);
        put_to(out, static_cast<std::uint32_t>(channels), 2);
        put_to(out, static_cast<std::uint32_t>(ppq), 2);
        out += "FLdt";
        put_to(out, static_cast<std::uint32_t>(events_.size()), 4);
        return out + events_;
    }

    static void put_to(std::string& out, std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }

  private:
    void put(std::uint64_t v, int bytes) { put_to(events_, v, bytes); }
    std::string events_;
};

// A wrapped VST's identity as the wrapper event carries it: a kind, then
// records of id, length and bytes; 54 is the plug-in's name, 56 its vendor.
inline std::string flp_wrapper(const std::string& name, const std::string& vendor = "Xfer") {
    std::string out;
    FlpBuilder::put_to(out, 10, 4);
    for (auto [id, text] :
         {std::pair<int, std::string>{56, vendor}, {54, name}, {55, "C:\\VST\\x.dll"}}) {
        FlpBuilder::put_to(out, static_cast<std::uint32_t>(id), 4);
        FlpBuilder::put_to(out, text.size(), 8);
        out += text;
    }
    return out;
}

}  // namespace nolu::test
