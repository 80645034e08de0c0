// The program against large stores, each measurement beside the least work
// its rules allow, in the same run:
//
//   * list_backups over 100,000 copies of 2,000 projects against a bare walk
//     of the same store (getdents, and fstatat relative to each folder), and
//     list_backup_entries, the listing the program reads, beside them;
//   * the storage card's one reading (backup_store_usage) against the same
//     walk, with the two walks it used to make for reference;
//   * what the restore dialog reads before its list is whole (the listing
//     with its times, the sources of the first rows), and all it reads in
//     the end (every source), against a bare walk that reads each sidecar
//     relative to its folder and sorts by time, over 100,000 copies and over
//     10,000 copies of one project; the reader as it was, for reference;
//   * opening the restore dialog until every copy is in its list, against a
//     bare walk that fills a plain list widget with as many rows (the time
//     until every source shows is a counter);
//   * the main window from construction to its first paint, on an empty
//     store and on 100,000 copies, and then until its storage card shows
//     the count, with the longest pause of the GUI thread on the way.
//
// Run with repetitions and random interleaving, so that every pair sees the
// same machine:
//
//     bench_store_scale --benchmark_repetitions=5
//         --benchmark_enable_random_interleaving=true
//         --benchmark_report_aggregates_only=true
//
// The memory counters (rss_delta_MiB) say something only for a benchmark
// run alone in its process, as in --benchmark_filter=OpenRestoreDialog/1/:
// later ones reuse what earlier ones freed.
//
// The stores are written once per run below $TMPDIR (default /tmp) by the
// store generator (tools/store_generator.h) and removed at the end.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "bench_scratch.h"
#include "clock.h"
#include "models.h"
#include "store_generator.h"
#include "text_util.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"

namespace fs = std::filesystem;
using namespace nolu;

namespace {

fs::path bench_dir() {
    return bench::scratch_dir("nolu-bench-scale");
}

enum Store { EMPTY = 0, ONE_PROJECT_10K = 1, MANY_PROJECTS_100K = 2 };

std::int64_t copies_in(int store) {
    return store == EMPTY ? 0 : store == ONE_PROJECT_10K ? 10000 : 100000;
}

const char* store_label(int store) {
    return store == EMPTY             ? "empty store"
           : store == ONE_PROJECT_10K ? "10,000 copies of 1 project"
                                      : "100,000 copies of 2,000 projects";
}

// The autosave root of each store, written on first use.
const fs::path& store_root(int store) {
    static fs::path roots[3];
    fs::path& root = roots[store];
    if (root.empty()) {
        root = bench_dir() / ("store" + std::to_string(store));
        fs::create_directories(root);
        tools::StoreShape shape;
        shape.copies = copies_in(store);
        shape.projects = store == ONE_PROJECT_10K ? 1 : 2000;
        if (shape.copies > 0 && tools::make_store(root, shape) != shape.copies) std::abort();
    }
    return root;
}

// --- the least work ------------------------------------------------------------

struct RawCopy {
    std::string path;
    std::int64_t mtime_ns;
    std::uint64_t size;
};

bool project_name(const char* name) {
    const std::size_t len = std::strlen(name);
    return len >= 4 &&
           (::strcasecmp(name + len - 4, ".flp") == 0 || ::strcasecmp(name + len - 4, ".als") == 0);
}

// Reads every folder once and examines each copy once, relative to its
// folder. With `sidecars`, also reads each copy's sidecar, opened relative
// to its folder, into a buffer (no parsing). Collects the copies when asked.
void raw_walk(int dir_fd, std::string& path, bool sidecars, std::vector<RawCopy>* out,
              std::size_t& copies, std::uint64_t& bytes) {
    DIR* dir = ::fdopendir(dir_fd);
    while (struct dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (name[0] == '.') continue;
        if (e->d_type == DT_DIR) {
            const std::size_t len = path.size();
            path.append("/").append(name);
            raw_walk(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC), path, sidecars,
                     out, copies, bytes);
            path.resize(len);
            continue;
        }
        if (!project_name(name)) continue;
        struct stat st {};
        if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        ++copies;
        bytes += static_cast<std::uint64_t>(st.st_size);
        if (sidecars) {
            char sidecar[512];
            std::snprintf(sidecar, sizeof sidecar, "%s.json", name);
            const int fd = ::openat(dir_fd, sidecar, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char text[4096];
                while (::read(fd, text, sizeof text) > 0) {
                }
                ::close(fd);
            }
        }
        if (out)
            out->push_back({path + "/" + name,
                            std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                            static_cast<std::uint64_t>(st.st_size)});
    }
    ::closedir(dir);
}

