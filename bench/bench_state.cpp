// The state file with many projects. `project_last_seen` gains a key for
// every project ever opened and is never trimmed; the start loads the file
// on the GUI thread, and every save writes it whole. Each size is measured
// for:
//   * load_state: read, parse and build the record;
//   * voro_state: the record to JSON, its text, written and flushed;
//   * parse alone, against the library's own parse of the same text into
//     its unordered map (no key order kept), the least a parse can cost.
// Files live below $TMPDIR (default /tmp) and are removed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config.h"
#include "constants.h"
#include "json_io.h"
#include "models.h"
#include "text_util.h"

namespace fs = std::filesystem;
using namespace nolu;

namespace {

fs::path bench_dir() {
    static const fs::path dir = [] {
        const char* t = std::getenv("TMPDIR");
        fs::path d =
            fs::path(t && *t ? t : "/tmp") / ("nolu-bench-state-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

struct Cleanup {
    Cleanup() {
        // The data root lives in the bench folder, never the user's.
        qputenv("LOCALAPPDATA", to_qstring(bench_dir() / "local").toLocal8Bit());
        qputenv("HOME", to_qstring(bench_dir() / "home").toLocal8Bit());
    }
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(bench_dir(), ec);
    }
} cleanup_at_exit;

// A state as a long-time user's: every project seen, a tenth of them
// reminded about, a hundredth completed.
RuntimeState state_of(int projects) {
    RuntimeState s;
    s.last_voro_by_daw.set(QStringLiteral("fl_studio"), 1741944605.123456);
    s.last_project_by_daw.set(QStringLiteral("fl_studio"), QStringLiteral("D:\\Nhạc\\0.flp"));
    for (int i = 0; i < projects; ++i) {
        const QString path = QStringLiteral("D:\\Nhạc\\Dự án %1\\Bài hát số %1.%2")
                                 .arg(i)
                                 .arg(QLatin1String(i % 2 ? "als" : "flp"));
        s.project_last_seen.set(path, 1700000000.0 + i * 0.25);
        if (i % 10 == 0) s.completion_reminded_at.set(path, 1710000000.5 + i);
        if (i % 100 == 0)
            s.completed_projects.set(
                path, {QStringLiteral("2025-03-14T09:30:05"), path + QStringLiteral("_FINAL"), 3});
    }
    return s;
}

void BM_LoadState(benchmark::State& st) {
    voro_state(state_of(static_cast<int>(st.range(0))));
    for (auto _ : st) {
        RuntimeState s = load_state();
        benchmark::DoNotOptimize(s);
    }
    st.counters["file_MB"] = static_cast<double>(fs::file_size(state_path())) / 1e6;
}

void BM_SaveState(benchmark::State& st) {
    const RuntimeState s = state_of(static_cast<int>(st.range(0)));
    for (auto _ : st) voro_state(s);
}

void BM_ParseOrdered(benchmark::State& st) {
    const std::string text = dump_json_text(state_of(static_cast<int>(st.range(0))).to_dict());
    for (auto _ : st) {
        auto parsed = parse_json_object_checked(text);
        benchmark::DoNotOptimize(parsed);
    }
}

void BM_Baseline_ParseUnordered(benchmark::State& st) {
    const std::string text = dump_json_text(state_of(static_cast<int>(st.range(0))).to_dict());
    for (auto _ : st) {
        nlohmann::json parsed = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
}

}  // namespace

BENCHMARK(BM_LoadState)->Arg(1000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveState)->Arg(1000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOrdered)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_ParseUnordered)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
