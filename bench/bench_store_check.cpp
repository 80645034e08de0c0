// The store check against the least work it can be: reading every copy once
// and hashing it. Same run, same store (64 copies of 8 MiB made by
// create_version_backup, so the layout and sidecars are the store's own):
//   * BM_HashOneThread: src/sha256 over every copy, one after the other, in
//     one thread, 1 MiB reads: the bar (target: the check at most 1.2x this);
//   * BM_CheckStore/<readers>: check_store with 1, 2 and 4 readers (0 = the
//     default): what the parallel reads gain over one;
//   * BM_Sha256Memory: the hash alone on bytes already in memory.
// The copies stay in the page cache between runs, so this measures the
// hashing and the walk, not the disk. Files live below $TMPDIR (default
// /tmp) and are removed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QDateTime>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/store_check.h"
#include "bench_scratch.h"
#include "file_system.h"
#include "sha256.h"

namespace fs = std::filesystem;
using namespace nolu;

namespace {

constexpr int kCopies = 64;
constexpr std::size_t kCopyBytes = std::size_t{8} << 20;

fs::path bench_dir() {
    return bench::scratch_dir("nolu-bench-check");
}

// The store below bench_dir()/root, made once: 64 projects of incompressible
// bytes, one copy each.
const std::vector<fs::path>& store_copies() {
    static const std::vector<fs::path> copies = [] {
        const fs::path root = bench_dir() / "root";
        const fs::path projects = bench_dir() / "projects";
        fs::create_directories(projects);
        std::vector<fs::path> made;
        std::mt19937_64 rng(7);
        std::string bytes(kCopyBytes, '\0');
        for (int i = 0; i < kCopies; ++i) {
            for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
                const std::uint64_t v = rng();
                std::memcpy(bytes.data() + j, &v, 8);
            }
            const fs::path project = projects / ("Song " + std::to_string(i) + ".flp");
            if (fsys::write_file_replacing(project, fs::path(project) += ".tmp", bytes, false))
                std::abort();
            const backup::BackupResult r =
                backup::create_version_backup(project, root, QStringLiteral("FL Studio"), 30,
                                              QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)));
            if (!r.copied) std::abort();
            made.push_back(r.destination);
            fs::remove(project);
        }
        return made;
    }();
    return copies;
}

void BM_HashOneThread(benchmark::State& state) {
    const std::vector<fs::path>& copies = store_copies();
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    for (auto _ : state) {
        for (const fs::path& copy : copies) {
            std::error_code ec;
            fsys::File in = fsys::File::open(copy, fsys::File::Mode::read, ec);
            Sha256 hash;
            for (std::size_t n; (n = in.read(buffer.data(), buffer.size(), ec)) > 0;)
                hash.update(buffer.data(), n);
            benchmark::DoNotOptimize(hash.hex_digest());
        }
    }
    state.SetBytesProcessed(state.iterations() * kCopies * static_cast<std::int64_t>(kCopyBytes));
}
BENCHMARK(BM_HashOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckStore(benchmark::State& state) {
    store_copies();
    const fs::path root = bench_dir() / "root";
    backup::StoreCheckOptions options;
    options.workers = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        const backup::StoreCheckReport report = backup::check_store(root, options);
        if (report.intact != kCopies) state.SkipWithError("the store is not intact");
    }
    state.SetBytesProcessed(state.iterations() * kCopies * static_cast<std::int64_t>(kCopyBytes));
    state.counters["readers"] =
        options.workers != 0 ? options.workers : backup::default_store_check_workers();
}
BENCHMARK(BM_CheckStore)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Sha256Memory(benchmark::State& state) {
    std::string bytes(kCopyBytes, '\x5a');
    for (auto _ : state) {
        Sha256 hash;
        hash.update(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(hash.hex_digest());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kCopyBytes));
}
BENCHMARK(BM_Sha256Memory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
