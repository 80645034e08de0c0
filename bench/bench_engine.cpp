// The engine's heartbeat on a busy desktop: 300 top-level windows and 500
// processes, FL Studio and Ableton Live both running with known projects.
//
//  - BM_BareEnumeration: what detection cannot avoid, the window walk with
//    each window's reads plus the process list.
//  - BM_ProcessNameMatching: the profile lookup detection makes per process.
//  - BM_DetectingTick: one heartbeat tick that detects (and, as in steady
//    protection, probes both projects and updates their sessions).
//  - BM_NonDetectingTick: the ticks in between (four in five at 200 ms).
//  - BM_SaveLatencyVirtual: a save on the virtual clock, reporting in the
//    counters the virtual seconds from the DAW's write to "Đã bảo vệ" and
//    from the command to the write.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "logging_setup.h"
#include "service/service.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "text_util.h"
#include "windows/daw_detector.h"

namespace {

namespace fs = std::filesystem;
using nolu::sim::FakeClock;
using nolu::sim::SimulatedDesktop;

void write(const fs::path& path, const std::string& bytes, double wall) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    using namespace std::chrono;
    fs::last_write_time(path, file_clock::from_sys(system_clock::time_point(
                                  duration_cast<system_clock::duration>(duration<double>(wall)))));
}

// Everything one benchmark needs, in a temporary data root and home.
struct World {
    QTemporaryDir dir;
    fs::path base{dir.path().toStdString()};
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    nolu::win::ScopedPlatform installed{desktop};
    nolu::Logger logger{QStringLiteral("bench")};
    nolu::AppConfig config;
    nolu::RuntimeState state;
    std::unique_ptr<nolu::ZudeVoroService> engine;
    nolu::sim::SimDaw fl, al;

    explicit World(FakeClock::Mode mode = FakeClock::free) : clock(mode) {
        fs::create_directories(base / "home");
        fs::create_directories(base / "local");
        setenv("HOME", (base / "home").c_str(), 1);
        setenv("LOCALAPPDATA", (base / "local").c_str(), 1);
        fs::create_directories(base / "Projects");
        config.autosave_root = nolu::to_qstring(base / "Projects");
        config.interval_minutes = 1000000;  // no periodic save while measuring
    }

    void busy_desktop() {
        std::vector<nolu::win::Pid> pids;
        for (int i = 0; i < 498; ++i)
            pids.push_back(desktop.add_process(QStringLiteral("service%1.exe").arg(i)));
        for (int i = 0; i < 298; ++i) {
            nolu::sim::WindowSpec w;
            w.title = QStringLiteral("Document %1 - Editor").arg(i);
            w.class_name = QStringLiteral("EditorWindow");
            desktop.add_window(pids[static_cast<std::size_t>(i * 7 % 498)], w);
        }
    }

    void add_daws() {
        const fs::path song = base / "Music" / "Song.flp";
        const fs::path set = base / "Music" / "Set Project" / "Set.als";
        write(song, "song\n", clock.wall() - 60);
        write(set, "set\n", clock.wall() - 60);
        fl = desktop.add_fl_studio({.project = song, .dirty = true});
        al = desktop.add_ableton_live({.project = set, .dirty = true});
    }

    // Engine started and past both load guards.
    void start_engine() {
        engine = std::make_unique<nolu::ZudeVoroService>(config, state, logger, clock);
        engine->start();
        for (int i = 0; i < 160; ++i) {
            clock.advance(0.2);
            engine->_tick();
        }
    }
};

void BM_BareEnumeration(benchmark::State& st) {
    World w;
    w.busy_desktop();
    w.add_daws();
    for (auto _ : st) {
        auto windows = nolu::win::_windows_by_pid();
        auto processes = nolu::win::platform().processes();
        benchmark::DoNotOptimize(windows);
        benchmark::DoNotOptimize(processes);
    }
}
BENCHMARK(BM_BareEnumeration)->Unit(benchmark::kMicrosecond);

void BM_DetectRunningDaws(benchmark::State& st) {
    World w;
    w.busy_desktop();
    w.add_daws();
    for (auto _ : st) benchmark::DoNotOptimize(nolu::win::detect_running_daws());
}
BENCHMARK(BM_DetectRunningDaws)->Unit(benchmark::kMicrosecond);

// Where detection spends its time beyond the enumeration: matching each of
// the 500 executable names against the profiles' process names.
void BM_ProcessNameMatching(benchmark::State& st) {
    World w;
    w.busy_desktop();
    w.add_daws();
    const auto processes = nolu::win::platform().processes();
    for (auto _ : st)
        for (const auto& p : processes)
            benchmark::DoNotOptimize(nolu::win::_profile_for_process(p.exe_name));
}
BENCHMARK(BM_ProcessNameMatching)->Unit(benchmark::kMicrosecond);

void BM_DetectingTick(benchmark::State& st) {
    World w;
    w.busy_desktop();
    w.add_daws();
    w.start_engine();
    for (auto _ : st) {
        st.PauseTiming();
        w.clock.advance(0.6);
        st.ResumeTiming();
        w.engine->_tick();
    }
}
BENCHMARK(BM_DetectingTick)->Unit(benchmark::kMicrosecond);

void BM_NonDetectingTick(benchmark::State& st) {
    World w;
    w.busy_desktop();
    w.add_daws();
    w.start_engine();
    w.clock.advance(0.6);
    w.engine->_tick();  // detects; the ticks below fall between detections
    for (auto _ : st) w.engine->_tick();
}
BENCHMARK(BM_NonDetectingTick)->Unit(benchmark::kNanosecond);

// One "Lưu ngay" on the driven clock; the counters are virtual seconds.
void BM_SaveLatencyVirtual(benchmark::State& st) {
    double write_to_protected = 0;
    double command_to_write = 0;
    int runs = 0;
    for (auto _ : st) {
        World w(FakeClock::driven);
        w.add_daws();
        w.desktop.end_process(w.al.pid);
        w.engine = std::make_unique<nolu::ZudeVoroService>(w.config, w.state, w.logger, w.clock);
        std::mutex m;
        std::int64_t protected_at = 0;
        QObject::connect(w.engine.get(), &nolu::ZudeVoroService::status_changed,
                         [&](const QString&, const QString& status, const QString&) {
                             if (status != QStringLiteral("Đã bảo vệ")) return;
                             std::lock_guard lock(m);
                             protected_at = w.clock.monotonic_ns();
                         });
        w.engine->start();
        const double asked = w.clock.monotonic();
        w.engine->voro_now();
        while (w.engine->jobs_in_flight() > 0) w.clock.run_for(0.05);
        // The DAW stamps its write with the virtual wall time.
        const double written_wall =
            std::chrono::duration<double>(std::chrono::file_clock::to_sys(
                                              fs::last_write_time(*w.desktop.project_of(w.fl.hwnd)))
                                              .time_since_epoch())
                .count();
        const double written =
            asked + (written_wall - (w.clock.wall() - (w.clock.monotonic() - asked)));
        write_to_protected += protected_at / 1e9 - written;
        command_to_write += written - asked;
        ++runs;
        w.engine->stop();
        w.clock.stop();
        w.engine.reset();
    }
    st.counters["virtual_s_write_to_protected"] = write_to_protected / runs;
    st.counters["virtual_s_command_to_write"] = command_to_write / runs;
}
BENCHMARK(BM_SaveLatencyVirtual)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
