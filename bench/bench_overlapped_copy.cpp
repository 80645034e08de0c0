// The store's verified copy against the serial one it replaced, in the same
// run and on the same disk, at 1 MiB, 512 MiB and 2 GiB:
//   * Baseline_SerialCopy: SHA-256 of the source, the system's copy keeping
//     times, SHA-256 of the copy read back, then the flush, one after the other;
//   * OverlappedCopy: the store's copy_and_verify, one pass that reads and
//     hashes the source while a writer writes and a checker reads the copy
//     back and hashes it, flushed once at the end.
// Both end with the copy flushed and verified; the temporary file is removed
// after each iteration. Files live below $TMPDIR (default /tmp), which must
// be a disk, not a tmpfs, for the flush to mean anything.
//
// Run one size per process, so that its peak memory is its own:
//   bench_overlapped_copy --benchmark_filter=/512/ --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving
// Figures of 17 Dec 2026, files on /work (ext4 on a virtio disk, not a
// tmpfs), 8 cores shared with several builds (load 30 to 45), real time,
// min / median of 5 repetitions:
//   size      serial              overlapped          ratio min / median
//   1 MiB     4.63 / 5.15 ms      3.26 / 3.93 ms      0.70 / 0.76
//   512 MiB   1350 / 1691 ms      915 / 1319 ms       0.68 / 0.78
//   2 GiB     16.7 / 24.3 s       16.6 / 19.3 s       0.99 / 0.80
// The caller's CPU time (the counter beside real time) falls to about a
// third at the large sizes (512 MiB: 942 to 415 ms; 2 GiB: 5.9 to 1.8 s);
// what is left is the disk, which the other builds share, writing at
// 100 to 400 MB/s. Peak memory of the process: 16.7, 19.1 and 19.4 MiB at
// the three sizes (the serial copy alone: 13.6 MiB), flat in the file size.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/store_internal.h"
#include "bench_scratch.h"
#include "file_system.h"

namespace fs = std::filesystem;
using namespace nolu;

namespace {

fs::path bench_dir() {
    return bench::scratch_dir("nolu-copy-bench");
}

// A source of `mib` MiB of incompressible bytes, made once per size.
fs::path source_of(int mib) {
    const fs::path p = bench_dir() / ("project_" + std::to_string(mib) + ".flp");
    if (fs::exists(p)) return p;
    std::mt19937_64 rng(static_cast<unsigned>(mib));
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < mib; ++i) {
        for (auto& v : block) v = rng();
        if (::write(fd, block.data(), 1 << 20) != 1 << 20) std::abort();
    }
    ::fsync(fd);
    ::close(fd);
    return p;
}

double maxrss_mib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void remove_temp(const fs::path& temp) {
    std::error_code ec;
    fs::remove(temp, ec);
}

void BM_Baseline_SerialCopy(benchmark::State& state) {
    const fs::path source = source_of(static_cast<int>(state.range(0)));
    const fs::path temp = bench_dir() / "serial.flp.partial";
    for (auto _ : state) {
        const QString hash = backup::sha256(source);
        if (fsys::copy_keeping_times(source, temp)) state.SkipWithError("copy failed");
        fsys::Facts facts;
        fsys::examine(temp, facts);
        if (backup::sha256(temp) != hash) state.SkipWithError("copy differs");
        if (fsys::sync_file(temp)) state.SkipWithError("flush failed");
        state.PauseTiming();
        remove_temp(temp);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1048576);
    state.counters["maxrss_mib"] = maxrss_mib();
}

void BM_OverlappedCopy(benchmark::State& state) {
    const fs::path source = source_of(static_cast<int>(state.range(0)));
    const fs::path temp = bench_dir() / "overlapped.flp.partial";
    fsys::Facts facts;
    fsys::examine(source, facts);
    for (auto _ : state) {
        backup::detail::copy_and_verify(source, temp, {facts.size, facts.mtime_ns}, std::nullopt,
                                        QStringLiteral("incomplete"));
        state.PauseTiming();
        remove_temp(temp);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1048576);
    state.counters["maxrss_mib"] = maxrss_mib();
}

}  // namespace

BENCHMARK(BM_Baseline_SerialCopy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OverlappedCopy)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_SerialCopy)
    ->Arg(512)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OverlappedCopy)->Arg(512)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Baseline_SerialCopy)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OverlappedCopy)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
