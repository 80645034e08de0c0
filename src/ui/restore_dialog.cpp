#include "ui/restore_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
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
    return from_utf8(backup::read_backup_source(copy));
}

const QString kUnknownSource = QStringLiteral("Không rõ file gốc");

// An entry of the list. Its texts are made when the list first asks for
// them, which it does only for the rows it shows: a store of a hundred
// thousand copies fills the list without formatting a hundred thousand
// times and texts.
class CopyItem : public QListWidgetItem {
  public:
    explicit CopyItem(const RestoreDialog::Row& row)
        : QListWidgetItem(nullptr, QListWidgetItem::UserType), row_(row) {}

    // The source has been read; the next paint of the row shows it.
    void set_source(const QString& source) {
        row_.source = source;
        row_.source_known = true;
        text_ = QString();
    }

    QVariant data(int role) const override {
        switch (role) {
            case Qt::DisplayRole:
            case Qt::EditRole:
                if (text_.isNull()) {
                    text_ = QStringLiteral("%1  |  %2\nGốc: %3")
                                .arg(restore_list_time(row_.mtime_ns),
                                     QStringView(row_.path).mid(row_.name_from), shown_source());
                }
                return text_;
            case Qt::ToolTipRole:
                return QStringLiteral("%1\nGốc: %2").arg(row_.path, shown_source());
            case RestoreDialog::PATH_ROLE:
                return row_.path;
            default:
                return QListWidgetItem::data(role);
        }
    }

  private:
    const QString& shown_source() const {
        if (!row_.source_known) return RestoreDialog::SOURCE_PENDING;
        return row_.source.isEmpty() ? kUnknownSource : row_.source;
    }

    RestoreDialog::Row row_;
    mutable QString text_;
};

}  // namespace

const QString RestoreDialog::SOURCE_PENDING = QStringLiteral("…");

QString restore_list_time(std::int64_t mtime_ns) {
    // Whole milliseconds, rounded down also before 1970.
    std::int64_t ms = mtime_ns / 1000000;
    if (mtime_ns % 1000000 < 0) --ms;
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

namespace {

// The listing's path as to_qstring gives it. A store's names are UTF-8 as a
// rule, which needs no path object: on a hundred thousand copies those
// would cost a good part of the walk.
QString path_text(backup::BackupListing::NativeView native) {
#ifndef _WIN32
    if (is_valid_utf8(native)) return from_utf8(native);
#endif
    return to_qstring(fs::path(native));
}

}  // namespace

RestoreDialog::Row RestoreRowReader::row(const backup::BackupListing& listing, std::size_t i,
                                         bool with_source) {
    RestoreDialog::Row row;
    row.path = path_text(listing.native_path(i));
#ifdef _WIN32
    row.name_from = static_cast<int>(
        std::max(row.path.lastIndexOf(QLatin1Char('\\')), row.path.lastIndexOf(QLatin1Char('/'))) +
        1);
#else
    row.name_from = static_cast<int>(row.path.lastIndexOf(QLatin1Char('/')) + 1);
#endif
    row.mtime_ns = listing.mtime_ns(i);
    if (with_source) {
        row.source = source(listing, i);
        row.source_known = true;
    }
    return row;
}

QString RestoreRowReader::source(const backup::BackupListing& listing, std::size_t i) {
    std::string text = backup::read_backup_source(listing.path(i));
    if (text.empty()) return QString();
    auto it = sources_.find(text);
    if (it == sources_.end()) {
        QString source = from_utf8(text);
        it = sources_.emplace(std::move(text), std::move(source)).first;
    }
    return it->second;
}

std::vector<RestoreDialog::Row> read_restore_rows(const fs::path& root) {
    const backup::BackupListing listing = backup::list_backup_entries(root);
    std::vector<RestoreDialog::Row> rows;
    rows.reserve(listing.size());
    RestoreRowReader reader;
    for (std::size_t i = 0; i < listing.size(); ++i) rows.push_back(reader.row(listing, i, true));
    return rows;
}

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
    connect(list_widget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &RestoreDialog::report_rows_in_view);
    connect(box, &QDialogButtonBox::rejected, this, &RestoreDialog::reject);

    reload();
}

std::optional<fs::path> RestoreDialog::selected_backup() const {
    const QListWidgetItem* item = list_widget->currentItem();
    if (item == nullptr) return std::nullopt;
    return to_path(item->data(PATH_ROLE).toString());
}

RestoreDialog::~RestoreDialog() {
    stop_loading();
}

