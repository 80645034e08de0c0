#include "ui/restore_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>
#include <vector>

#include "backup/backup.h"
#include "constants.h"
#include "text_util.h"
#include "ui/background_task.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"

namespace nolu::ui {

namespace fs = std::filesystem;

namespace {

const QString kRestoreTitle = QStringLiteral("Khôi phục");
const QString kErrorTitle = QStringLiteral("Lỗi");
const QString kStillOpenTitle = QStringLiteral("DAW vẫn đang mở");

struct PanelColors {
    const char* guide_background;
    const char* guide_border;
    const char* guide_text;
    const char* scope_background;
    const char* scope_border;
    const char* scope_text;
};

constexpr PanelColors LIGHT_PANELS{"#f4f7fb", "#cbd5e1", "#172033",
                                   "#fff8e8", "#d6b76f", "#62430b"};
constexpr PanelColors DARK_PANELS{"#161d25", "#46515e", "#e6edf3", "#241c12", "#6d5228", "#f0cf91"};

// The copy's recorded source; empty without a readable sidecar or a text
// "source".
QString source_of(const fs::path& copy) {
    const Json meta = backup::read_backup_metadata(copy);
    const auto it = meta.find("source");
    if (it == meta.end() || !it->is_string()) return QString();
    return from_utf8(it->get<std::string>());
}

// One entry of the list, read off the GUI thread.
struct Entry {
    fs::path path;
    QString time;
    QString source;
};

std::vector<Entry> read_store(const fs::path& root) {
    std::vector<Entry> entries;
    for (const fs::path& copy : backup::list_backups(root)) {
        const QDateTime modified = QFileInfo(to_qstring(copy)).lastModified();
        if (!modified.isValid()) continue;  // vanished or unreadable: left out
        QString source = source_of(copy);
        if (source.isEmpty()) source = QStringLiteral("Không rõ file gốc");
        entries.push_back(
            {copy, modified.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), source});
    }
    return entries;
}

}  // namespace

