#include "ui/first_run_dialog.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup/backup.h"
#include "constants.h"
#include "text_util.h"
#include "theme.h"
#include "ui/assets.h"
#include "ui/user_prompts.h"

namespace nolu::ui {

QString normalized_folder_text(const QString& folder) {
    // cleanPath folds "." / ".." and repeated or trailing separators;
    // toNativeSeparators gives backslashes on Windows.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(folder)));
}

FirstRunDialog::FirstRunDialog(AppConfig& config, const QIcon& icon, const QString& logo_path,
                               QWidget* parent)
    : QDialog(parent), config_(config) {
    // The logo usually comes from the compiled-in images.
    ensure_assets_registered();
    setWindowTitle(QStringLiteral("Thiết lập %1").arg(QString::fromUtf8(APP_NAME)));
    setWindowIcon(icon);
    setModal(true);
    setMinimumWidth(590);

    // The application sheet's accent is green; this dialog is the program's
    // first face and wears its purple, in the palette of the sheet's mode.
    ensurePolished();
    const bool dark_ground = palette().color(QPalette::Window).lightnessF() < 0.5;
    setStyleSheet(fill_style_template(style_template(QStringLiteral("first_run")),
                                      {dark_ground ? DARK_PALETTE : LIGHT_PALETTE}));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    logo_label = new QLabel(this);
    const QPixmap logo(logo_path);
    if (!logo.isNull()) {
        logo_label->setPixmap(logo.scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    logo_label->setAccessibleName(QString::fromUtf8(APP_NAME));
    header->addWidget(logo_label);

    auto* title_column = new QVBoxLayout();
    auto* title = new QLabel(QStringLiteral("NOLU RAZE DIVE TOOL"), this);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 800;"));
    auto* subtitle = new QLabel(QStringLiteral("Chọn nơi lưu project và các bản sao bảo vệ"), this);
    // Title and line sit together beside the middle of the logo.
    title_column->setSpacing(4);
    title_column->addStretch(1);
    title_column->addWidget(title);
    title_column->addWidget(subtitle);
    title_column->addStretch(1);
    header->addLayout(title_column, 1);
    layout->addLayout(header);

    auto* intro = new QLabel(
        QStringLiteral("Bạn tự chọn ổ đĩa và tự đặt tên thư mục. Tool không tạo hoặc chọn sẵn "
                       "một thư mục mang tên thương hiệu. Mọi project và bản sao chỉ được lưu "
                       "trên máy tính của bạn."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* folder_row = new QHBoxLayout();
    folder_edit = new QLineEdit(config_.autosave_root, this);
    folder_edit->setReadOnly(true);
    folder_edit->setPlaceholderText(QStringLiteral("Chưa chọn thư mục"));
    folder_edit->setAccessibleName(QStringLiteral("Thư mục lưu project"));
    // The application sheet draws a placeholder at half the text's
    // strength, too faint on a white field; give it a readable grey for the
    // field's own background (the sheet leaves a colour set here alone).
    folder_edit->ensurePolished();
    {
        QPalette palette = folder_edit->palette();
        const bool dark_field = palette.color(QPalette::Base).lightnessF() < 0.5;
        palette.setColor(QPalette::PlaceholderText, QColor(dark_field ? QStringLiteral("#9aa3b2")
                                                                      : QStringLiteral("#5e6b7a")));
        folder_edit->setPalette(palette);
    }
    // A long path shows only in part in the field; hovering shows it whole.
    folder_edit->setToolTip(folder_edit->text());
    connect(folder_edit, &QLineEdit::textChanged, folder_edit, &QLineEdit::setToolTip);
    choose_button = new QPushButton(QStringLiteral("&Chọn / tạo thư mục"), this);
    folder_row->addWidget(folder_edit, 1);
    folder_row->addWidget(choose_button);
    layout->addLayout(folder_row);

    auto* note = new QLabel(
        QStringLiteral("Bạn có thể đổi thư mục sau này trong giao diện tool. Tool sẽ không tự "
                       "chọn ổ hoặc đặt tên thư mục thay bạn."),
        this);
    note->setWordWrap(true);
    // Grey in light mode; the application sheet lightens it in dark mode,
    // where this grey on the dark background would be hard to read.
    note->setObjectName(QStringLiteral("noteLabel"));
    layout->addWidget(note);

    layout->addSpacing(4);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    quit_button = new QPushButton(QStringLiteral("&Thoát tool"), this);
    quit_button->setAutoDefault(false);
    save_button = new QPushButton(QStringLiteral("&Lưu thiết lập"), this);
    save_button->setDefault(true);
    // The default button carries the primary look, so the way forward is
    // plain to see next to "Thoát tool".
    save_button->setObjectName(QStringLiteral("primaryButton"));
    buttons->addWidget(quit_button);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);

    connect(choose_button, &QPushButton::clicked, this, &FirstRunDialog::choose_folder);
    connect(quit_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, &FirstRunDialog::validate_and_accept);
}

void FirstRunDialog::choose_folder() {
    QString start = folder_edit->text().trimmed();
    if (start.isEmpty()) start = to_qstring(home_folder());
    const QString chosen = user_prompts().existing_directory(
        this, QStringLiteral("Chọn hoặc tạo thư mục lưu project"), start);
    if (!chosen.isEmpty()) folder_edit->setText(chosen);
}

void FirstRunDialog::validate_and_accept() {
    const QString folder = folder_edit->text().trimmed();
    if (folder.isEmpty()) {
        user_prompts().information(this, QStringLiteral("Chưa chọn thư mục"),
                                   QStringLiteral("Hãy chọn hoặc tạo một thư mục trước."));
        return;
    }
    const auto [usable, message] = backup::validate_backup_root(to_path(folder));
    if (!usable) {
        user_prompts().critical(this, QStringLiteral("Không dùng được thư mục"), message);
        return;
    }
    config_.autosave_root = normalized_folder_text(folder);
    config_.first_run_complete = true;
    accept();
}

}  // namespace nolu::ui
