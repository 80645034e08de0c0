// The storage card's reading on its helper thread: one walk gives the count
// and the size, one reading runs at a time, the newest waiting request wins,
// and the figures of an overtaken request are never shown.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/storage_scan.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Runs the event loop until `done`; the helper thread's work here takes
// milliseconds, the limit only ends a test that would hang.
bool wait_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Readings that wait until the test lets them finish, and what they saw.
class HeldReadings {
  public:
    StorageFigures read(const QString& root) {
        std::unique_lock lock(mutex_);
        started_.push_back(root);
        most_at_once_ = std::max(most_at_once_, ++running_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --running_;
        StorageFigures figures;
        figures.root_text = root;
        figures.readable = true;
        return figures;
    }
    bool wait_started(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return started_.size() >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<QString> started() {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int most_at_once() {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QString> started_;
    int running_ = 0;
    int most_at_once_ = 0;
    bool open_ = false;
};

struct ScannerTest : ::testing::Test {
    ScannerTest() {
        scanner.read = [this](const QString& root) { return held.read(root); };
        QObject::connect(&scanner, &StorageScanner::figures_ready,
                         [this](const StorageFigures& f) { shown.push_back(f.root_text); });
    }
    HeldReadings held;
    std::vector<QString> shown;
    StorageScanner scanner;  // last: it waits for its reading before the rest goes
};

TEST_F(ScannerTest, OneReadingAtATimeAndOfTheWaitingRequestsOnlyTheNewest) {
    scanner.request("a");
    ASSERT_TRUE(held.wait_started(1));
    scanner.request("b");
    scanner.request("c");
    EXPECT_TRUE(scanner.busy());
    held.open();
    ASSERT_TRUE(wait_until([&] { return !scanner.busy(); }));
    EXPECT_EQ(held.started(), (std::vector<QString>{"a", "c"}));
    EXPECT_EQ(held.most_at_once(), 1);
    // "a" was overtaken while it was read: only the newest is shown.
    EXPECT_EQ(shown, std::vector<QString>{"c"});

    // Idle again: the next request starts a reading of its own.
    scanner.request("d");
    ASSERT_TRUE(wait_until([&] { return !scanner.busy(); }));
    EXPECT_EQ(shown, (std::vector<QString>{"c", "d"}));
}

TEST_F(ScannerTest, CancelDropsTheWaitingRequestAndTheFiguresUnderWay) {
    scanner.request("a");
    ASSERT_TRUE(held.wait_started(1));
    scanner.request("b");
    scanner.cancel();
    EXPECT_FALSE(scanner.busy());
    held.open();
    scanner.request("c");
    ASSERT_TRUE(wait_until([&] { return !scanner.busy(); }));
    EXPECT_EQ(shown, std::vector<QString>{"c"});
    EXPECT_EQ(held.started(), (std::vector<QString>{"a", "c"}));
}

TEST(StorageFigures, OneWalkGivesCountAndSizeAndAFolderWithoutAStoreNeedsNone) {
    test::TempDir tmp;
    const fs::path with_store = tmp / "Music";
    const fs::path copies = with_store / "Zude Voro Backup" / "FL Studio" / "Beat" / "0123456789";
    write_file(copies / "Beat_1.flp", "12345");
    write_file(copies / "Beat_2.flp", "123");
    write_file(copies / "Beat_2.flp.json", "{}");
    const fs::path legacy_only = tmp / "Old";
    write_file(legacy_only / "_NOLU_BACKUPS" / "FL Studio" / "A" / "ID" / "A_1.flp", "1");
    write_file(tmp / "plain", "x");

    struct Case {
        const char* name;
        fs::path root;
        bool needs_walk;
        bool readable;
        std::uint64_t copies;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {"a store", with_store, true, true, 2, 8},
        {"only the earlier store", legacy_only, true, true, 1, 1},
        {"no store yet", tmp / "Fresh", false, true, 0, 0},
        {"a missing folder, made now", tmp / "New" / "Music", false, true, 0, 0},
        {"a folder that cannot be made", tmp / "plain" / "Music", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = to_qstring(c.root);
        const auto quick = storage_figures_without_walk(root);
        EXPECT_EQ(quick.has_value(), !c.needs_walk);
        const StorageFigures walked = read_storage_figures(root);
        EXPECT_EQ(walked.root_text, root);
        EXPECT_EQ(walked.readable, c.readable);
        EXPECT_EQ(walked.usage, (backup::StoreUsage{c.copies, c.bytes}));
        if (c.readable) {
            EXPECT_GT(walked.free_bytes, 0u);
        }
        if (quick) {
            EXPECT_EQ(quick->readable, walked.readable);
            EXPECT_EQ(quick->usage, walked.usage);
        }
        EXPECT_EQ(fs::is_directory(c.root), c.readable);
    }
}

}  // namespace
}  // namespace nolu::ui