std::size_t raw_walk_store(int store, bool sidecars, std::vector<RawCopy>* out) {
    const fs::path base = store_root(store) / "Zude Voro Backup";
    std::string path = base.string();
    std::size_t copies = 0;
    std::uint64_t bytes = 0;
    const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) raw_walk(fd, path, sidecars, out, copies, bytes);
    benchmark::DoNotOptimize(bytes);
    return copies;
}

void check_count(benchmark::State& state, std::size_t found, int store) {
    if (found != static_cast<std::size_t>(copies_in(store)))
        state.SkipWithError("the store does not hold the copies it should");
}

// --- item 3: the listing ------------------------------------------------------------

void BM_Baseline_RawWalk(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    store_root(store);
    for (auto _ : state) check_count(state, raw_walk_store(store, false, nullptr), store);
    state.SetLabel(store_label(store));
}

void BM_ListBackups(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        auto listed = backup::list_backups(root);
        check_count(state, listed.size(), store);
        benchmark::DoNotOptimize(listed.data());
    }
    state.SetLabel(store_label(store));
}

// The listing every reader of the store uses: times and sizes from the walk,
// the paths in one text, no path object per copy.
void BM_ListBackupEntries(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        auto listed = backup::list_backup_entries(root);
        check_count(state, listed.size(), store);
        benchmark::DoNotOptimize(listed.native_path(0).data());
    }
    state.SetLabel(store_label(store));
}

// --- item 1: the storage card's reading ---------------------------------------------

void BM_StorageCardReading(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        const auto usage = backup::backup_store_usage(root);
        check_count(state, usage.copies, store);
    }
    state.SetLabel(store_label(store));
}

// What the card used to ask for: two calls, two walks.
void BM_StorageCardReadingTwoWalks(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        check_count(state, backup::list_backups(root).size(), store);
        benchmark::DoNotOptimize(backup::backup_total_size(root));
    }
    state.SetLabel(store_label(store));
}

// --- item 2: the restore dialog's reader ----------------------------------------------

void BM_Baseline_WalkSidecarsSort(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    store_root(store);
    for (auto _ : state) {
        std::vector<RawCopy> copies;
        raw_walk_store(store, true, &copies);
        std::stable_sort(copies.begin(), copies.end(), [](const RawCopy& a, const RawCopy& b) {
            return a.mtime_ns > b.mtime_ns;
        });
        check_count(state, copies.size(), store);
        benchmark::DoNotOptimize(copies.data());
    }
    state.SetLabel(store_label(store));
}

// What the dialog reads before every copy is in its list: the listing and
// the sources of the first rows.
void BM_RestoreDialogRows(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        const backup::BackupListing listing = backup::list_backup_entries(root);
        ui::RestoreRowReader reader;
        std::vector<ui::RestoreDialog::Row> rows;
        rows.reserve(listing.size());
        for (std::size_t i = 0; i < listing.size(); ++i)
            rows.push_back(reader.row(listing, i, i < ui::RestoreDialog::FIRST_ROWS));
        check_count(state, rows.size(), store);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetLabel(store_label(store));
}

// Everything the dialog reads, every source included.
void BM_RestoreDialogReader(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        auto rows = ui::read_restore_rows(root);
        check_count(state, rows.size(), store);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetLabel(store_label(store));
}