QSize fitted_size(const QSize& wanted, const std::optional<QSize>& work_area) {
    if (!work_area) return wanted;
    // Room for the title bar and the frame the window system adds.
    const QSize room = *work_area - QSize(16, 48);
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

QString parent_theme_mode(const QWidget* parent) {
    for (const QWidget* w = parent; w != nullptr; w = w->parentWidget()) {
        if (const auto* window = qobject_cast<const MainWindow*>(w)) {
            return window->_theme_mode.toLower() == QLatin1String("light") ? QStringLiteral("light")
                                                                           : QStringLiteral("dark");
        }
    }
    return QStringLiteral("dark");
}

RestoreDialog::RestoreDialog(const fs::path& root, QWidget* parent,
                             ProjectOpenChecker is_project_open,
                             ProjectCloseRequester close_project)
    : QDialog(parent),
      backup_root(root),
      is_project_open_(std::move(is_project_open)),
      close_project_(std::move(close_project)),
      theme_mode_(parent_theme_mode(parent)) {
    setWindowTitle(QStringLiteral("Khôi phục project"));
    setModal(true);
    // Below this the guide wraps into more lines than the list can give up.
    setMinimumSize(600, 460);
    const QScreen* where = screen();
    resize(fitted_size(
        QSize(760, 560),
        where != nullptr ? std::optional<QSize>(where->availableGeometry().size()) : std::nullopt));

    const PanelColors& colors = theme_mode_ == QLatin1String("light") ? LIGHT_PANELS : DARK_PANELS;

    auto* layout = new QVBoxLayout(this);

    guide_panel = new QLabel(this);
    guide_panel->setObjectName(QStringLiteral("restoreGuide"));
    guide_panel->setTextFormat(Qt::RichText);
    guide_panel->setWordWrap(true);
    guide_panel->setText(QStringLiteral(
        "<b>Hướng dẫn khôi phục</b><br>"
        "1. Chọn một phiên bản trong danh sách theo ngày và giờ.<br>"
        "2. <b>Khôi phục về file gốc</b>: cần đóng project/DAW, tool sẽ tạo bản dự phòng rồi "
        "mới ghi đè.<br>"
        "3. <b>Khôi phục tới…</b>: tạo file mới để mở thử, không thay đổi file gốc."));
    guide_panel->setStyleSheet(
        QStringLiteral("QLabel#restoreGuide { background: %1; border: 1px solid %2; color: %3; "
                       "border-radius: 8px; padding: 10px; }")
            .arg(QLatin1String(colors.guide_background), QLatin1String(colors.guide_border),
                 QLatin1String(colors.guide_text)));
    layout->addWidget(guide_panel);

    layout->addWidget(new QLabel(QStringLiteral("Chọn một bản lưu để khôi phục:"), this));

    scope_note = new QLabel(
        QStringLiteral("Bản sao chỉ chứa file project .flp/.als. Sample, recording và audio nằm "
                       "ngoài project không được phục hồi bởi chức năng này."),
        this);
    scope_note->setObjectName(QStringLiteral("restoreScope"));
    scope_note->setWordWrap(true);
    scope_note->setStyleSheet(
        QStringLiteral("QLabel#restoreScope { background: %1; border: 1px solid %2; color: %3; "
                       "border-radius: 8px; padding: 8px 10px 8px 10px; }")
            .arg(QLatin1String(colors.scope_background), QLatin1String(colors.scope_border),
                 QLatin1String(colors.scope_text)));
    layout->addWidget(scope_note);

    list_widget = new QListWidget(this);
    // Copy names and source paths can be longer than the list is wide: keep
    // both ends visible, the full text is the entry's tooltip.
    list_widget->setTextElideMode(Qt::ElideMiddle);
    // Without this the rows grow past the list and scroll sideways instead
    // of being shortened.
    list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_widget->setWordWrap(false);
    list_widget->setUniformItemSizes(true);
    list_widget->setMinimumHeight(120);
    // Two-line entries need air between them to read as separate versions.
    list_widget->setSpacing(2);
    layout->addWidget(list_widget, 1);

    auto* row = new QHBoxLayout();
    refresh_button = new QPushButton(QStringLiteral("Làm mới"), this);
    restore_original_button = new QPushButton(QStringLiteral("Khôi phục về file gốc"), this);
    restore_button = new QPushButton(QStringLiteral("Khôi phục tới…"), this);
    for (QPushButton* b : {refresh_button, restore_original_button, restore_button})
        b->setAutoDefault(false);
    row->addWidget(refresh_button);
    row->addStretch();
    row->addWidget(restore_original_button);
    row->addWidget(restore_button);
    layout->addLayout(row);

    auto* box = new QDialogButtonBox(this);
    close_button = new QPushButton(QStringLiteral("Đóng"), this);
    box->addButton(close_button, QDialogButtonBox::RejectRole);
    // Enter in the list must not close the dialog.
    close_button->setAutoDefault(false);
    layout->addWidget(box);

    connect(refresh_button, &QPushButton::clicked, this, &RestoreDialog::reload);
    connect(restore_button, &QPushButton::clicked, this, &RestoreDialog::restore_selected);
    connect(restore_original_button, &QPushButton::clicked, this, &RestoreDialog::restore_original);
    connect(list_widget, &QListWidget::currentItemChanged, this, &RestoreDialog::update_buttons);
    connect(box, &QDialogButtonBox::rejected, this, &RestoreDialog::reject);

    reload();
}

std::optional<fs::path> RestoreDialog::selected_backup() const {
    const QListWidgetItem* item = list_widget->currentItem();
    if (item == nullptr) return std::nullopt;
    return to_path(item->data(PATH_ROLE).toString());
}

void RestoreDialog::reload() {
    try {
        const fs::path root = backup_root;
        // The first reading runs before the dialog is shown: its progress
        // box, if any, belongs over the main window.
        auto entries = run_in_background<std::vector<Entry>>(
            isVisible() ? this : parentWidget(), QStringLiteral("Đang đọc danh sách bản sao…"),
            [root] { return read_store(root); });
        list_widget->clear();
        for (const Entry& entry : entries) {
            const QString text =
                QStringLiteral("%1  |  %2\nGốc: %3")
                    .arg(entry.time, to_qstring(entry.path.filename()), entry.source);
            auto* item = new QListWidgetItem(text, list_widget);
            item->setData(PATH_ROLE, to_qstring(entry.path));
            item->setToolTip(
                QStringLiteral("%1\nGốc: %2").arg(to_qstring(entry.path), entry.source));
        }
    } catch (...) {
        show_unexpected(error_text(std::current_exception()));
    }
    update_buttons();
}

void RestoreDialog::update_buttons() {
    const auto copy = selected_backup();
    restore_button->setEnabled(copy.has_value());
    restore_original_button->setEnabled(copy.has_value() && !source_of(*copy).isEmpty());
}

void RestoreDialog::reject() {
    // The restore waits for its helper thread inside this dialog's slot;
    // closing now would leave that wait without its window.
    if (background_work_running()) return;
    QDialog::reject();
}

void RestoreDialog::show_unexpected(const QString& text) {
    user_prompts().critical(this, kErrorTitle, text);
}

void RestoreDialog::restore_original() {
    try {
        restore_original_unguarded();
    } catch (...) {
        show_unexpected(error_text(std::current_exception()));
    }
}

void RestoreDialog::restore_selected() {
    try {
        restore_selected_unguarded();
    } catch (...) {
        show_unexpected(error_text(std::current_exception()));
    }
}

void RestoreDialog::restore_original_unguarded() {
    const auto copy = selected_backup();
    if (!copy) return;
    const QString source_text = source_of(*copy);
    if (source_text.isEmpty()) {
        user_prompts().information(this, kRestoreTitle,
                                   QStringLiteral("Phiên bản cũ chưa có thông tin file gốc."));
        return;
    }
    const fs::path source = to_path(source_text);

    if (is_project_open_ && is_project_open_(source)) {
        const QString action = _ask_open_project_action(source);
        if (action == QLatin1String("copy")) {
            _restore(*copy, backup::restored_copy_path(source));
        } else if (action == QLatin1String("close")) {
            if (!close_project_ || !close_project_(source, CLOSE_TIMEOUT_SECONDS)) {
                user_prompts().warning(
                    this, kStillOpenTitle,
                    QStringLiteral("DAW chưa đóng hoặc bạn đã hủy hộp thoại đóng project. Tool "
                                   "không ghi đè file đang mở."));
                return;
            }
            _restore(*copy, source);
        }
        return;
    }

    MessageRequest confirm;
    confirm.icon = PromptIcon::Warning;
    confirm.title = QStringLiteral("Xác nhận khôi phục");
    confirm.text = QStringLiteral("Khôi phục phiên bản này về file gốc:\n") + source_text;
    confirm.informative_text =
        QStringLiteral("Tool sẽ tạo một bản dự phòng an toàn của file hiện tại trước khi ghi đè.");
    confirm.buttons = {PromptButton::custom(QStringLiteral("Khôi phục"), PromptRole::Accept),
                       PromptButton::custom(QStringLiteral("Hủy"), PromptRole::Reject)};
    if (user_prompts().message(this, confirm) != 0) return;
    _restore(*copy, source);
}

void RestoreDialog::restore_selected_unguarded() {
    const auto copy = selected_backup();
    if (!copy) {
        user_prompts().information(this, kRestoreTitle, QStringLiteral("Hãy chọn một phiên bản."));
        return;
    }
    const QString ext = to_qstring(copy->extension());
    const QString chosen = user_prompts().save_file_name(
        this, QStringLiteral("Chọn nơi khôi phục"), to_qstring(home_folder() / copy->filename()),
        QStringLiteral("Project (*%1)").arg(ext));
    if (chosen.isEmpty()) return;
    fs::path target = to_path(chosen);
    // A name typed without an extension gets the copy's, as the system's
    // own dialog does for its filter.
    if (!target.has_extension() && !ext.isEmpty()) target += copy->extension();

    if (is_project_open_ && is_project_open_(target)) {
        const QString action = _ask_open_project_action(target);
        if (action == QLatin1String("copy")) {
            target = backup::restored_copy_path(target);
        } else if (action == QLatin1String("close")) {
            if (!close_project_ || !close_project_(target, CLOSE_TIMEOUT_SECONDS)) {
                user_prompts().warning(
                    this, kStillOpenTitle,
                    QStringLiteral("Không thể khôi phục đè khi DAW còn mở project này."));
                return;
            }
        } else {
            return;
        }
    }
    _restore(*copy, target);
}

QString RestoreDialog::_ask_open_project_action(const fs::path& target) {
    MessageRequest ask;
    ask.icon = PromptIcon::Warning;
    ask.title = QStringLiteral("Project đang được mở");
    ask.text = QStringLiteral("Project đang được mở trong DAW:\n") + to_qstring(target);
    ask.informative_text = QStringLiteral(
        "Không được ghi đè file đang sử dụng. Bạn có thể yêu cầu DAW đóng bình "
        "thường hoặc khôi phục thành một file mới.");
    ask.buttons = {
        PromptButton::custom(QStringLiteral("Đóng DAW và khôi phục"), PromptRole::Accept),
        PromptButton::custom(QStringLiteral("Khôi phục thành bản sao"), PromptRole::Action),
        PromptButton::custom(QStringLiteral("Hủy"), PromptRole::Reject)};
    switch (user_prompts().message(this, ask)) {
        case 0:
            return QStringLiteral("close");
        case 1:
            return QStringLiteral("copy");
        default:
            return QStringLiteral("cancel");
    }
}

bool RestoreDialog::_restore(const fs::path& backup, const fs::path& target) {
    backup::RestoreResult result;
    try {
        result = run_in_background<backup::RestoreResult>(
            this, QStringLiteral("Đang khôi phục…"),
            [backup, target] { return backup::restore_backup_with_details(backup, target); });
    } catch (...) {
        user_prompts().critical(this, kErrorTitle, error_text(std::current_exception()));
        return false;
    }
    QString text = QStringLiteral("Đã khôi phục tới:\n") + to_qstring(result.destination);
    if (result.before_restore) {
        text += QStringLiteral("\n\nĐã giữ phiên bản trước khi khôi phục tại:\n") +
                to_qstring(*result.before_restore);
    }
    user_prompts().information(this, QStringLiteral("Hoàn tất"), text);
    reload();
    return true;
}

}  // namespace nolu::ui
