/*
 * Checks the dialog shown when a DAW has a project open with no name or path: its texts built
 * around the DAW's display name, its window flags and layout, which button is default, and the
 * answer each way of leaving it gives. The helper at the top gives every test the same RunningDaw.
 * The exit cases run as one parameterised test whose action is queued on a zero timer, so it runs
 * inside exec()'s own event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

#include "mnemonic_text.h"
#include "models.h"
#include "ui/untitled_prompt.h"

namespace nolu::ui {
namespace {

// Only key, display name and pid are set; the other fields keep their defaults.
RunningDaw ableton() {
    RunningDaw daw;
    daw.key = QStringLiteral("ableton_live");
    daw.display_name = QStringLiteral("Ableton Live");
    daw.pid = 4242;
    return daw;
}

// The body's lines stand 1.4 apart: taller than the same text set plainly
// in the same font and width, by about that much.
TEST(UntitledPromptDialog, BodyLinesStandFarther) {
    // Shown and with events processed, the body label has its laid-out width, needed for
    // heightForWidth.
    UntitledPromptDialog dialog(ableton(), QIcon());
    dialog.show();
    QApplication::processEvents();
    QLabel plain(untitled_prompt_body(QStringLiteral("Ableton Live")));
    plain.setWordWrap(true);
    plain.setFont(dialog.body_label->font());
    const int width = dialog.body_label->width();
    const double ratio =
        double(dialog.body_label->heightForWidth(width)) / double(plain.heightForWidth(width));
    EXPECT_GE(ratio, 1.25) << dialog.body_label->heightForWidth(width) << " against "
                           << plain.heightForWidth(width);
}

TEST(UntitledPromptDialog, ShowsTheQuestionWithTheDawsNameAndTheWarning) {
    UntitledPromptDialog dialog(ableton(), QIcon());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("NOLU RAZE DIVE TOOL"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_GE(dialog.minimumWidth(), 620);
    EXPECT_EQ(dialog.title_label->text(), QStringLiteral("PROJECT CHƯA ĐƯỢC LƯU"));
    // The body label holds rich text, so it is compared as the plain text the HTML shows.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(dialog.body_label->text()).toPlainText(),
              QStringLiteral("Ableton Live đang mở một project chưa có tên và đường dẫn. Hãy "
                             "lưu project lần đầu để NOLU RAZE DIVE TOOL có thể tự động lưu và "
                             "tạo các bản sao bảo vệ."));
    // Two blanks after the sign; the button's name between U+2018 and U+2019.
    EXPECT_EQ(dialog.warning_label->text(),
              QStringLiteral("⚠  NẾU CHỌN \u2018BỎ QUA, KHÔNG BẢO VỆ\u2019, PROJECT NÀY SẼ KHÔNG "
                             "ĐƯỢC TỰ ĐỘNG LƯU HOẶC SAO LƯU.\n\nMọi thay đổi có thể bị mất nếu "
                             "DAW hoặc máy tính gặp sự cố."));
    EXPECT_EQ(dialog.note_label->text(),
              QStringLiteral("Nếu bạn bỏ qua rồi tự lưu project trong FL Studio hoặc Ableton "
                             "Live, tool sẽ tự phát hiện và bật lại chế độ bảo vệ."));
    // shown_text drops the '&' mnemonic marker so the check does not depend on which letter was
    // picked.
    EXPECT_EQ(test::shown_text(dialog.skip_button->text()), QStringLiteral("BỎ QUA, KHÔNG BẢO VỆ"));
    EXPECT_EQ(test::shown_text(dialog.save_button->text()),
              QStringLiteral("LƯU VÀ BẢO VỆ PROJECT"));
    // As the default button, save is what Enter presses; the enter_is_save case below relies on
    // it.
    EXPECT_TRUE(dialog.save_button->isDefault());
    EXPECT_FALSE(dialog.skip_button->isDefault());
    EXPECT_GE(dialog.save_button->minimumHeight(), 42);
    EXPECT_GE(dialog.skip_button->minimumHeight(), 42);
    // The colours do not depend on the colour mode.
    EXPECT_TRUE(dialog.save_button->styleSheet().contains(QStringLiteral("#8ee000")));
    EXPECT_TRUE(dialog.warning_label->styleSheet().contains(QStringLiteral("#3a1818")));
}

TEST(UntitledPromptDialog, SkipIsOnTheLeftAndSaveOnTheRight) {
    UntitledPromptDialog dialog(ableton(), QIcon());
    dialog.show();
    QApplication::processEvents();
    // The right edge of skip lies left of save's left edge, so skip is on the left with a gap.
    EXPECT_LT(dialog.skip_button->x() + dialog.skip_button->width(), dialog.save_button->x());
    dialog.close();
}

// Each way out of the dialog and what it answers.
struct Exit {
    const char* name;
    std::function<void(UntitledPromptDialog&)> act;
    int expected;
};

class UntitledPromptExit : public ::testing::TestWithParam<Exit> {};

TEST_P(UntitledPromptExit, GivesTheAnswer) {
    UntitledPromptDialog dialog(ableton(), QIcon());
    // The zero timer fires only once exec() runs its loop; with the dialog as context, the timer
    // is dropped if the dialog is gone first.
    QTimer::singleShot(0, &dialog, [&] { GetParam().act(dialog); });
    EXPECT_EQ(dialog.exec(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, UntitledPromptExit,
    ::testing::Values(
        Exit{"save", [](UntitledPromptDialog& d) { d.save_button->click(); }, QDialog::Accepted},
        Exit{"skip", [](UntitledPromptDialog& d) { d.skip_button->click(); }, QDialog::Rejected},
        Exit{"escape",
             [](UntitledPromptDialog& d) {
                 QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                 QApplication::sendEvent(&d, &esc);
             },
             QDialog::Rejected},
        Exit{"enter_is_save",
             [](UntitledPromptDialog& d) {
                 QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                 QApplication::sendEvent(&d, &enter);
             },
             QDialog::Accepted},
        Exit{"title_bar_close", [](UntitledPromptDialog& d) { d.close(); }, QDialog::Rejected}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nolu::ui
