// The locator's two folder searches against a bare recursive walk of the
// same tree, measured in the same run: 60,000 files in 600 folders, 6,000 of
// them FL Studio projects. The searches should cost little more than the
// walk itself.
//
// As on a real disk, most projects were last written long ago: all but one
// project per album folder are a month old, so a search for recent files has
// a few hundred candidates, not thousands. BM_FindRecentProjectAllRecent
// shows the extreme where every project counts as recent.

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "project_locator.h"
#include "text_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int TOP_FOLDERS = 30;
constexpr int SUB_FOLDERS = 20;
constexpr int FILES_PER_FOLDER = 100;
constexpr int PROJECTS_PER_FOLDER = 10;

struct Tree {
    QTemporaryDir dir;
    fs::path root;
    fs::path home;
    double built_at = 0;
    std::size_t files = 0;
    std::size_t projects = 0;

    Tree() {
        root = fs::path(dir.path().toStdString()) / "projects";
        home = fs::path(dir.path().toStdString()) / "home";
        fs::create_directories(home);
        // Only the tree is searched: an empty home and no OneDrive folders.
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) qunsetenv(v);

        const char* others[] = {".wav", ".mp3", ".txt", ".fst", ".zip",
                                ".png", ".mid", ".nfo", ".dat"};
        for (int t = 0; t < TOP_FOLDERS; ++t) {
            for (int s = 0; s < SUB_FOLDERS; ++s) {
                const fs::path folder =
                    root / ("artist " + std::to_string(t)) / ("album " + std::to_string(s));
                fs::create_directories(folder);
                for (int f = 0; f < FILES_PER_FOLDER; ++f) {
                    std::string name = "track " + std::to_string(t) + "-" + std::to_string(s) +
                                       "-" + std::to_string(f);
                    const bool project = f < PROJECTS_PER_FOLDER;
                    name += project ? ".flp" : others[f % 9];
                    const fs::path file = folder / name;
                    std::ofstream(file, std::ios::binary) << "x";
                    if (project && f != 0)
                        fs::last_write_time(
                            file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
                    ++files;
                    projects += project ? 1 : 0;
                }
            }
        }
        built_at =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                .count();
    }
};

Tree& tree() {
    static Tree t;
    return t;
}

void BM_BareRecursiveWalk(benchmark::State& state) {
    const fs::path root = tree().root;
    for (auto _ : state) {
        std::size_t entries = 0;
        for (auto it = fs::recursive_directory_iterator(root);
             it != fs::recursive_directory_iterator(); ++it)
            ++entries;
        benchmark::DoNotOptimize(entries);
    }
    state.counters["files"] = static_cast<double>(tree().files);
}

// The same walk at the lowest level the system offers: readdir on each
// folder, recursing into subfolders by name, nothing else.
void BM_BareReaddirWalk(benchmark::State& state) {
    const std::string root = tree().root.string();
    for (auto _ : state) {
        std::size_t entries = 0;
        std::vector<std::string> pending{root};
        while (!pending.empty()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) continue;
            while (const dirent* e = ::readdir(dir)) {
                if (e->d_name[0] == '.') continue;
                ++entries;
                if (e->d_type == DT_DIR) pending.push_back(folder + '/' + e->d_name);
            }
            ::closedir(dir);
        }
        benchmark::DoNotOptimize(entries);
    }
}

void BM_FindProjectByTitle(benchmark::State& state) {
    Tree& t = tree();
    const auto root = std::optional<fs::path>(t.root);
    // A name that lives deep in the walk; the default budget covers all 6,000 projects.
    const QString title = QStringLiteral("track 29-19-5.flp - FL Studio 21");
    for (auto _ : state) {
        auto found = nolu::find_project_by_title(QStringLiteral(".flp"), title, root, {});
        if (!found) state.SkipWithError("project not found");
        benchmark::DoNotOptimize(found);
    }
}

void BM_FindRecentProject(benchmark::State& state) {
    Tree& t = tree();
    const auto root = std::optional<fs::path>(t.root);
    // arg 0: an untitled window (every project's time is read); 1: a named one.
    const QString title = state.range(0) == 0 ? QStringLiteral("FL Studio 21")
                                              : QStringLiteral("track 29-19-0.flp - FL Studio 21");
    // Budget covering the whole tree, so the search walks as far as the baseline.
    const int budget = static_cast<int>(t.projects);
    for (auto _ : state) {
        auto found = nolu::find_recent_project(QStringLiteral(".flp"), title, root, {},
                                               t.built_at - 3600, budget);
        if (!found) state.SkipWithError("project not found");
        benchmark::DoNotOptimize(found);
    }
}

void BM_FindRecentProjectDefaultBudget(benchmark::State& state) {
    Tree& t = tree();
    const auto root = std::optional<fs::path>(t.root);
    for (auto _ : state) {
        auto found = nolu::find_recent_project(
            QStringLiteral(".flp"), QStringLiteral("FL Studio 21"), root, {}, t.built_at - 3600);
        benchmark::DoNotOptimize(found);
    }
}

void BM_FindRecentProjectAllRecent(benchmark::State& state) {
    Tree& t = tree();
    const auto root = std::optional<fs::path>(t.root);
    const int budget = static_cast<int>(t.projects);
    for (auto _ : state) {
        auto found = nolu::find_recent_project(
            QStringLiteral(".flp"), QStringLiteral("FL Studio 21"), root, {}, 0.0, budget);
        if (!found) state.SkipWithError("project not found");
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(BM_BareRecursiveWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareReaddirWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindProjectByTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRecentProject)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRecentProjectDefaultBudget)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindRecentProjectAllRecent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
