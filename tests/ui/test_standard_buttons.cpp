/*
 * Checks that installing the standard button texts on the application makes every standard button
 * of both a QMessageBox and a QDialogButtonBox read Vietnamese, that a repeated install leaves one
 * translator, and that other translation contexts still get Qt's own text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>

#include "ui/standard_buttons.h"

namespace nolu::ui {
namespace {

// Every standard button Qt can put on a box, with the text it must read.
struct Case {
    QMessageBox::StandardButton button;
    const char* text;
};
// The ampersand marks the mnemonic letter and is part of the expected text, so "&Lưu" only matches
// when the shortcut sits on the L.
const Case CASES[] = {
    {QMessageBox::Ok, "OK"},
    {QMessageBox::Save, "&Lưu"},
    {QMessageBox::SaveAll, "Lưu &tất cả"},
    {QMessageBox::Open, "&Mở"},
    {QMessageBox::Yes, "&Có"},
    {QMessageBox::YesToAll, "Có với &tất cả"},
    {QMessageBox::No, "&Không"},
    {QMessageBox::NoToAll, "K&hông với tất cả"},
    {QMessageBox::Abort, "&Dừng"},
    {QMessageBox::Retry, "&Thử lại"},
    {QMessageBox::Ignore, "&Bỏ qua"},
    {QMessageBox::Close, "Đó&ng"},
    {QMessageBox::Cancel, "&Hủy"},
    {QMessageBox::Discard, "Bỏ th&ay đổi"},
    {QMessageBox::Help, "Trợ &giúp"},
    {QMessageBox::Apply, "Á&p dụng"},
    {QMessageBox::Reset, "Đặt &lại"},
    {QMessageBox::RestoreDefaults, "Khôi phục &mặc định"},
};

TEST(StandardButtons, MessageAndButtonBoxesReadVietnamese) {
    install_standard_button_texts(qApp);
    install_standard_button_texts(qApp);  // a second call adds nothing
    // Counts translator objects parented to the application, so two installs must leave exactly
    // one.
    EXPECT_EQ(qApp->findChildren<StandardButtonTranslator*>().size(), 1);

    QMessageBox::StandardButtons all;
    // All buttons are ORed into one flag set so a single box carries every case at once.
    for (const Case& c : CASES) all |= c.button;
    QMessageBox message(QMessageBox::Question, QStringLiteral("Hỏi"), QStringLiteral("?"), all);
    message.show();
    // QDialogButtonBox standard button values equal QMessageBox's, so the flags convert through
    // int unchanged.
    QDialogButtonBox buttons{QDialogButtonBox::StandardButtons(int(all))};
    buttons.show();
    for (const Case& c : CASES) {
        QAbstractButton* in_message = message.button(c.button);
        // ASSERT ends the loop on a missing button instead of dereferencing null; the streamed
        // text names the failing case.
        ASSERT_NE(in_message, nullptr) << c.text;
        EXPECT_EQ(in_message->text(), QString::fromUtf8(c.text));
        QAbstractButton* in_box = buttons.button(QDialogButtonBox::StandardButton(int(c.button)));
        ASSERT_NE(in_box, nullptr) << c.text;
        EXPECT_EQ(in_box->text(), QString::fromUtf8(c.text));
    }
    // Texts of other contexts are left to Qt.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Cancel"), QStringLiteral("Cancel"));
}

}  // namespace
}  // namespace nolu::ui
