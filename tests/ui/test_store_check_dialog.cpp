// The store-check dialog on real widgets: the verdict in the tool's words,
// problems per project with their folders, cancelling, the keyboard.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "backup/backup.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/store_check_dialog.h"
#include "windows/winapi.h"

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Runs the event loop until `done`; the limit only ends a test that would
// hang.
bool wait_until(const std::function<bool()>& done) {
    // A real deadline taken from std::chrono::steady_clock; returning false instead of waiting
    // forever lets the caller's EXPECT or ASSERT report the timeout.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        // processEvents delivers what is waiting for this thread, such as the dialog's
        // check_finished signal; the 1 ms sleep keeps the loop from spinning at full speed.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// sendEvent delivers both events synchronously and straight to `widget`, so it need not have focus
// or sit in an active window.
void press_key(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class StoreCheckDialogTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, so clock exists before desktop uses it and desktop
    // before installed takes it; the folder opened by the dialog later shows up in
    // desktop.shell_opened().
    StoreCheckDialogTest() : desktop(clock), installed(desktop) {}

    // Writes `bytes` to tmp/projects/<name> and backs it up into root; the seconds give each copy
    // of one project its own time, e.g. Song.flp at 13:45:00 and 13:45:01. EXPECT_TRUE does not
    // stop the test, so a failed copy still returns r.destination.
    fs::path make_copy(const std::string& name, const std::string& bytes, int second) {
        const fs::path project = tmp / "projects" / name;
        write_file(project, bytes);
        const backup::BackupResult r =
            backup::create_version_backup(project, root, QStringLiteral("FL Studio"), 30,
                                          QDateTime(QDate(2024, 5, 1), QTime(13, 45, second)));
        EXPECT_TRUE(r.copied);
        return r.destination;
    }

    // Opens the dialog and waits for its check to end.
    std::unique_ptr<StoreCheckDialog> checked() {
        // Constructing the dialog is enough to start the check; CancelStopsTheCheckAndSaysSo sees
        // running() true straight after construction.
        auto dialog = std::make_unique<StoreCheckDialog>(root);
        int finished = 0;
        // Counting instead of setting a flag lets the check below catch a second check_finished as
        // well as a missing one.
        QObject::connect(dialog.get(), &StoreCheckDialog::check_finished, [&] { ++finished; });
        EXPECT_TRUE(wait_until([&] { return finished > 0; }));
        EXPECT_EQ(finished, 1);
        return dialog;
    }

    TempDir tmp;
    // The store folder that every copy is written into and that the dialog checks.
    fs::path root = tmp / "Music";
    sim::FakeClock clock;
    sim::SimulatedDesktop desktop;
    win::ScopedPlatform installed;
};

TEST_F(StoreCheckDialogTest, HealthyStoreSaysSo) {
    make_copy("Song.flp", "one", 0);
    make_copy("Song.flp", "two", 1);
    auto dialog = checked();
    EXPECT_EQ(dialog->summary_label->text(), "Tất cả 2 bản sao đều nguyên vẹn.");
    EXPECT_EQ(dialog->status_label->text(), "Đã kiểm tra xong.");
    // Two copies of three bytes each are about 0.000006 MB, which prints as 0.0 at one decimal.
    EXPECT_EQ(dialog->progress_label->text(), "2/2 bản sao · 0.0/0.0 MB");
    // With no problem to list, the tree stays hidden and open-folder stays disabled, as no row can
    // be selected.
    EXPECT_TRUE(dialog->results_tree->isHidden());
    EXPECT_FALSE(dialog->open_folder_button->isEnabled());
    EXPECT_TRUE(dialog->cancel_button->isHidden());
    EXPECT_TRUE(dialog->again_button->isEnabled());
}

TEST_F(StoreCheckDialogTest, DamagedCopyIsListedUnderItsProjectAndItsFolderOpens) {
    make_copy("Song.flp", "one", 0);
    const fs::path damaged = make_copy("Song.flp", "two", 1);
    const fs::path other = make_copy("Beat.flp", "beat", 0);
    // Deleting the copy's metadata sidecar makes Beat's copy a case to review, not a damaged one.
    fs::remove(backup::backup_metadata_path(other));
    // Same length, different bytes: only the recorded SHA-256 no longer matches. The summary then
    // counts 1 of 3 damaged, 1 intact and 1 to review.
    write_file(damaged, "tw0");

    auto dialog = checked();
    EXPECT_EQ(dialog->summary_label->text(),
              "1/3 bản sao bị hỏng, 1 bản sao nguyên vẹn. Cần xem lại: 1 bản sao thiếu file "
              "thông tin.");

    QTreeWidget* tree = dialog->results_tree;
    EXPECT_FALSE(tree->isHidden());
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    // Folders in path order: Beat before Song. A project whose copies carry
    // no sidecar is named by its folder in the store.
    QTreeWidgetItem* beat = tree->topLevelItem(0);
    QTreeWidgetItem* song = tree->topLevelItem(1);
    // With no sidecar the row is named by the copy's folder relative to root; "0/1" means none of
    // its one copy counts as intact. Only the start is fixed, so the rest of the text is left
    // open.
    EXPECT_TRUE(beat->text(0).startsWith(to_qstring(other.parent_path().lexically_relative(root)) +
                                         " — 0/1"));
    // Song's copies have sidecars, so its row shows the project's full original path, with 1 of
    // its 2 copies intact.
    EXPECT_EQ(song->text(0),
              to_qstring(tmp / "projects" / "Song.flp") + " — 1/2 bản sao nguyên vẹn");
    ASSERT_EQ(song->childCount(), 1);
    EXPECT_EQ(song->child(0)->text(0), "Bị hỏng: " + to_qstring(damaged.filename()) +
                                           " — nội dung không khớp mã SHA-256 đã ghi");
    ASSERT_EQ(beat->childCount(), 1);
    EXPECT_EQ(beat->child(0)->text(0), "Thiếu file thông tin: " + to_qstring(other.filename()) +
                                           " — không có gì để đối chiếu");

    // Selecting a problem row enables the button, and clicking it opens the folder holding that
    // copy.
    tree->setCurrentItem(song->child(0));
    ASSERT_TRUE(dialog->open_folder_button->isEnabled());
    dialog->open_folder_button->click();
    ASSERT_EQ(desktop.shell_opened().size(), 1u);
    EXPECT_EQ(desktop.shell_opened()[0], damaged.parent_path());

    // Enter on a row opens its folder too.
    tree->setCurrentItem(beat->child(0));
    press_key(tree, Qt::Key_Return);
    ASSERT_EQ(desktop.shell_opened().size(), 2u);
    EXPECT_EQ(desktop.shell_opened()[1], other.parent_path());
}

TEST_F(StoreCheckDialogTest, CancelStopsTheCheckAndSaysSo) {
    // Grows the copy to 256 GiB, std::uintmax_t{256} << 30 = 274877906944 bytes, which keeps the
    // check busy long enough for the cancel to arrive before it ends; where resize_file fails the
    // test is skipped.
    const fs::path huge = make_copy("Huge.flp", "small at first", 0);
    std::error_code ec;
    fs::resize_file(huge, std::uintmax_t{256} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();

    StoreCheckDialog dialog(root);
    int finished = 0;
    QObject::connect(&dialog, &StoreCheckDialog::check_finished, [&] { ++finished; });
    // While checking, Cancel shows and the again button is disabled; after the cancel both flip
    // back.
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(dialog.cancel_button->isHidden());
    EXPECT_FALSE(dialog.again_button->isEnabled());
    dialog.cancel_button->click();
    ASSERT_TRUE(wait_until([&] { return finished > 0; }));
    // A cancelled check still ends with check_finished and leaves a report, marked cancelled.
    ASSERT_TRUE(dialog.report().has_value());
    EXPECT_TRUE(dialog.report()->cancelled);
    EXPECT_EQ(dialog.status_label->text(), "Đã hủy kiểm tra.");
    EXPECT_TRUE(dialog.summary_label->text().startsWith("Đã hủy kiểm tra."));
    EXPECT_FALSE(dialog.running());
    EXPECT_TRUE(dialog.again_button->isEnabled());
}

TEST_F(StoreCheckDialogTest, ClosingWhileCheckingEndsTheThread) {
    const fs::path huge = make_copy("Huge.flp", "small at first", 0);
    std::error_code ec;
    fs::resize_file(huge, std::uintmax_t{256} << 30, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();

    // The test holds no owner for the dialog; the QPointer turns null once the dialog is deleted,
    // which is what the end of the test checks.
    auto* dialog = open_store_check_dialog(nullptr, root);
    QPointer<StoreCheckDialog> alive(dialog);
    EXPECT_TRUE(dialog->running());
    dialog->close_button->click();
    // Deleted on close: its destructor stops and joins the reader.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(StoreCheckDialogTest, ControlsHaveNamesAndMnemonics) {
    auto dialog = checked();
    // Buttons, progress bars, trees and labels must have an accessible name, and each push button
    // text needs a '&' mnemonic marker; the class name in the message tells which widget failed.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QProgressBar*>(w) ||
            qobject_cast<QTreeWidget*>(w) || qobject_cast<QLabel*>(w)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            EXPECT_TRUE(button->text().contains('&')) << button->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace nolu::ui
