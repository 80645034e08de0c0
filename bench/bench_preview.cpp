// The preview of a Live set against inflating the same file and throwing the
// text away, in the same run: the preview should cost at most twice the
// inflate (BM_PreviewAgainstInflate reports the ratio).
//
// The set is made here, about 10 MB of gzip in Live's layout: tracks with
// their mixer and devices, arrangement clips full of notes, automation
// envelopes, plug-in states in hex and warp markers, in the shares a large
// real set holds them. It lives in memory; no file is written.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "preview/project_preview.h"

namespace {

// Builds one synthetic gzip-compressed Live set in memory and times three things on it: inflating
// it alone, previewing it with als_preview_from_bytes, and both together in each iteration.
// track() writes one track's XML from a seeded generator, and Deflater compresses the text as it
// arrives. live_set() adds tracks until the compressed output reaches kTargetBytes (10 << 20 =
// 10,485,760 bytes of gzip, not of XML), then closes the document and finishes the stream. Every
// benchmark reads that one cached LiveSet, and set_counters reports the sizes of the compressed
// file and of its XML.
constexpr std::size_t kTargetBytes = 10u << 20;

// Appends text to a single gzip stream held in out_. A caller makes any number of add calls, then
// exactly one add with finish set, and only then calls take().
class Deflater {
  public:
    Deflater() {
        // Window bits of 16 + MAX_WBITS make deflate write a gzip header and trailer rather than a
        // zlib wrapper, which inflate_only needs to match.
        deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() { deflateEnd(&z_); }
    void add(const std::string& text, bool finish = false) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z_.avail_in = static_cast<uInt>(text.size());
        char buf[1 << 16];
        int rc;
        // With Z_NO_FLUSH, a completely full buffer means more output may be pending, so the loop
        // goes on. With finish set, it goes on until deflate reports Z_STREAM_END.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            // Only the bytes deflate actually wrote this round are appended; avail_out holds the
            // unused part of buf.
            out_.append(buf, sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
        // Counts uncompressed input, which is the size of the XML that inflating the finished file
        // gives back.
        inflated_ += text.size();
    }
    // Deflate keeps some input back internally, so this runs behind the final compressed size
    // until the finishing add.
    std::size_t size() const { return out_.size(); }
    std::size_t inflated() const { return inflated_; }
    // Moves the buffer out, so it is called once, after the finishing add.
    std::string take() { return std::move(out_); }

  private:
    z_stream z_{};
    std::string out_;
    std::size_t inflated_ = 0;
};

// Every random value comes from rng in a fixed order, so one seed always gives the same track.
// Tracks with n divisible by 3 are audio tracks and hold warp markers; the others are MIDI tracks
// and hold notes.
std::string track(std::mt19937& rng, int n) {
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> byte(0, 255), velocity(1, 127);
    // Formats with %.6g, keeping at most six significant digits: 0.5 * 3 gives "1.5", and 16 *
    // 0.1234567 gives "1.97531".
    auto num = [&](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.6g", v);
        return std::string(b);
    };
    const std::string kind = n % 3 == 0 ? "AudioTrack" : "MidiTrack";
    std::string t =
        "\t\t\t<" + kind + " Id=\"" + std::to_string(n) +
        "\">\n\t\t\t\t<LomId Value=\"0\" />\n\t\t\t\t<Name>\n\t\t\t\t\t<EffectiveName Value=\"" +
        std::to_string(n) + "-" + kind + "\" />\n\t\t\t\t\t<UserName Value=\"Track " +
        std::to_string(n) + "\" />\n\t\t\t\t</Name>\n";
    // Automation envelopes: a few hundred points.
    t += "\t\t\t\t<AutomationEnvelopes>\n\t\t\t\t\t<Envelopes>\n";
    // Three envelopes of 120 points each, 360 FloatEvents in all, with times 0, 0.5, … 59.5 and
    // random values in [0, 1).
    for (int e = 0; e < 3; ++e) {
        t += "\t\t\t\t\t\t<AutomationEnvelope Id=\"" + std::to_string(e) +
             "\">\n\t\t\t\t\t\t\t<EnvelopeTarget>\n\t\t\t\t\t\t\t\t<PointeeId Value=\"" +
             std::to_string(1000 + e) +
             "\" "
             "/>\n\t\t\t\t\t\t\t</"
             "EnvelopeTarget>\n\t\t\t\t\t\t\t<Automation>\n\t\t\t\t\t\t\t\t<Events>\n";
        for (int p = 0; p < 120; ++p)
            t += "\t\t\t\t\t\t\t\t\t<FloatEvent Id=\"" + std::to_string(p) + "\" Time=\"" +
                 num(p * 0.5) + "\" Value=\"" + num(unit(rng)) + "\" />\n";
        t += "\t\t\t\t\t\t\t\t</Events>\n\t\t\t\t\t\t\t</Automation>\n\t\t\t\t\t\t</"
             "AutomationEnvelope>\n";
    }
    t += "\t\t\t\t\t</Envelopes>\n\t\t\t\t</AutomationEnvelopes>\n\t\t\t\t<DeviceChain>\n";
    // The mixer: many small parameters, each with its automation target.
    t += "\t\t\t\t\t<Mixer>\n";
    // Nine mixer parameters, each with a random Manual value and a random AutomationTarget id
    // between 0 and 255.
    for (const char* param : {"Volume", "Pan", "SplitStereoPanL", "SplitStereoPanR", "Speaker",
                              "SoloSink", "CrossFadeState", "SendA", "SendB"})
        t +=
            std::string("\t\t\t\t\t\t<") + param +
            ">\n\t\t\t\t\t\t\t<LomId Value=\"0\" />\n\t\t\t\t\t\t\t<Manual Value=\"" +
            num(unit(rng)) +
            "\" />\n\t\t\t\t\t\t\t<MidiControllerRange>\n\t\t\t\t\t\t\t\t<Min Value=\"0\" "
            "/>\n\t\t\t\t\t\t\t\t<Max Value=\"1\" />\n\t\t\t\t\t\t\t</MidiControllerRange>\n"
            "\t\t\t\t\t\t\t<AutomationTarget Id=\"" +
            std::to_string(byte(rng)) +
            "\">\n\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n\t\t\t\t\t\t\t</AutomationTarget>\n"
            "\t\t\t\t\t\t</" +
            param + ">\n";
    t += "\t\t\t\t\t</Mixer>\n\t\t\t\t\t<MainSequencer>\n\t\t\t\t\t\t<ClipTimeable>\n\t\t\t\t\t\t\t"
         "<ArrangerAutomation>\n\t\t\t\t\t\t\t\t<Events>\n";
    // Eight clips, each 16 beats long and starting at c * 16, so clip 2 runs from 32 to 48.
    for (int c = 0; c < 8; ++c) {
        const std::string clip = kind == "AudioTrack" ? "AudioClip" : "MidiClip";
        t += "\t\t\t\t\t\t\t\t\t<" + clip + " Id=\"" + std::to_string(c) + "\" Time=\"" +
             std::to_string(c * 16) + "\">\n\t\t\t\t\t\t\t\t\t\t<CurrentStart Value=\"" +
             std::to_string(c * 16) + "\" />\n\t\t\t\t\t\t\t\t\t\t<CurrentEnd Value=\"" +
             std::to_string(c * 16 + 16) + "\" />\n";
        if (clip == "MidiClip") {
            t += "\t\t\t\t\t\t\t\t\t\t<Notes>\n\t\t\t\t\t\t\t\t\t\t\t<KeyTracks>\n";
            // Four key tracks of 16 notes each give 64 notes per MIDI clip, or 512 per MIDI track.
            for (int k = 0; k < 4; ++k) {
                t += "\t\t\t\t\t\t\t\t\t\t\t\t<KeyTrack Id=\"" + std::to_string(k) +
                     "\">\n\t\t\t\t\t\t\t\t\t\t\t\t\t<Notes>\n";
                for (int note = 0; note < 16; ++note)
                    t += "\t\t\t\t\t\t\t\t\t\t\t\t\t\t<MidiNoteEvent Time=\"" +
                         num(unit(rng) * 16) + "\" Duration=\"" + num(unit(rng)) +
                         "\" Velocity=\"" + std::to_string(velocity(rng)) +
                         "\" OffVelocity=\"64\" IsEnabled=\"true\" />\n";
                t += "\t\t\t\t\t\t\t\t\t\t\t\t\t</Notes>\n\t\t\t\t\t\t\t\t\t\t\t\t</KeyTrack>\n";
            }
            t += "\t\t\t\t\t\t\t\t\t\t\t</KeyTracks>\n\t\t\t\t\t\t\t\t\t\t</Notes>\n";
        } else {
            t += "\t\t\t\t\t\t\t\t\t\t<WarpMarkers>\n";
            // 40 warp markers one beat apart; SecTime is w * 0.5 plus up to 0.01 of jitter.
            for (int w = 0; w < 40; ++w)
                t += "\t\t\t\t\t\t\t\t\t\t\t<WarpMarker Id=\"" + std::to_string(w) +
                     "\" SecTime=\"" + num(w * 0.5 + unit(rng) * 0.01) + "\" BeatTime=\"" +
                     std::to_string(w) + "\" />\n";
            t += "\t\t\t\t\t\t\t\t\t\t</WarpMarkers>\n";
        }
        t += "\t\t\t\t\t\t\t\t\t</" + clip + ">\n";
    }
    t += "\t\t\t\t\t\t\t\t</Events>\n\t\t\t\t\t\t\t</ArrangerAutomation>\n\t\t\t\t\t\t"
         "</ClipTimeable>\n\t\t\t\t\t</MainSequencer>\n\t\t\t\t\t<DeviceChain>\n\t\t\t\t\t\t"
         "<Devices>\n";
    // Live's own devices are mostly parameters, each in the same long form.
    auto parameter = [&](const std::string& name) {
        // Each call draws three values from rng in turn: the Manual value, the AutomationTarget id
        // and the ModulationTarget id.
        return "\t\t\t\t\t\t\t\t<" + name +
               ">\n\t\t\t\t\t\t\t\t\t<LomId Value=\"0\" />\n\t\t\t\t\t\t\t\t\t<Manual Value=\"" +
               num(unit(rng)) +
               "\" />\n\t\t\t\t\t\t\t\t\t<MidiControllerRange>\n\t\t\t\t\t\t\t\t\t\t<Min "
               "Value=\"0\" />\n\t\t\t\t\t\t\t\t\t\t<Max Value=\"1\" />\n\t\t\t\t\t\t\t\t\t"
               "</MidiControllerRange>\n\t\t\t\t\t\t\t\t\t<AutomationTarget Id=\"" +
               std::to_string(byte(rng)) +
               "\">\n\t\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n\t\t\t\t\t\t\t\t\t"
               "</AutomationTarget>\n\t\t\t\t\t\t\t\t\t<ModulationTarget Id=\"" +
               std::to_string(byte(rng)) +
               "\">\n\t\t\t\t\t\t\t\t\t\t<LockEnvelope Value=\"0\" />\n\t\t\t\t\t\t\t\t\t"
               "</ModulationTarget>\n\t\t\t\t\t\t\t\t</" +
               name + ">\n";
    };
    t += "\t\t\t\t\t\t\t<Eq8 Id=\"0\">\n";
    // 8 bands times 5 names give 40 parameters, named as in "Freq3".
    for (int band = 0; band < 8; ++band)
        for (const char* p : {"IsOn", "Mode", "Freq", "Gain", "Q"})
            t += parameter(std::string(p) + std::to_string(band));
    t += "\t\t\t\t\t\t\t</Eq8>\n\t\t\t\t\t\t\t<Compressor2 Id=\"1\">\n";
    for (const char* p : {"Threshold", "Ratio", "Attack", "Release", "Gain", "DryWet", "Knee",
                          "LookAhead", "Model", "Makeup"})
        t += parameter(p);
    t += "\t\t\t\t\t\t\t</Compressor2>\n"
         "\t\t\t\t\t\t\t<PluginDevice Id=\"2\">\n\t\t\t\t\t\t\t\t<ParameterList>\n";
    // Sixteen plug-in parameters, each wrapping a full parameter block named ParameterValue.
    for (int p = 0; p < 16; ++p)
        t += "\t\t\t\t\t\t\t\t\t<PluginFloatParameter Id=\"" + std::to_string(p) +
             "\">\n\t\t\t\t\t\t\t\t\t\t<ParameterName Value=\"Param " + std::to_string(p) +
             "\" />\n" + parameter("ParameterValue") +
             "\t\t\t\t\t\t\t\t\t</PluginFloatParameter>\n";
    t += "\t\t\t\t\t\t\t\t</ParameterList>\n\t\t\t\t\t\t\t\t<PluginDesc>\n\t\t\t\t\t\t\t\t\t"
         "<VstPluginInfo Id=\"0\">\n\t\t\t\t\t\t\t\t\t\t<PlugName Value=\"Synth " +
         std::to_string(n % 7) +
         "\" />\n\t\t\t\t\t\t\t\t\t\t<Preset>\n\t\t\t\t\t\t\t\t\t\t\t<VstPreset Id=\"0\">\n"
         "\t\t\t\t\t\t\t\t\t\t\t\t<Buffer>\n";
    // A plug-in state: a few kilobytes of hex, half of it noise.
    for (int line = 0; line < 40; ++line) {
        t += "\t\t\t\t\t\t\t\t\t\t\t\t\t";
        // 40 lines of 40 bytes give 1,600 bytes, written as 3,200 hex characters. Even positions
        // are always 00 and odd ones random; hex has room for two digits and the terminator.
        for (int b = 0; b < 40; ++b) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b % 2 ? byte(rng) : 0);
            t += hex;
        }
        t += "\n";
    }
    t += "\t\t\t\t\t\t\t\t\t\t\t\t</Buffer>\n\t\t\t\t\t\t\t\t\t\t\t</"
         "VstPreset>\n\t\t\t\t\t\t\t\t\t\t"
         "</Preset>\n\t\t\t\t\t\t\t\t\t</VstPluginInfo>\n\t\t\t\t\t\t\t\t</"
         "PluginDesc>\n\t\t\t\t\t\t\t"
         "</PluginDevice>\n\t\t\t\t\t\t</Devices>\n\t\t\t\t\t</DeviceChain>\n\t\t\t\t</"
         "DeviceChain>\n\t\t\t</" +
         kind + ">\n";
    return t;
}

