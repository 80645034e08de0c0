// The restore list's own work on a large store, apart from the walk: grouping
// a hundred thousand rows by project, laying them out in the list, and one
// search as the user types. The rows are made in memory, in the store's
// layout, so the figures hold only the list's share.
//
//     bench_restore_search --benchmark_repetitions=5
//         --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <vector>

#include "ui/restore_model.h"

namespace {

using namespace nolu::ui;

constexpr int COPIES = 100000;
constexpr int PROJECTS = 2000;

std::vector<RestoreRow> make_rows() {
    std::vector<RestoreRow> rows;
    rows.reserve(COPIES);
    for (int i = 0; i < COPIES; ++i) {
        const int project = i % PROJECTS;
        const QString folder =
            QStringLiteral("/home/producer/Music/Zude Voro Backup/%1/Bài hát %2/%3")
                .arg(project % 2 ? QStringLiteral("Ableton Live") : QStringLiteral("FL Studio"))
                .arg(project)
                .arg(QString::number(0x1000000000LL + project, 16).toUpper().right(10));
        RestoreRow row;
        row.path = folder + QStringLiteral("/Bài hát %1_2024-05-14_21-%2-00.flp")
                                .arg(project)
                                .arg(i % 60, 2, 10, QLatin1Char('0'));
        row.name_from = static_cast<int>(folder.size() + 1);
        row.saved_at_ns = (1714571110LL - i) * 1000000000LL;
        row.size = 40000 + static_cast<std::uint64_t>(i % 1000);
        rows.push_back(std::move(row));
    }
    return rows;
}

void BM_GroupRows(benchmark::State& state) {
    const std::vector<RestoreRow> made = make_rows();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RestoreRow> rows = made;
        state.ResumeTiming();
        auto groups = group_rows(rows, {});
        benchmark::DoNotOptimize(groups.data());
    }
}

// Filling the list and laying out every row with its project unfolded, as
// the dialog does after each reading of the store.
void BM_FillAndUnfold(benchmark::State& state) {
    std::vector<RestoreRow> made = make_rows();
    const std::vector<RestoreGroup> groups = group_rows(made, {});
    RestoreList list;
    list.resize(700, 400);
    list.show();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<RestoreRow> rows = made;
        std::vector<RestoreGroup> g = groups;
        state.ResumeTiming();
        list.restore_model()->set_rows(std::move(rows), std::move(g));
        list.expandAll();
        QApplication::processEvents();
    }
}

// One search as typed: the model narrows, the list lays out what is left.
// Arg 0: a project's name (few rows left); 1: a text every copy holds; 2:
// a text none holds.
void BM_Search(benchmark::State& state) {
    std::vector<RestoreRow> rows = make_rows();
    std::vector<RestoreGroup> groups = group_rows(rows, {});
    RestoreList list;
    list.resize(700, 400);
    list.show();
    list.restore_model()->set_rows(std::move(rows), std::move(groups));
    // A project's name without its accents; a part of every copy's name; a
    // text no name holds.
    const QString typed[] = {QStringLiteral("bai hat 1234"), QStringLiteral("2024-05"),
                             QStringLiteral("zzz")};
    const QString& text = typed[state.range(0)];
    int shown = 0;
    for (auto _ : state) {
        list.restore_model()->set_filter(text);
        list.expandAll();
        QApplication::processEvents();
        state.PauseTiming();
        shown = list.restore_model()->visible_copies();
        list.restore_model()->set_filter(QString());
        state.ResumeTiming();
    }
    state.counters["shown"] = shown;
}

BENCHMARK(BM_GroupRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAndUnfold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The next key typed after "2024-05": only the copies shown are looked at.
void BM_SearchTypingOn(benchmark::State& state) {
    std::vector<RestoreRow> rows = make_rows();
    std::vector<RestoreGroup> groups = group_rows(rows, {});
    RestoreList list;
    list.resize(700, 400);
    list.show();
    list.restore_model()->set_rows(std::move(rows), std::move(groups));
    for (auto _ : state) {
        state.PauseTiming();
        list.restore_model()->set_filter(QStringLiteral("bai hat 12"));
        state.ResumeTiming();
        list.restore_model()->set_filter(QStringLiteral("bai hat 123"));
        list.expandAll();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_SearchTypingOn)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
