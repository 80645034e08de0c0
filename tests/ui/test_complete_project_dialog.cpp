// The complete-project dialog: what it counts, what it estimates, and the
// size text.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "backup/backup.h"
#include "mnemonic_text.h"
#include "sim/fake_clock.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/complete_project_dialog.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// The cases show a step of 1024 between units and one decimal place, with negative sizes shown as
// zero: 1536 / 1024 = 1.5 KB, and 1125899906842624 (1024 to the fifth power) stays in TB as
// 1024.0.
TEST(FormatBytes, StepsThroughTheUnitsWithOneDecimal) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "0.0 B"},
        {0, "0.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {52428800, "50.0 MB"},
        {21474836480LL, "20.0 GB"},
        {1099511627776LL, "1.0 TB"},
        {1125899906842624LL, "1024.0 TB"},  // no unit above TB
    };
    // Each row streams its byte count into the failure message, so a failing row names its input.
    for (const auto& c : cases)
        EXPECT_EQ(_format_bytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

// Members build in declaration order, so tmp_ must stay first: data_root_, root_ and project_ are
// all made from it.
class CompleteProjectDialogTest : public ::testing::Test {
  protected:
    CompleteProjectDialogTest() : data_root_(tmp_.path()) { fs::create_directories(root_); }

    // An ordinary copy of `size` bytes, made the way the engine makes them.
    fs::path ordinary_copy(std::size_t size, char fill, std::int64_t when) {
        // The project is rewritten before every copy, so each copy holds the content and size
        // asked for.
        write_file(project_, std::string(size, fill));
        // The UTC timestamp sets the copy's time; callers pass times one second apart so the
        // copies keep a fixed order.
        const auto result =
            backup::create_version_backup(project_, root_, QStringLiteral("FL Studio"), 30,
                                          QDateTime::fromSecsSinceEpoch(when, Qt::UTC));
        // The destination is returned so a caller can pin that exact copy.
        EXPECT_TRUE(result.copied);
        return result.destination;
    }

    test::TempDir tmp_;
    test::ScopedDataRoot data_root_;
    const fs::path root_ = tmp_ / "root";
    const fs::path project_ = tmp_ / "Songs" / "Song.flp";
};

// Worked numbers: there are eight ordinary copies of 10 MiB each. Keeping 3 leaves 5 to remove,
// which is 50 MiB ("50.0 MB"). Keeping 5 leaves 3, which is 30 MiB. Keeping all frees "0.0 B".
TEST_F(CompleteProjectDialogTest, EightCopiesOfTenMebibytesFreeFiftyWhenThreeAreKept) {
    constexpr std::size_t MiB10 = 10 * 1048576;
    // Each copy gets a different fill byte and a later second, so no two copies share content or
    // time.
    for (int i = 0; i < 8; ++i) ordinary_copy(MiB10, static_cast<char>('a' + i), 1714571110 + i);
    // Protected copies count in the summary, never in the estimate.
    const fs::path pinned = ordinary_copy(1000, 'p', 1714571200);
    // The pinned copy counts in copy_count and total_bytes but not in ordinary_sizes, so it never
    // adds to the estimate.
    backup::set_backup_pinned(pinned);
    // This content is 13 bytes, which is the "+ 13" in the expected total.
    write_file(project_, "final content");
    sim::FakeClock clock;
    ASSERT_TRUE(backup::create_final_backup(project_, root_, QStringLiteral("FL Studio"),
                                            std::nullopt, clock)
                    .copied);

    CompleteProjectDialog dialog(project_, root_);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Đánh dấu project đã hoàn thành"));
    EXPECT_EQ(dialog.minimumWidth(), 560);
    // 10 = 8 ordinary copies + 1 pinned copy + 1 FINAL copy.
    EXPECT_EQ(dialog.copy_count(), 10);
    EXPECT_EQ(dialog.ordinary_sizes().size(), 8u);
    // 8 × 10485760 + 1000 + 13 = 83887093 bytes.
    const std::int64_t total = 8 * static_cast<std::int64_t>(MiB10) + 1000 + 13;
    EXPECT_EQ(dialog.total_bytes(), total);
    EXPECT_EQ(
        dialog.summary->text(),
        QStringLiteral("Hiện có <b>10</b> phiên bản, chiếm <b>%1</b>.").arg(_format_bytes(total)));

    // A keep value of -1 stands for the "keep all" choice.
    const struct {
        int index;
        int keep;
        const char* label;
        const char* freed;
    } choices[] = {{0, 3, "3 phiên bản thường gần nhất", "50.0 MB"},
                   {1, 5, "5 phiên bản thường gần nhất", "30.0 MB"},
                   {2, -1, "Giữ toàn bộ", "0.0 B"}};
    EXPECT_EQ(dialog.keep_combo->count(), 3);
    // The dialog opens on the first choice, which keeps 3 copies.
    EXPECT_EQ(dialog.keep_combo->currentIndex(), 0);
    for (const auto& c : choices) {
        dialog.keep_combo->setCurrentIndex(c.index);
        EXPECT_EQ(dialog.keep_combo->currentText(), QString::fromUtf8(c.label));
        EXPECT_EQ(dialog.keep_recent(), c.keep);
        EXPECT_EQ(dialog.estimate->text(),
                  QStringLiteral("Dung lượng dự kiến giải phóng: <b>%1</b>. Con số thực tế có thể "
                                 "chênh nhẹ sau khi tạo bản FINAL.")
                      .arg(QString::fromUtf8(c.freed)));
    }
    // Going back to index 0 after index 2 shows the estimate is worked out again on each change,
    // not only once.
    dialog.keep_combo->setCurrentIndex(0);
    EXPECT_TRUE(dialog.estimate->text().contains(QStringLiteral("<b>50.0 MB</b>")));
}

// Only the project file exists here; no copy was ever made, so both the count and the sizes are
// zero.
TEST_F(CompleteProjectDialogTest, ButtonsAndTextsAndAnEmptyStore) {
    write_file(project_, "x");
    CompleteProjectDialog dialog(project_, root_);
    EXPECT_EQ(dialog.copy_count(), 0);
    EXPECT_TRUE(
        dialog.summary->text().contains(QStringLiteral("<b>0</b> phiên bản, chiếm <b>0.0 B</b>")));
    EXPECT_TRUE(dialog.estimate->text().contains(QStringLiteral("<b>0.0 B</b>")));
    EXPECT_EQ(test::shown_text(dialog.confirm_button->text()),
              QStringLiteral("Tạo FINAL và dọn backup"));
    EXPECT_EQ(test::shown_text(dialog.cancel_button->text()), QStringLiteral("Hủy"));
    EXPECT_EQ(dialog.project_label->text(), QStringLiteral("Project: <b>Song.flp</b>"));

    // The dialog is shown again before each click, so result() reflects that click and not the
    // earlier one.
    dialog.show();
    dialog.confirm_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    dialog.show();
    dialog.cancel_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(CompleteProjectDialogTest, LongProjectNameIsShortenedInTheMiddleWithTheFullPathAsTooltip) {
    // The file name is 90 + 5 + 90 + 4 = 189 characters, far wider than the 560-pixel minimum
    // width can show.
    const fs::path project =
        tmp_ / "Songs" / (std::string(90, 'A') + "_mix_" + std::string(90, 'Z') + ".flp");
    write_file(project, "x");
    CompleteProjectDialog dialog(project, root_);
    dialog.resize(560, dialog.sizeHint().height());
    dialog.show();
    const QString text = dialog.project_label->text();
    EXPECT_TRUE(text.contains(QStringLiteral("…"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("AAAA")));
    EXPECT_TRUE(text.contains(QStringLiteral("ZZ.flp</b>")));
    // The tooltip keeps the full path even though the label text is shortened.
    EXPECT_EQ(dialog.project_label->toolTip(), to_qstring(project));
    // Nothing pushes the dialog wider than its minimum.
    EXPECT_LE(dialog.project_label->sizeHint().width(), dialog.width());
}

}  // namespace
}  // namespace nolu::ui
