// The store's cost against the least work its rules allow, each pair in the
// same run:
//   * create_version_backup of a project file with no earlier copy against
//     SHA-256 of the project, a kernel copy of it and SHA-256 of the copy,
//     with and without flushing the copy to the disk;
//   * list_backups and backup_total_size over a store of 10,000 copies
//     against a bare walk of the same store that examines each copy once.
// Files live below $TMPDIR (default /tmp) and are removed at the end.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cstring>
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
    return bench::scratch_dir("nolu-bench");
}

// A project file of `mib` MiB of incompressible bytes, made once per size.
fs::path project_of(int mib) {
    const fs::path p = bench_dir() / ("project_" + std::to_string(mib) + ".flp");
    if (fs::exists(p)) return p;
    std::mt19937_64 rng(static_cast<unsigned>(mib));
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int i = 0; i < mib; ++i) {
        for (auto& v : block) v = rng();
        if (::write(fd, block.data(), 1 << 20) != 1 << 20) std::abort();
    }
    ::close(fd);
    return p;
}

// --- the least work for one copy -----------------------------------------------

std::string evp_sha256(const fs::path& file) {
    static thread_local std::vector<unsigned char> buffer(1 << 20);
    int fd = ::open(file.c_str(), O_RDONLY);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    ::close(fd);
    return std::string(reinterpret_cast<char*>(digest), len);
}

void kernel_copy(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    while (::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0) > 0) {
    }
    ::close(in);
    ::close(out);
}

void BM_Baseline_HashCopyHash(benchmark::State& state) {
    const fs::path project = project_of(static_cast<int>(state.range(0)));
    const fs::path copy = bench_dir() / "baseline_copy.flp";
    evp_sha256(project);  // warm the page cache as the store's run does
    for (auto _ : state) {
        const std::string a = evp_sha256(project);
        kernel_copy(project, copy);
        const std::string b = evp_sha256(copy);
        if (a != b) state.SkipWithError("copy differs");
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1048576);
}

// The same least work with the copy flushed to the disk before it would be
// renamed, as the store now does: the difference to BM_Baseline_HashCopyHash
// is what a durable copy costs. Run it with TMPDIR on a real disk; on a tmpfs
// the flush does nothing.
void BM_Baseline_HashCopyFlushHash(benchmark::State& state) {
    const fs::path project = project_of(static_cast<int>(state.range(0)));
    const fs::path copy = bench_dir() / "baseline_copy.flp";
    evp_sha256(project);
    for (auto _ : state) {
        const std::string a = evp_sha256(project);
        kernel_copy(project, copy);
        const int fd = ::open(copy.c_str(), O_RDONLY);
        if (::fsync(fd) != 0) state.SkipWithError("fsync failed");
        ::close(fd);
        const std::string b = evp_sha256(copy);
        if (a != b) state.SkipWithError("copy differs");
        state.PauseTiming();
        fs::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1048576);
}

void BM_CreateVersionBackup(benchmark::State& state) {
    const fs::path project = project_of(static_cast<int>(state.range(0)));
    const fs::path root = bench_dir() / "root";
    const QDateTime when(QDate(2024, 5, 1), QTime(13, 45, 10), Qt::LocalTime);
    backup::sha256(project);
    for (auto _ : state) {
        const backup::BackupResult r =
            backup::create_version_backup(project, root, QStringLiteral("FL Studio"), 30, when);
        if (r.reason != "copied") state.SkipWithError(r.message.toStdString().c_str());
        state.PauseTiming();
        // The next copy again finds its project folder without a copy to
        // compare with: the least work the rules allow.
        fs::remove(backup::backup_metadata_path(r.destination));
        fs::remove(r.destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) * 1048576);
}

// --- listing a store of 10,000 copies ---------------------------------------------

const fs::path& big_store_root() {
    static const fs::path root = [] {
        const fs::path r = bench_dir() / "store";
        const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0, 0));
        int n = 0;
        for (const char* daw : {"FL Studio", "Ableton Live"}) {
            const char* ext = std::strcmp(daw, "FL Studio") == 0 ? ".flp" : ".als";
            for (int p = 0; p < 50; ++p) {
                const fs::path folder =
                    r / "Zude Voro Backup" / daw / ("Project " + std::to_string(p)) / "0123456789";
                fs::create_directories(folder);
                for (int c = 0; c < 100; ++c, ++n) {
                    const fs::path copy = folder / ("Project_" + std::to_string(c) + ext);
                    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (::write(fd, "project bytes", 13) != 13) std::abort();
                    const struct timespec times[2] = {{1700000000 + n, 0}, {1700000000 + n, 0}};
                    ::futimens(fd, times);
                    ::close(fd);
                    const fs::path sidecar = fs::path(copy.string() + ".json");
                    fd = ::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    if (::write(fd, "{}", 2) != 2) std::abort();
                    ::close(fd);
                }
            }
        }
        return r;
    }();
    return root;
}