// file holds the gzip bytes, inflated the size of the XML inside them, and tracks the number of
// tracks that BM_Preview expects the preview to count.
struct LiveSet {
    std::string file;
    std::size_t inflated = 0;
    int tracks = 0;
};

const LiveSet& live_set() {
    // A function-local static, built once on the first call; seed 7 makes the set the same in
    // every run.
    static const LiveSet set = [] {
        std::mt19937 rng(7);
        Deflater d;
        d.add(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton MajorVersion=\"5\" "
            "MinorVersion=\"11.0_433\" Creator=\"Ableton Live "
            "11.3.4\">\n\t<LiveSet>\n\t\t<Tracks>\n");
        int n = 0;
        while (d.size() < kTargetBytes) d.add(track(rng, n++));
        // finish set flushes the stream and writes the gzip trailer; the file is not a complete
        // gzip file before this call.
        d.add(
            "\t\t</Tracks>\n\t\t<MasterTrack>\n\t\t\t<DeviceChain>\n\t\t\t\t<Mixer>\n\t\t\t\t\t"
            "<Tempo>\n\t\t\t\t\t\t<Manual Value=\"128\" />\n\t\t\t\t\t</Tempo>\n\t\t\t\t\t"
            "<TimeSignature>\n\t\t\t\t\t\t<Manual Value=\"201\" />\n\t\t\t\t\t</TimeSignature>\n"
            "\t\t\t\t</Mixer>\n\t\t\t</DeviceChain>\n\t\t</MasterTrack>\n\t</LiveSet>\n</"
            "Ableton>\n",
            true);
        LiveSet s;
        s.inflated = d.inflated();
        // inflated is read before take() empties the Deflater.
        s.file = d.take();
        s.tracks = n;
        return s;
    }();
    return set;
}

