// The restore dialog over a project with a thousand cached previews, against
// the same store without its preview cache, in the same run:
//
//   * opening the dialog until its list is whole (list_ms), and on until
//     the newest copy of that project, chosen, shows its preview: the time
//     measured;
//   * the preview of one copy and the one before it, as the dialog's helper
//     thread asks for them (PreviewCache::summaries), alone.
//
// Without a cache the two copies are read from their files (small sets,
// quickly read) and a cache of two is written, removed again before the next
// round; with one, the thousand previews come from the cache file. What the
// cache costs is the difference.
//
// Run with repetitions and random interleaving, so that every pair sees the
// same machine:
//
//     bench_restore_previews --benchmark_repetitions=10
//         --benchmark_enable_random_interleaving=true
//         --benchmark_report_aggregates_only=true
//
// The store is written once per run below $TMPDIR (default /tmp) by the
// store generator (tools/store_generator.h): two projects of 1,000 copies,
// the Ableton Live one's copies then replaced by real sets of 16 to 25
// tracks with two plug-ins each, their times kept.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench_scratch.h"
#include "preview/preview_cache.h"
#include "project_files.h"
#include "store_generator.h"
#include "text_util.h"
#include "ui/restore_dialog.h"

namespace fs = std::filesystem;
using namespace nolu;

namespace {

constexpr int kCachedCopies = 1000;

struct Store {
    fs::path root;
    fs::path folder;               // the Live project's backup folder
    std::vector<fs::path> copies;  // its copies, newest first
    std::string cache_bytes;       // its full cache file
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string live_set(int n) {
    static const char* const kPlugins[] = {
        "Serum",     "Vital",      "Pro-Q 3",  "Pro-C 2",     "Pro-L 2",     "Valhalla Room",
        "Kontakt 7", "Omnisphere", "Diva",     "Decapitator", "Soothe2",     "OTT",
        "Sylenth1",  "Massive X",  "Pigments", "ShaperBox 3", "Trackspacer", "RC-20",
        "Ozone 11",  "Neutron 4",  "Saturn 2", "Timeless 3",  "EchoBoy",     "LittleAlterBoy"};
    constexpr int kPluginCount = static_cast<int>(std::size(kPlugins));
    test::AlsSet set;
    set.tempo = std::to_string(118 + n % 9);
    const int tracks = 16 + (n / 100) % 10;
    for (int t = 0; t < tracks; ++t) {
        const std::string devices = test::als_vst(kPlugins[(t * 2 + n / 250) % kPluginCount]) +
                                    test::als_vst3(kPlugins[(t * 2 + 1) % kPluginCount]);
        set.tracks += test::als_track(
            t % 3 == 0 ? "AudioTrack" : "MidiTrack", std::to_string(t + 1) + " Track",
            "Part " + std::to_string(t + 1), devices, test::als_clip("MidiClip", 0, 64.0 + n % 32));
    }
    return set.file();
}

const Store& store() {
    static const Store s = [] {
        Store made;
        made.root = bench::scratch_dir("nolu-bench-previews") / "store";
        fs::create_directories(made.root);
        tools::StoreShape shape;
        shape.copies = 2 * kCachedCopies;
        shape.projects = 2;
        if (tools::make_store(made.root, shape) != shape.copies) std::abort();
        for (const auto& e : fs::recursive_directory_iterator(made.root / "Zude Voro Backup"))
            if (e.is_regular_file() && e.path().extension() == ".als") made.copies.push_back(e);
        if (made.copies.size() != static_cast<std::size_t>(kCachedCopies)) std::abort();
        made.folder = made.copies.front().parent_path();
        std::sort(made.copies.begin(), made.copies.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) > fs::last_write_time(b);
        });
        int n = 0;
        for (const fs::path& copy : made.copies) {
            // The listing orders by time: each copy keeps the one it had.
            const auto when = fs::last_write_time(copy);
            std::ofstream(copy, std::ios::binary | std::ios::trunc) << live_set(n++);
            fs::last_write_time(copy, when);
        }
        const auto summaries = preview::PreviewCache::summaries(made.folder, made.copies);
        if (!summaries.at(made.copies.front()).preview) std::abort();
        made.cache_bytes = read_all(preview::PreviewCache::cache_path(made.folder));
        return made;
    }();
    return s;
}

// The project folder with its full cache (1) or with none (0).
void set_cache(bool cached) {
    const Store& s = store();
    const fs::path cache = preview::PreviewCache::cache_path(s.folder);
    if (cached) {
        std::ofstream(cache, std::ios::binary | std::ios::trunc) << s.cache_bytes;
    } else {
        fs::remove(cache);
    }
}

const char* label(bool cached) {
    return cached ? "1,000 cached previews" : "no preview cache";
}

void BM_PreviewOneCopy(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    const Store& s = store();
    const std::vector<fs::path> asked{s.copies[0], s.copies[1]};
    for (auto _ : state) {
        state.PauseTiming();
        set_cache(cached);
        state.ResumeTiming();
        const auto summaries = preview::PreviewCache::summaries(s.folder, asked);
        if (!summaries.at(asked[0]).preview) state.SkipWithError("no preview");
        benchmark::DoNotOptimize(summaries);
    }
    state.counters["cache_KiB"] = cached ? static_cast<double>(s.cache_bytes.size()) / 1024 : 0;
    state.SetLabel(label(cached));
}

// Runs the event loop until `done`; false after a minute. Never waits for
// more events, so that the time `done` turns true is the time measured.
template <typename F>
bool run_until(F done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > 60000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!done()) std::this_thread::yield();
    }
    return true;
}

void BM_OpenRestoreDialogWithPreview(benchmark::State& state) {
    const bool cached = state.range(0) != 0;
    const Store& s = store();
    const QString newest = to_qstring(s.copies.front());
    double list_ms = 0;
    for (auto _ : state) {
        set_cache(cached);
        QElapsedTimer t;
        t.start();
        {
            ui::RestoreDialog dialog(s.root);
            dialog.show();
            if (dialog.loading() && !run_until([&] { return !dialog.loading(); }))
                state.SkipWithError("the list never loaded");
            list_ms += static_cast<double>(t.nsecsElapsed()) / 1e6;
            ui::RestoreListModel* model = dialog.list_widget->restore_model();
            int row = -1;
            for (std::size_t i = 0; i < model->rows().size() && row < 0; ++i)
                if (model->rows()[i].path == newest) row = static_cast<int>(i);
            dialog.list_widget->setCurrentIndex(model->index_of_row(row));
            if (!run_until([&] {
                    const QString text = dialog.detail_label->text();
                    return text != ui::RestoreDialog::DETAIL_READING &&
                           text != ui::RestoreDialog::DETAIL_NONE;
                }))
                state.SkipWithError("the preview never showed");
            state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
            if (!dialog.detail_label->text().contains(QStringLiteral("Tempo")))
                state.SkipWithError("the preview shows no tempo");
            run_until([&] { return !dialog.reading_sources(); });
        }
        QCoreApplication::processEvents();
    }
    state.counters["list_ms"] = benchmark::Counter(list_ms, benchmark::Counter::kAvgIterations);
    state.SetLabel(label(cached));
}

double min_of(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Every pair in the order its members should be read: the baseline first.
#define MEASURE(name) \
    BENCHMARK(name)->ComputeStatistics("min", min_of)->Unit(benchmark::kMillisecond)

MEASURE(BM_PreviewOneCopy)->Arg(0)->Arg(1);
MEASURE(BM_OpenRestoreDialogWithPreview)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