// The reader as it was: every copy examined again by its path and its
// sidecar read into a whole object.
void BM_RestoreDialogReaderBefore(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    for (auto _ : state) {
        std::vector<std::pair<QString, QString>> rows;
        for (const fs::path& copy : backup::list_backups(root)) {
            const QDateTime modified = QFileInfo(to_qstring(copy)).lastModified();
            if (!modified.isValid()) continue;
            const Json meta = backup::read_backup_metadata(copy);
            const auto it = meta.find("source");
            rows.emplace_back(
                modified.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                it != meta.end() && it->is_string() ? from_utf8(it->get<std::string>())
                                                    : QString());
        }
        check_count(state, rows.size(), store);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetLabel(store_label(store));
}

// --- item 2: opening the dialog -------------------------------------------------------

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Records the longest time the GUI thread went without serving a 1 ms timer.
class GapMeter {
  public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start(1);
    }
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    double longest_ms() const { return static_cast<double>(longest_) / 1e6; }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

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

// The least a dialog listing the store can do: a bare walk, the names in a
// list of plain rows, shown.
void BM_Baseline_WalkPlainList(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    store_root(store);
    double rss = 0;
    for (auto _ : state) {
        const long before = rss_kib();
        QElapsedTimer t;
        t.start();
        {
            QDialog dialog;
            auto* layout = new QVBoxLayout(&dialog);
            auto* list = new QListWidget(&dialog);
            list->setUniformItemSizes(true);
            layout->addWidget(list);
            std::vector<RawCopy> copies;
            raw_walk_store(store, false, &copies);
            for (const RawCopy& c : copies) list->addItem(QString::fromStdString(c.path));
            dialog.show();
            QCoreApplication::processEvents();
            check_count(state, static_cast<std::size_t>(list->count()), store);
            state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
            rss = std::max(rss, static_cast<double>(rss_kib() - before) / 1024.0);
        }
        QCoreApplication::processEvents();
    }
    state.counters["rss_delta_MiB"] = rss;
    state.SetLabel(store_label(store));
}

void BM_OpenRestoreDialog(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    double rss = 0, first_rows = 0, sources = 0, gap = 0;
    for (auto _ : state) {
        const long before = rss_kib();
        QElapsedTimer t;
        t.start();
        {
            GapMeter meter;
            ui::RestoreDialog dialog(root);
            dialog.show();
            first_rows = static_cast<double>(t.nsecsElapsed()) / 1e6;
            if (dialog.loading()) {
                QEventLoop loop;
                QObject::connect(&dialog, &ui::RestoreDialog::list_loaded, &loop,
                                 &QEventLoop::quit);
                loop.exec();
            }
            check_count(state, static_cast<std::size_t>(dialog.list_widget->count()), store);
            state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
            run_until([&] { return !dialog.reading_sources(); });
            sources = static_cast<double>(t.nsecsElapsed()) / 1e6;
            rss = std::max(rss, static_cast<double>(rss_kib() - before) / 1024.0);
            gap = meter.longest_ms();
        }
        QCoreApplication::processEvents();
    }
    state.counters["first_rows_ms"] = first_rows;
    state.counters["all_sources_ms"] = sources;
    state.counters["longest_gui_pause_ms"] = gap;
    state.counters["rss_delta_MiB"] = rss;
    state.SetLabel(store_label(store));
}

// --- item 1: the main window's start --------------------------------------------------

// From construction to the first paint of the window, then on until the
// storage card shows the store's count. The longest pause of the GUI thread
// is measured from the first paint on.
void BM_MainWindowFirstPaint(benchmark::State& state) {
    const int store = static_cast<int>(state.range(0));
    const fs::path& root = store_root(store);
    const QString expected = QString::number(copies_in(store));
    double card_ms = 0, gap = 0;
    for (auto _ : state) {
        AppConfig config;
        config.autosave_root = to_qstring(root);
        QElapsedTimer t;
        t.start();
        MainWindow window(config, QIcon(), ":/assets/nolu_zude_voro_tool.png", system_clock());
        bool painted = false;
        struct PaintSpy : QObject {
            bool* painted;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) *painted = true;
                return false;
            }
        } spy;
        spy.painted = &painted;
        window.storage_free_label->installEventFilter(&spy);
        window.show();
        if (!run_until([&] { return painted; })) state.SkipWithError("never painted");
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        {
            GapMeter meter;
            if (!run_until([&] { return window.backup_count_label->text() == expected; }))
                state.SkipWithError("the card never showed the count");
            card_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
            gap = meter.longest_ms();
        }
        window.storage_free_label->removeEventFilter(&spy);
    }
    state.counters["card_shows_count_ms"] = card_ms;
    state.counters["longest_gui_pause_ms"] = gap;
    state.SetLabel(store_label(store));
}

double min_of(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Every pair in the order its members should be read: the baseline first.
#define MEASURE(name) \
    BENCHMARK(name)->ComputeStatistics("min", min_of)->Unit(benchmark::kMillisecond)

MEASURE(BM_Baseline_RawWalk)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_ListBackups)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_ListBackupEntries)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_StorageCardReading)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_StorageCardReadingTwoWalks)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_Baseline_WalkSidecarsSort)->Arg(ONE_PROJECT_10K)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_RestoreDialogRows)->Arg(ONE_PROJECT_10K)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_RestoreDialogReader)->Arg(ONE_PROJECT_10K)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_RestoreDialogReaderBefore)->Arg(ONE_PROJECT_10K)->Arg(MANY_PROJECTS_100K);
MEASURE(BM_Baseline_WalkPlainList)->Arg(ONE_PROJECT_10K)->Arg(MANY_PROJECTS_100K)->UseManualTime();
MEASURE(BM_OpenRestoreDialog)->Arg(ONE_PROJECT_10K)->Arg(MANY_PROJECTS_100K)->UseManualTime();
MEASURE(BM_MainWindowFirstPaint)->Arg(EMPTY)->Arg(MANY_PROJECTS_100K)->UseManualTime();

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