// Inflates the whole file in the slices the reader uses and drops the text.
std::size_t inflate_only(const std::string& file) {
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    std::vector<char> out(256 * 1024);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    z.avail_in = static_cast<uInt>(file.size());
    std::size_t total = 0;
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        total += out.size() - z.avail_out;
    } while (rc == Z_OK);
    inflateEnd(&z);
    return total;
}

void set_counters(benchmark::State& state) {
    const LiveSet& set = live_set();
    state.counters["file_MB"] = static_cast<double>(set.file.size()) / (1 << 20);
    state.counters["xml_MB"] = static_cast<double>(set.inflated) / (1 << 20);
    // Bytes processed is the compressed file size times the iteration count, so the reported rate
    // is in gzip bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * set.file.size()));
}

void BM_Inflate(benchmark::State& state) {
    const LiveSet& set = live_set();
    for (auto _ : state) benchmark::DoNotOptimize(inflate_only(set.file));
    set_counters(state);
}
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);

void BM_Preview(benchmark::State& state) {
    const LiveSet& set = live_set();
    for (auto _ : state) {
        const auto preview = nolu::preview::als_preview_from_bytes(set.file);
        // A preview that is missing, or that counts a different number of tracks than were
        // generated, marks the run as failed instead of timing it.
        if (!preview || preview->tracks.total() != set.tracks) state.SkipWithError("no preview");
        benchmark::DoNotOptimize(preview);
    }
    set_counters(state);
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond);

// Both in each iteration, so that a busy machine slows them alike; "ratio"
// is the preview's time over the inflate's.
void BM_PreviewAgainstInflate(benchmark::State& state) {
    const LiveSet& set = live_set();
    double inflate_s = 0, preview_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(inflate_only(set.file));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(nolu::preview::als_preview_from_bytes(set.file));
        auto t2 = std::chrono::steady_clock::now();
        inflate_s += std::chrono::duration<double>(t1 - t0).count();
        preview_s += std::chrono::duration<double>(t2 - t1).count();
    }
    // Total preview time over total inflate time: an inflate of 40 ms and a preview of 70 ms per
    // iteration give 1.75.
    state.counters["ratio"] = preview_s / inflate_s;
    set_counters(state);
}
// MinTime(3) keeps the loop running for at least three seconds, so both sums cover many
// iterations.
BENCHMARK(BM_PreviewAgainstInflate)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