void RestoreDialog::reload() {
    stop_loading();
    try {
        const fs::path root = backup_root;
        struct FirstPart {
            std::shared_ptr<backup::BackupListing> copies;
            std::vector<Row> rows;
            std::shared_ptr<RestoreRowReader> reader = std::make_shared<RestoreRowReader>();
        };
        // The walk has to see the whole store before the newest copy is
        // known. Every row follows from it at once; the sources only for the
        // first ones, the others are read afterwards. The first reading runs
        // before the dialog is shown: its progress box, if any, belongs over
        // the main window.
        FirstPart first = run_in_background<FirstPart>(
            isVisible() ? this : parentWidget(), QStringLiteral("Đang đọc danh sách bản sao…"),
            [root] {
                FirstPart part;
                part.copies =
                    std::make_shared<backup::BackupListing>(backup::list_backup_entries(root));
                const std::size_t total = part.copies->size();
                part.rows.reserve(total);
                for (std::size_t i = 0; i < total; ++i)
                    part.rows.push_back(part.reader->row(*part.copies, i, i < FIRST_ROWS));
                return part;
            });
        list_widget->clear();
        const std::size_t total = first.rows.size();
        pending_rows_ = std::move(first.rows);
        pending_from_ = 0;
        auto load = std::make_shared<LoadState>();
        load_ = load;
        loading_ = true;
        reading_sources_ = total > FIRST_ROWS;
        pending_copies_ = std::move(first.copies);
        pending_reader_ = std::move(first.reader);
        add_pending_rows();
    } catch (...) {
        show_unexpected(error_text(std::current_exception()));
    }
    update_buttons();
}

void RestoreDialog::add_pending_rows() {
    // A batch per turn of the event loop: a hundred thousand rows never
    // hold the window still for long.
    const std::size_t end = std::min(pending_rows_.size(), pending_from_ + ROWS_PER_BATCH);
    for (std::size_t i = pending_from_; i < end; ++i)
        list_widget->addItem(new CopyItem(pending_rows_[i]));
    pending_from_ = end;
    if (end < pending_rows_.size()) {
        QTimer::singleShot(0, this, [this, load = load_] {
            if (load == load_) add_pending_rows();
        });
        return;
    }
    pending_rows_ = {};
    pending_from_ = 0;
    loading_ = false;
    emit list_loaded();
    // The other sources only now: while rows are still being added, their
    // batches would slow the filling of the list down.
    if (reading_sources_) {
        loader_ = std::thread(
            [this, load = load_, copies = std::move(pending_copies_),
             reader = std::move(pending_reader_)] { read_sources(*copies, *reader, load); });
    } else {
        emit sources_loaded();
    }
    pending_copies_.reset();
    pending_reader_.reset();
}

void RestoreDialog::read_sources(const backup::BackupListing& copies, RestoreRowReader& reader,
                                 const std::shared_ptr<LoadState>& load) {
    const std::size_t total = copies.size();
    std::vector<bool> known(total, false);
    std::fill(known.begin(), known.begin() + FIRST_ROWS, true);
    std::size_t next = FIRST_ROWS;
    std::size_t left = total - FIRST_ROWS;
    constexpr std::size_t IN_VIEW = 64;  // more than a screen of rows
    try {
        while (left > 0) {
            if (load->stop.load(std::memory_order_relaxed)) return;
            std::vector<std::pair<int, QString>> batch;
            auto read = [&](std::size_t i) {
                if (known[i]) return;
                known[i] = true;
                --left;
                batch.emplace_back(static_cast<int>(i), reader.source(copies, i));
            };
            // The rows in view first, then on from the top.
            const long long wanted = load->wanted.exchange(-1);
            if (wanted >= 0 && static_cast<std::size_t>(wanted) < total) {
                const auto first_in_view = static_cast<std::size_t>(wanted);
                for (std::size_t i = first_in_view; i < std::min(total, first_in_view + IN_VIEW);
                     ++i)
                    read(i);
            }
            while (next < total && batch.size() < SOURCES_PER_BATCH) read(next++);
            QMetaObject::invokeMethod(
                this,
                [this, load, batch = std::move(batch), last = left == 0] {
                    if (load != load_) return;  // of a list reloaded or closed since
                    add_sources(batch);
                    if (last) {
                        reading_sources_ = false;
                        emit sources_loaded();
                    }
                },
                Qt::QueuedConnection);
        }
    } catch (...) {
        // Out of memory, say: the rows left show no source.
        QMetaObject::invokeMethod(
            this,
            [this, load] {
                if (load == load_) reading_sources_ = false;
            },
            Qt::QueuedConnection);
    }
}

void RestoreDialog::add_sources(const std::vector<std::pair<int, QString>>& sources) {
    if (sources.empty()) return;
    const int first_in_view = list_widget->indexAt(QPoint(0, 0)).row();
    const QModelIndex last = list_widget->indexAt(QPoint(0, list_widget->viewport()->height() - 1));
    const int last_in_view = last.isValid() ? last.row() : list_widget->count() - 1;
    bool in_view = false;
    for (const auto& [row, source] : sources) {
        static_cast<CopyItem*>(list_widget->item(row))->set_source(source);
        in_view = in_view || (row >= first_in_view && row <= last_in_view);
    }
    // The items changed behind the model's back: only the rows on screen
    // need painting again.
    if (in_view) list_widget->viewport()->update();
}

void RestoreDialog::report_rows_in_view() {
    if (!load_ || !reading_sources_) return;
    const int first_in_view = list_widget->indexAt(QPoint(0, 0)).row();
    if (first_in_view >= 0) load_->wanted.store(first_in_view);
}

void RestoreDialog::stop_loading() {
    if (load_) load_->stop.store(true);
    // The helper stops before its next copy: a wait of one sidecar read.
    if (loader_.joinable()) loader_.join();
    load_.reset();
    pending_rows_ = {};
    pending_from_ = 0;
    pending_copies_.reset();
    pending_reader_.reset();
    loading_ = false;
    reading_sources_ = false;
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
    stop_loading();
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