// The least work a listing needs, with the fastest primitives: read every
// folder of the store once (getdents) and examine each project copy once
// (fstatat relative to its folder) for the time that orders it and the
// size that counts. No order, no result list.
void bare_walk(int dir_fd, std::size_t& copies, std::uint64_t& bytes) {
    DIR* dir = ::fdopendir(dir_fd);
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.') continue;
        if (e->d_type == DT_DIR) {
            bare_walk(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY), copies, bytes);
            continue;
        }
        const std::size_t len = std::strlen(name);
        if (len < 4 || (::strcasecmp(name + len - 4, ".flp") != 0 &&
                        ::strcasecmp(name + len - 4, ".als") != 0))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        ++copies;
        bytes += static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(dir);
}

void BM_Baseline_Walk(benchmark::State& state) {
    const fs::path store = big_store_root() / "Zude Voro Backup";
    for (auto _ : state) {
        std::size_t copies = 0;
        std::uint64_t bytes = 0;
        bare_walk(::open(store.c_str(), O_RDONLY | O_DIRECTORY), copies, bytes);
        if (copies != 10000) state.SkipWithError("store is not 10,000 copies");
        benchmark::DoNotOptimize(bytes);
    }
}

// The same walk the ordinary C++ way: std::filesystem's recursive iterator,
// which makes a path object for every entry, and one stat per copy.
void BM_Baseline_FsWalk(benchmark::State& state) {
    const fs::path store = big_store_root() / "Zude Voro Backup";
    for (auto _ : state) {
        std::size_t copies = 0;
        std::uint64_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(store)) {
            const std::string name = e.path().filename().string();
            if (!(name.ends_with(".flp") || name.ends_with(".als"))) continue;
            struct stat st {};
            if (::stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            ++copies;
            bytes += static_cast<std::uint64_t>(st.st_size);
        }
        if (copies != 10000) state.SkipWithError("store is not 10,000 copies");
        benchmark::DoNotOptimize(bytes);
    }
}

// What list_backups must add to the walk: 10,000 path objects for its result.
void BM_Baseline_WalkPlusResultPaths(benchmark::State& state) {
    const fs::path store = big_store_root() / "Zude Voro Backup";
    std::vector<std::string> texts;
    for (const auto& e : fs::recursive_directory_iterator(store))
        if (e.path().extension() == ".flp" || e.path().extension() == ".als")
            texts.push_back(e.path().string());
    for (auto _ : state) {
        std::size_t copies = 0;
        std::uint64_t bytes = 0;
        bare_walk(::open(store.c_str(), O_RDONLY | O_DIRECTORY), copies, bytes);
        std::vector<fs::path> result;
        result.reserve(texts.size());
        for (const std::string& t : texts) result.emplace_back(t);
        benchmark::DoNotOptimize(result.data());
    }
}

void BM_ListBackups(benchmark::State& state) {
    const fs::path& root = big_store_root();
    for (auto _ : state) {
        auto listed = backup::list_backups(root);
        if (listed.size() != 10000) state.SkipWithError("store is not 10,000 copies");
        benchmark::DoNotOptimize(listed);
    }
}

void BM_BackupTotalSize(benchmark::State& state) {
    const fs::path& root = big_store_root();
    for (auto _ : state) benchmark::DoNotOptimize(backup::backup_total_size(root));
}

// What the storage card asks for: the count of list_backups and the total.
void BM_ListBackupsPlusTotalSize(benchmark::State& state) {
    const fs::path& root = big_store_root();
    for (auto _ : state) {
        benchmark::DoNotOptimize(backup::list_backups(root).size());
        benchmark::DoNotOptimize(backup::backup_total_size(root));
    }
}

}  // namespace

// Each measurement right after its baseline, so both see the same machine.
BENCHMARK(BM_Baseline_HashCopyHash)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_HashCopyFlushHash)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateVersionBackup)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_HashCopyHash)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_HashCopyFlushHash)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateVersionBackup)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_HashCopyHash)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_Baseline_HashCopyFlushHash)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_CreateVersionBackup)->Arg(512)->Unit(benchmark::kMillisecond)->MinTime(5);
BENCHMARK(BM_Baseline_Walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_FsWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_WalkPlusResultPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBackups)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BackupTotalSize)->Unit(benchmark::kMillisecond);
// Two calls, two walks: nothing is cached between calls.
BENCHMARK(BM_ListBackupsPlusTotalSize)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
