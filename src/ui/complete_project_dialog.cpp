/*
 * Shows the confirmation dialog for marking a project finished. The constructor reads the
 * project's backup copies once and reports their count and total size, and a combo lets the user
 * pick how many ordinary copies to keep. The sizes of the unprotected copies are kept in the order
 * list_project_backups gives them, so _update_estimate can recompute the space freed by each
 * choice without touching the disk again. Nothing here deletes files: the dialog only gathers a
 * choice through keep_recent and accept, and reject refuses to close while background work runs.
 */
#include "ui/complete_project_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <exception>
#include <system_error>

#include "backup/backup.h"
#include "text_util.h"
#include "ui/background_task.h"

namespace nolu::ui {

namespace fs = std::filesystem;

// Divides by 1024 until the value is below 1024 or the unit is TB, then prints one decimal: 1536
// gives "1.5 KB", 1023 gives "1023.0 B", and a negative size shows as "0.0 B".
QString _format_bytes(std::int64_t size) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = size < 0 ? 0.0 : static_cast<double>(size);
    std::size_t unit = 0;
    // The test unit + 1 < 5 stops at TB, so 2048 TB prints as "2048.0 TB".
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

namespace {

struct ProjectCopies {
    std::int64_t count = 0;
    std::int64_t total = 0;
    std::vector<std::int64_t> ordinary;  // newest first
};

// A copy whose size cannot be read still counts, at zero bytes. Protected copies add to count and
// total but not to ordinary, so they never enter the freed-space estimate.
ProjectCopies read_project_copies(const fs::path& root, const fs::path& project) {
    ProjectCopies copies;
    for (const fs::path& copy : backup::list_project_backups(root, project)) {
        std::error_code ec;
        const auto size = fs::file_size(copy, ec);
        const std::int64_t bytes = ec ? 0 : static_cast<std::int64_t>(size);
        ++copies.count;
        copies.total += bytes;
        if (!backup::_protected_backup(copy)) copies.ordinary.push_back(bytes);
    }
    return copies;
}

}  // namespace

CompleteProjectDialog::CompleteProjectDialog(const fs::path& project, const fs::path& root,
                                             QWidget* parent)
    : QDialog(parent), source(project), backup_root(root) {
    setWindowTitle(QStringLiteral("Đánh dấu project đã hoàn thành"));
    setModal(true);
    setMinimumWidth(560);

    // Reads every sidecar of the store: off the GUI thread. A store that
    // cannot be read shows as empty; nothing is deleted from this dialog.
    ProjectCopies copies;
    try {
        // root and project are captured by value. Any exception, whether from the read or from
        // run_in_background, leaves copies at zero, so the summary shows 0 versions.
        copies = run_in_background<ProjectCopies>(
            parent, QStringLiteral("Đang đọc các bản sao của project…"),
            [root, project] { return read_project_copies(root, project); });
    } catch (...) {
    }
    copy_count_ = copies.count;
    total_bytes_ = copies.total;
    ordinary_sizes_ = std::move(copies.ordinary);

    auto* layout = new QVBoxLayout(this);

    project_label = new QLabel(this);
    project_label->setTextFormat(Qt::RichText);
    project_label->setToolTip(to_qstring(source));
    layout->addWidget(project_label);
    // Sets the label's first text; resizeEvent elides it again whenever the width changes.
    elide_project_name();

    auto* intro = new QLabel(
        QStringLiteral("Tool sẽ tạo một bản <b>FINAL</b> đã ghim trước khi dọn dẹp. Các bản "
                       "FINAL, bản đã ghim và bản dự phòng trước khôi phục không bị xóa."),
        this);
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    summary = new QLabel(this);
    summary->setTextFormat(Qt::RichText);
    summary->setWordWrap(true);
    summary->setText(QStringLiteral("Hiện có <b>%1</b> phiên bản, chiếm <b>%2</b>.")
                         .arg(copy_count_)
                         .arg(_format_bytes(total_bytes_)));
    layout->addWidget(summary);

    auto* keep_label = new QLabel(QStringLiteral("&Sau khi tạo FINAL, giữ lại:"), this);
    layout->addWidget(keep_label);

    keep_combo = new QComboBox(this);
    keep_label->setBuddy(keep_combo);
    keep_combo->setAccessibleName(QStringLiteral("Sau khi tạo FINAL, giữ lại"));
    // The item data is the keep count; -1 means keep everything, which _update_estimate treats as
    // freeing nothing.
    keep_combo->addItem(QStringLiteral("3 phiên bản thường gần nhất"), 3);
    keep_combo->addItem(QStringLiteral("5 phiên bản thường gần nhất"), 5);
    keep_combo->addItem(QStringLiteral("Giữ toàn bộ"), -1);
    keep_combo->setCurrentIndex(0);
    layout->addWidget(keep_combo);

    estimate = new QLabel(this);
    estimate->setTextFormat(Qt::RichText);
    estimate->setWordWrap(true);
    layout->addWidget(estimate);

    auto* note = new QLabel(QStringLiteral("Tool không tự quyết định project đã hoàn thành. Dữ "
                                           "liệu chỉ được dọn sau khi bạn bấm xác nhận."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    // Spare height goes below the texts, not between them.
    layout->addStretch(1);

    auto* box = new QDialogButtonBox(this);
    // The object name must be set before the box lays the button out: style
    // sheet rules are resolved once, when the button is first measured.
    confirm_button = new QPushButton(QStringLiteral("&Tạo FINAL và dọn backup"), this);
    confirm_button->setObjectName(QStringLiteral("primaryButton"));
    box->addButton(confirm_button, QDialogButtonBox::AcceptRole);
    cancel_button = box->addButton(QStringLiteral("&Hủy"), QDialogButtonBox::RejectRole);
    // Enter must not delete copies by accident: the confirm button is
    // pressed on purpose.
    confirm_button->setAutoDefault(false);
    cancel_button->setDefault(true);
    layout->addWidget(box);

    connect(keep_combo, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CompleteProjectDialog::_update_estimate);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Goes to this class's reject rather than QDialog's, so the background-work guard also covers
    // the cancel button.
    connect(box, &QDialogButtonBox::rejected, this, &CompleteProjectDialog::reject);

    _update_estimate();
}

int CompleteProjectDialog::keep_recent() const {
    const QVariant value = keep_combo->currentData();
    // Falls back to 3 when the current item carries no data, for example when no item is selected.
    return value.isValid() ? value.toInt() : 3;
}

void CompleteProjectDialog::_update_estimate() {
    const int keep = keep_recent();
    std::int64_t freed = 0;
    if (keep >= 0) {
        // Sums the ordinary sizes after the first keep entries. With sizes 10, 20, 30, 40, keep 3
        // gives 40, while keep 5 or -1 gives 0.
        for (std::size_t i = static_cast<std::size_t>(keep); i < ordinary_sizes_.size(); ++i)
            freed += ordinary_sizes_[i];
    }
    estimate->setText(QStringLiteral("Dung lượng dự kiến giải phóng: <b>%1</b>. Con số thực tế có "
                                     "thể chênh nhẹ sau khi tạo bản FINAL.")
                          .arg(_format_bytes(freed)));
}

void CompleteProjectDialog::reject() {
    // Escape and Cancel do nothing while any background work runs, including the read in the
    // constructor.
    if (background_work_running()) return;
    QDialog::reject();
}

void CompleteProjectDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    elide_project_name();
}

void CompleteProjectDialog::elide_project_name() {
    // Events run while the store is read in the constructor, before the
    // label exists.
    if (!project_label) return;
    // A file name without blanks cannot wrap: it is shortened in the middle
    // to the room the label has, and the full path is the tooltip.
    const QString name = to_qstring(source.filename());
    const QString prefix = QStringLiteral("Project: ");
    QFont bold = project_label->font();
    bold.setBold(true);
    const int room = std::max(
        80, contentsRect().width() - 24 - project_label->fontMetrics().horizontalAdvance(prefix));
    const QString shown = QFontMetrics(bold).elidedText(name, Qt::ElideMiddle, room);
    // The elided name is HTML-escaped because the label renders rich text; a "<" in a file name
    // would otherwise be read as markup.
    project_label->setText(prefix + QStringLiteral("<b>%1</b>").arg(shown.toHtmlEscaped()));
}

}  // namespace nolu::ui
