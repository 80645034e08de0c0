#include "ui/untitled_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "constants.h"

namespace nolu::ui {

namespace {

// The prompt is a warning about possible data loss: its colours stay the same
// in both colour modes so it reads the same way whatever the theme. The
// button with the keyboard wears a ring two pixels wide, a light one around
// the green button and the green around the dark one, on the prompt's dark
// ground; its padding gives way by as much, so the text stays in place.
const char* const SAVE_BUTTON_STYLE =
    "QPushButton { background: #8ee000; color: #071108; border: none; border-radius: 7px;"
    " padding: 9px 16px; font-weight: 800; }"
    " QPushButton:hover { background: #a5f51c; }"
    " QPushButton:focus { border: 2px solid #f3f4f6; padding: 7px 14px; }";
const char* const SKIP_BUTTON_STYLE =
    "QPushButton { background: #2a313d; color: #f3f4f6; border: 1px solid #596273;"
    " border-radius: 7px; padding: 9px 16px; font-weight: 700; }"
    " QPushButton:hover { background: #363f4d; }"
    " QPushButton:focus { border: 2px solid #8ee000; padding: 8px 15px; }";

}  // namespace

QString untitled_prompt_body(const QString& daw_name) {
    return QStringLiteral(
               "%1 đang mở một project chưa có tên và đường dẫn. Hãy lưu project lần đầu để "
               "NOLU RAZE DIVE TOOL có thể tự động lưu và tạo các bản sao bảo vệ.")
        .arg(daw_name);
}

UntitledPromptDialog::UntitledPromptDialog(const RunningDaw& daw, const QIcon& icon,
                                           QWidget* parent)
    : QDialog(parent), daw_(daw) {
    setWindowTitle(QString::fromUtf8(APP_NAME));
    setWindowIcon(icon);
    // Shown while the main window may be hidden in the tray: it must not end
    // up behind the DAW the user is working in.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    setModal(true);
    setMinimumWidth(620);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);

    title_label = new QLabel(QStringLiteral("PROJECT CHƯA ĐƯỢC LƯU"), this);
    title_label->setStyleSheet(
        QStringLiteral("font-size: 20px; font-weight: 800; color: #b6ff2e;"));
    layout->addWidget(title_label);

    // Style sheets know no line-height; Qt's rich text does, so the body is
    // one paragraph with its lines 1.4 apart.
    body_label = new QLabel(QStringLiteral("<p style=\"line-height: 140%\">%1</p>")
                                .arg(untitled_prompt_body(daw.display_name).toHtmlEscaped()),
                            this);
    body_label->setTextFormat(Qt::RichText);
    body_label->setWordWrap(true);
    body_label->setStyleSheet(QStringLiteral("font-size: 13px;"));
    layout->addWidget(body_label);

    warning_label = new QLabel(
        QStringLiteral("⚠  NẾU CHỌN ‘BỎ QUA, KHÔNG BẢO VỆ’, PROJECT NÀY SẼ KHÔNG ĐƯỢC TỰ ĐỘNG "
                       "LƯU HOẶC SAO LƯU.\n\nMọi thay đổi có thể bị mất nếu DAW hoặc máy tính "
                       "gặp sự cố."),
        this);
    warning_label->setWordWrap(true);
    warning_label->setStyleSheet(QStringLiteral(
        "background: #3a1818; color: #ffd6d6; border: 1px solid #ef4444; border-radius: 8px;"
        " padding: 14px; font-size: 13px; font-weight: 700;"));
    layout->addWidget(warning_label);

    note_label = new QLabel(
        QStringLiteral("Nếu bạn bỏ qua rồi tự lưu project trong FL Studio hoặc Ableton Live, "
                       "tool sẽ tự phát hiện và bật lại chế độ bảo vệ."),
        this);
    note_label->setWordWrap(true);
    note_label->setStyleSheet(QStringLiteral("color: #aab4c3; font-size: 12px;"));
    layout->addWidget(note_label);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    skip_button = new QPushButton(QStringLiteral("&BỎ QUA, KHÔNG BẢO VỆ"), this);
    skip_button->setMinimumHeight(42);
    skip_button->setAutoDefault(false);
    skip_button->setStyleSheet(QString::fromLatin1(SKIP_BUTTON_STYLE));
    save_button = new QPushButton(QStringLiteral("&LƯU VÀ BẢO VỆ PROJECT"), this);
    save_button->setMinimumHeight(42);
    save_button->setDefault(true);
    save_button->setStyleSheet(QString::fromLatin1(SAVE_BUTTON_STYLE));
    buttons->addWidget(skip_button);
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    // The keyboard starts on the answer Enter gives, so the ring and Enter
    // agree; Tab still goes left to right.
    save_button->setFocus();

    connect(skip_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace nolu::ui
