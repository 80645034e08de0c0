// What it costs the store to be durable: a copy of a 1 MiB project with its
// sidecar, as the save worker makes it after every save, and a pin change.
//   * into a project backup folder that exists (the usual save);
//   * into a store that does not exist yet (the first save of a project:
//     four folders are made, each recorded in its parent);
//   * set_backup_pinned on a copy.
// Each flush waits for the disk, so run it with TMPDIR on a real disk; on a
// tmpfs the flushes cost nothing and the figures say nothing.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "bench_scratch.h"

namespace fs = std::filesystem;
using namespace nolu;

namespace {

fs::path bench_dir() {
    return bench::scratch_dir("nolu-durable");
}

// 1 MiB of incompressible bytes, on the disk before the first run.
const fs::path& project_file() {
    static const fs::path p = [] {
        const fs::path file = bench_dir() / "Song.flp";
        std::mt19937_64 rng(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (auto& v : block) v = rng();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, block.data(), 1 << 20) != 1 << 20) std::abort();
        ::fsync(fd);
        ::close(fd);
        return file;
    }();
    return p;
}

const QDateTime kWhen(QDate(2024, 5, 1), QTime(13, 45, 10), Qt::LocalTime);

void BM_CopyIntoExistingFolder(benchmark::State& state) {
    const fs::path& project = project_file();
    const fs::path root = bench_dir() / "root";
    backup::sha256(project);  // warm the page cache
    for (auto _ : state) {
        const backup::BackupResult r =
            backup::create_version_backup(project, root, QStringLiteral("FL Studio"), 30, kWhen);
        if (r.reason != "copied") state.SkipWithError(r.message.toStdString().c_str());
        state.PauseTiming();
        // The next copy again finds the folder without a copy to compare with.
        fs::remove(backup::backup_metadata_path(r.destination));
        fs::remove(r.destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 1048576);
}

void BM_CopyIntoNewStore(benchmark::State& state) {
    const fs::path& project = project_file();
    backup::sha256(project);
    int n = 0;
    for (auto _ : state) {
        const fs::path root = bench_dir() / ("fresh_" + std::to_string(n++));
        const backup::BackupResult r =
            backup::create_version_backup(project, root, QStringLiteral("FL Studio"), 30, kWhen);
        if (r.reason != "copied") state.SkipWithError(r.message.toStdString().c_str());
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(root, ec);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 1048576);
}

void BM_PinChange(benchmark::State& state) {
    const fs::path root = bench_dir() / "pin_root";
    const backup::BackupResult r =
        backup::create_version_backup(project_file(), root, QStringLiteral("FL Studio"), 30, kWhen);
    // The benchmark runs this function more than once: later runs find the copy.
    if (!r.copied && r.reason != "unchanged") {
        state.SkipWithError(r.message.toStdString().c_str());
        return;
    }
    bool pinned = true;
    for (auto _ : state) {
        backup::set_backup_pinned(r.destination, pinned);
        pinned = !pinned;
    }
}

}  // namespace

BENCHMARK(BM_CopyIntoExistingFolder)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_CopyIntoNewStore)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PinChange)->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
