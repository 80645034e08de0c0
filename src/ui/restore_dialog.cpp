/*
 * Builds the modal dialog that lists a backup store's copies grouped by project, and restores a
 * chosen copy either over its original file or into a new file. reload walks the store in a
 * background task, reads sidecar sources only for the first FIRST_ROWS rows in list order, hands
 * the rows and groups to the list model, and then starts loader_ on read_sources for the remaining
 * rows. That thread posts batches back through queued calls, which take effect only while their
 * LoadState is still load_. Scrolling stores the first visible row's place in LoadState::wanted so
 * those rows are read next. stop_loading joins the thread before reload, reject and the destructor
 * move on, and the restore buttons go through the *_unguarded helpers, which check open projects
 * and ask the user before _restore runs.
 */
#include "ui/restore_dialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <vector>

#include "backup/backup.h"
#include "constants.h"
#include "logging_setup.h"
#include "path_safety.h"
#include "text_util.h"
#include "ui/background_task.h"
#include "ui/main_window.h"
#include "ui/restore_preview.h"
#include "ui/user_prompts.h"
#include "windows/winapi.h"

namespace nolu::ui {

namespace fs = std::filesystem;

namespace {

// Titles shared by the information, error and still-open prompts further down.
const QString kRestoreTitle = QStringLiteral("Khôi phục");
const QString kErrorTitle = QStringLiteral("Lỗi");
const QString kStillOpenTitle = QStringLiteral("DAW vẫn đang mở");

// Style sheet colours for the guide and scope panels, one set per theme. The constructor picks
// LIGHT_PANELS only when parent_theme_mode returns light, so every other mode gets DARK_PANELS.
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
    // Looked up through backup::read_backup_source on each call rather than taken from the list
    // model's cached row, so update_buttons and the restore actions see the sidecar as it is on
    // disk now.
    return from_utf8(backup::read_backup_source(copy));
}

}  // namespace

const QString RestoreDialog::SOURCE_PENDING = QStringLiteral("…");
// detail_label shows DETAIL_NONE while no copy is current and DETAIL_READING while the previewer
// works on the chosen one; the previewer's text replaces the latter.
const QString RestoreDialog::DETAIL_NONE =
    QStringLiteral("Chọn một bản sao để xem tempo, track và plug-in của nó.");
const QString RestoreDialog::DETAIL_READING = QStringLiteral("Đang đọc bản sao…");

QString restore_list_time(std::int64_t saved_at_ns) {
    // Whole milliseconds, rounded down also before 1970.
    std::int64_t ms = saved_at_ns / 1000000;
    // Division truncates toward zero, so a negative remainder means the value was rounded up. For
    // example, -1500000 ns gives -1 by division and a remainder of -500000, so ms becomes -2,
    // which is the floor of -1.5.
    if (saved_at_ns % 1000000 < 0) --ms;
    // Day first, 24-hour clock, with seconds. fromMSecsSinceEpoch without a time spec gives local
    // time.
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

namespace {

// The listing's path as to_qstring gives it. A store's names are UTF-8 as a
// rule, which needs no path object: on a hundred thousand copies those
// would cost a good part of the walk.
QString path_text(backup::BackupListing::NativeView native) {
#ifndef _WIN32
    // Off Windows a native view holds bytes. Valid UTF-8 is decoded directly without building a
    // path object, and anything else goes through fs::path and to_qstring; on Windows every path
    // takes that second route.
    if (is_valid_utf8(native)) return from_utf8(native);
#endif
    return to_qstring(fs::path(native));
}

}  // namespace

// Builds one list row from listing entry i. The sidecar, which costs a folder open and a file
// read, is only consulted when with_source is set.
RestoreDialog::Row RestoreRowReader::row(const backup::BackupListing& listing, std::size_t i,
                                         bool with_source) {
    RestoreDialog::Row row;
    row.path = path_text(listing.native_path(i));
#ifdef _WIN32
    // Both separators count on Windows, and max picks whichever appears later. For "C:\p/x.flp"
    // the '/' at 4 wins, so name_from is 5; a path with no separator gives -1 + 1 = 0, the whole
    // path.
    row.name_from = static_cast<int>(
        std::max(row.path.lastIndexOf(QLatin1Char('\\')), row.path.lastIndexOf(QLatin1Char('/'))) +
        1);
#else
    row.name_from = static_cast<int>(row.path.lastIndexOf(QLatin1Char('/')) + 1);
#endif
    row.saved_at_ns = listing.saved_at_ns(i, times_);
    row.size = listing.file_size(i);
    // Marks from the file name come first, and sidecar marks are OR'd in below, so a mark found in
    // either place stays set.
    row.marks = marks_from_name(QStringView(row.path).mid(row.name_from));
    if (with_source) {
        auto [source, marks] = sidecar(listing, i);
        row.source = std::move(source);
        row.marks |= marks;
        // Set even when the source came back empty, so the flag records that the sidecar was read,
        // not that a source exists.
        row.source_known = true;
    }
    return row;
}

// Reads the sidecar facts of entry i, reusing the folder handle opened for the previous call when
// the entry lies in the same folder. Runs of entries from one folder therefore open it once,
// including one that failed to open.
std::pair<QString, std::uint8_t> RestoreRowReader::sidecar(const backup::BackupListing& listing,
                                                           std::size_t i) {
    const backup::BackupListing::NativeView path = listing.native_path(i);
#ifdef _WIN32
    const std::size_t cut = path.find_last_of(L"\\/");
#else
    const std::size_t cut = path.rfind('/');
#endif
    // When there is no separator, cut is npos and the folder is empty. The unsigned cut + 1 below
    // then wraps to 0, so the name passed on is the whole path.
    const auto folder = path.substr(0, cut == path.npos ? 0 : cut);
    // A new folder replaces the cached handle; folder_tried_ makes the very first call open even
    // when the folder text matches the empty initial folder_path_.
    if (!folder_tried_ || folder != folder_path_) {
        std::error_code ec;
        folder_path_.assign(folder);
        // The error code is not examined; whether the open worked is read from folder_.is_open()
        // below.
        folder_ = fsys::Folder::open(fs::path(folder_path_), ec);
        folder_tried_ = true;
    }
    // A folder that cannot be opened has no sidecar that could.
    SidecarFacts facts = folder_.is_open()
                             ? read_sidecar_facts(folder_, path.substr(cut + 1), listing.path(i))
                             : SidecarFacts{};
    // No source gives a null QString but still returns the sidecar's marks.
    if (facts.source.empty()) return {QString(), facts.marks};
    // sources_ maps raw source bytes to their decoded text, so many copies of one project decode
    // their shared source once. Later rows get the cached QString, which implicit sharing makes
    // cheap to return.
    auto it = sources_.find(facts.source);
    if (it == sources_.end()) {
        QString source = from_utf8(facts.source);
        it = sources_.emplace(std::move(facts.source), std::move(source)).first;
    }
    return {it->second, facts.marks};
}

// Same lookup as sidecar, keeping only the source and discarding the marks.
QString RestoreRowReader::source(const backup::BackupListing& listing, std::size_t i) {
    return sidecar(listing, i).first;
}

// Reads every row and every source in the calling thread: first all rows without sidecars, then
// the sidecars in a second pass.
std::vector<RestoreDialog::Row> read_restore_rows(const fs::path& root) {
    const backup::BackupListing listing = backup::list_backup_entries(root);
    std::vector<RestoreDialog::Row> rows;
    rows.reserve(listing.size());
    RestoreRowReader reader;
    for (std::size_t i = 0; i < listing.size(); ++i) rows.push_back(reader.row(listing, i, false));
    // The sidecars folder by folder, as the walk met them, each folder
    // opened once; the listing's order mixes the projects.
    std::vector<std::size_t> walk(listing.size());
    for (std::size_t i = 0; i < walk.size(); ++i) walk[i] = i;
    // std::less compares where each path's characters lie in memory, not their text, so the
    // indices come out in the order the listing stores its paths.
    std::sort(walk.begin(), walk.end(), [&](std::size_t a, std::size_t b) {
        return std::less<>()(listing.native_path(a).data(), listing.native_path(b).data());
    });
    for (std::size_t i : walk) {
        RestoreDialog::Row& row = rows[i];
        auto [source, marks] = reader.sidecar(listing, i);
        row.source = std::move(source);
        row.marks |= marks;
        row.source_known = true;
    }
    return rows;
}

// Fits a wanted window size into a screen's work area minus 16×48 for the frame. With wanted
// 760×560, a 1366×728 area leaves it unchanged and a 700×500 area gives 684×452. expandedTo(1, 1)
// keeps a tiny area, for example 10×20, from giving a negative size.
QSize fitted_size(const QSize& wanted, const std::optional<QSize>& work_area) {
    if (!work_area) return wanted;
    // Room for the title bar and the frame the window system adds.
    const QSize room = *work_area - QSize(16, 48);
    return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

// Walks up from parent to the first MainWindow and reads its theme mode case-insensitively. Only
// "light" maps to light, and any other mode, or no MainWindow at all, gives dark.
QString parent_theme_mode(const QWidget* parent) {
    for (const QWidget* w = parent; w != nullptr; w = w->parentWidget()) {
        if (const auto* window = qobject_cast<const MainWindow*>(w)) {
            return window->_theme_mode.toLower() == QLatin1String("light") ? QStringLiteral("light")
                                                                           : QStringLiteral("dark");
        }
    }
    return QStringLiteral("dark");
}

// Builds the widgets top to bottom, wires their signals, and ends with reload, so the first
// listing of the store is read before the dialog is first shown.
RestoreDialog::RestoreDialog(const fs::path& root, QWidget* parent,
                             ProjectOpenChecker is_project_open,
                             ProjectCloseRequester close_project, OpenProjectsLister open_projects)
    : QDialog(parent),
      backup_root(root),
      is_project_open_(std::move(is_project_open)),
      close_project_(std::move(close_project)),
      open_projects_(std::move(open_projects)),
      theme_mode_(parent_theme_mode(parent)) {
    setWindowTitle(QStringLiteral("Khôi phục project"));
    setModal(true);
    // Below this the guide wraps into more lines than the list can give up.
    setMinimumSize(600, 460);
    // screen() can be null, and then no work area is known and the wanted size is used as is.
    const QScreen* where = screen();
    resize(fitted_size(
        QSize(760, 560),
        where != nullptr ? std::optional<QSize>(where->availableGeometry().size()) : std::nullopt));
    // Default action for the "open folder" button after a restore. A failure is only logged, and
    // _restore checks that open_folder is set before calling it.
    open_folder = [](const fs::path& folder) {
        try {
            win::open_in_explorer(folder);
        } catch (const std::exception& error) {
            app_logger().warning(QStringLiteral("Could not open %1: %2")
                                     .arg(to_qstring(folder), QString::fromUtf8(error.what())));
        }
    };

    const PanelColors& colors = theme_mode_ == QLatin1String("light") ? LIGHT_PANELS : DARK_PANELS;

    auto* layout = new QVBoxLayout(this);

    guide_panel = new QLabel(this);
    guide_panel->setObjectName(QStringLiteral("restoreGuide"));
    // Rich text lets the guide show bold headings; detail_label below uses plain text so a copy's
    // details are never read as markup.
    guide_panel->setTextFormat(Qt::RichText);
    guide_panel->setWordWrap(true);
    guide_panel->setText(QStringLiteral(
        "<b>Hướng dẫn khôi phục</b><br>"
        "1. Chọn một phiên bản trong danh sách theo ngày và giờ.<br>"
        "2. <b>Khôi phục về file gốc</b>: cần đóng project/DAW, tool sẽ tạo bản dự phòng rồi "
        "mới ghi đè.<br>"
        "3. <b>Khôi phục tới…</b>: tạo file mới để mở thử, không thay đổi file gốc."));
    // The #restoreGuide selector confines the rule to this label, because a widget's style sheet
    // otherwise also reaches its children.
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

    auto* search_row = new QHBoxLayout();
    // The & makes Alt plus the next letter a mnemonic, and setBuddy sends that focus to
    // search_edit.
    auto* search_label = new QLabel(QStringLiteral("Tìm &kiếm:"), this);
    search_edit = new QLineEdit(this);
    search_edit->setPlaceholderText(QStringLiteral("Tên project hoặc tên bản sao"));
    search_edit->setClearButtonEnabled(true);
    search_edit->setAccessibleName(QStringLiteral("Tìm project hoặc bản sao"));
    search_edit->setAccessibleDescription(
        QStringLiteral("Danh sách chỉ giữ các project và bản sao có tên chứa chữ đã gõ."));
    search_label->setBuddy(search_edit);
    search_row->addWidget(search_label);
    search_row->addWidget(search_edit, 1);
    layout->addLayout(search_row);

    list_widget = new RestoreList(this);
    list_widget->setAccessibleName(QStringLiteral("Các bản sao theo project"));
    list_widget->setAccessibleDescription(
        QStringLiteral("Mỗi project có các bản sao bên dưới, mới nhất trước. Enter khôi phục bản "
                       "sao đang chọn."));
    layout->addWidget(list_widget, 1);

    // Hidden at start. show_list_state swaps it with the list whenever no copy is visible, giving
    // it the same stretch so it fills the list's place.
    empty_label = new QLabel(this);
    empty_label->setObjectName(QStringLiteral("restoreEmpty"));
    empty_label->setWordWrap(true);
    empty_label->setAlignment(Qt::AlignCenter);
    empty_label->setTextInteractionFlags(Qt::NoTextInteraction);
    empty_label->setMinimumHeight(120);
    empty_label->hide();
    layout->addWidget(empty_label, 1);

    detail_label = new QLabel(DETAIL_NONE, this);
    detail_label->setObjectName(QStringLiteral("restoreDetail"));
    detail_label->setWordWrap(true);
    detail_label->setTextFormat(Qt::PlainText);
    // Room for its three lines, so the list does not jump as they come.
    detail_label->setMinimumHeight(detail_label->fontMetrics().lineSpacing() * 3);
    detail_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(detail_label);
    // ready carries the copy it describes, and a result is shown only when that copy is still
    // previewed_, so a slow preview of a copy left behind cannot overwrite the current one.
    previewer_ = new RestorePreviewer(this);
    connect(previewer_, &RestorePreviewer::ready, this,
            [this](const QString& copy, const QString& text) {
                if (copy == previewed_) detail_label->setText(text);
            });

    auto* row = new QHBoxLayout();
    refresh_button = new QPushButton(QStringLiteral("&Làm mới"), this);
    restore_original_button = new QPushButton(QStringLiteral("Khôi phục về file &gốc"), this);
    restore_button = new QPushButton(QStringLiteral("Khôi phục &tới…"), this);
    refresh_button->setAccessibleName(QStringLiteral("Làm mới danh sách bản sao"));
    restore_original_button->setAccessibleName(QStringLiteral("Khôi phục về file gốc"));
    restore_original_button->setAccessibleDescription(
        QStringLiteral("Ghi đè project gốc bằng bản sao đang chọn, sau khi tạo bản dự phòng."));
    restore_button->setAccessibleName(QStringLiteral("Khôi phục tới…"));
    restore_button->setAccessibleDescription(
        QStringLiteral("Khôi phục bản sao đang chọn thành một file mới do bạn chọn."));
    // With auto-default off, Enter in the search field or the list reaches their own handlers
    // instead of pressing one of these buttons.
    for (QPushButton* b : {refresh_button, restore_original_button, restore_button})
        b->setAutoDefault(false);
    row->addWidget(refresh_button);
    row->addStretch();
    row->addWidget(restore_original_button);
    row->addWidget(restore_button);
    layout->addLayout(row);

    auto* box = new QDialogButtonBox(this);
    close_button = new QPushButton(QStringLiteral("Đó&ng"), this);
    close_button->setAccessibleName(QStringLiteral("Đóng"));
    // RejectRole makes the box emit rejected, which reaches reject below and its background-work
    // check.
    box->addButton(close_button, QDialogButtonBox::RejectRole);
    // Enter in the list must not close the dialog.
    close_button->setAutoDefault(false);
    layout->addWidget(box);

    // Reading order, which the layout's rows follow.
    setTabOrder(search_edit, list_widget);
    setTabOrder(list_widget, refresh_button);
    setTabOrder(refresh_button, restore_original_button);
    setTabOrder(restore_original_button, restore_button);
    setTabOrder(restore_button, close_button);

    // Single-shot: every key in a large store restarts it, so apply_search runs once,
    // SEARCH_PAUSE_MS after the last key.
    search_timer_ = new QTimer(this);
    search_timer_->setSingleShot(true);
    search_timer_->setInterval(SEARCH_PAUSE_MS);
    connect(search_timer_, &QTimer::timeout, this, &RestoreDialog::apply_search);
    connect(search_edit, &QLineEdit::textChanged, this, [this] {
        // A small store follows every key; a large one waits for a pause so
        // that fast typing never queues several passes over its rows.
        if (list_widget->restore_model()->total_copies() <= INSTANT_SEARCH_ROWS) {
            search_timer_->stop();
            apply_search();
        } else {
            search_timer_->start();
        }
    });
    // The filter handles Esc, Down and Enter in the search field; see eventFilter.
    search_edit->installEventFilter(this);
    // QKeySequence::Find is the platform's find shortcut; it focuses the search field and selects
    // its text so typing replaces it.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        search_edit->setFocus(Qt::ShortcutFocusReason);
        search_edit->selectAll();
    });

    connect(refresh_button, &QPushButton::clicked, this, &RestoreDialog::reload);
    connect(restore_button, &QPushButton::clicked, this, &RestoreDialog::restore_selected);
    connect(restore_original_button, &QPushButton::clicked, this, &RestoreDialog::restore_original);
    // Activating a copy (Enter or double-click, as RestoreList reports it) goes to
    // restore_current, which picks the restore mode.
    connect(list_widget, &RestoreList::copy_activated, this, &RestoreDialog::restore_current);
    // Each change of the current row re-evaluates both restore buttons and requests a preview.
    connect(list_widget->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &RestoreDialog::update_buttons);
    // Scrolling reports the first visible row so the source reader can serve it next.
    connect(list_widget->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &RestoreDialog::report_rows_in_view);
    connect(box, &QDialogButtonBox::rejected, this, &RestoreDialog::reject);

    reload();
}

// row_of returns a negative value when the current index is not a copy row, for example a project
// header or no selection. The path is read from column 0's PATH_ROLE.
std::optional<fs::path> RestoreDialog::selected_backup() const {
    const QModelIndex current = list_widget->currentIndex();
    if (list_widget->restore_model()->row_of(current) < 0) return std::nullopt;
    return to_path(current.siblingAtColumn(0).data(PATH_ROLE).toString());
}

// Joins the source reader before the members it posts to go away.
RestoreDialog::~RestoreDialog() {
    stop_loading();
}

void RestoreDialog::reload() {
    // The previous reader thread must be joined before loader_ is assigned again; assigning to a
    // joinable std::thread terminates the program.
    stop_loading();
    try {
        const fs::path root = backup_root;
        // The open projects are listed here on the GUI thread and copied into the background
        // lambda as identities, which group_rows uses to mark groups open.
        QSet<QString> open_identities;
        if (open_projects_) {
            for (const fs::path& project : open_projects_())
                open_identities.insert(project_identity(project));
        }
        struct FirstPart {
            std::shared_ptr<backup::BackupListing> copies;
            std::vector<Row> rows;
            std::vector<RestoreGroup> groups;
            std::vector<int> order;  // rows in the order the list shows them
            // Held by shared_ptr so the reader thread keeps the same folder handle and
            // decoded-source cache that the first part filled.
            std::shared_ptr<RestoreRowReader> reader = std::make_shared<RestoreRowReader>();
        };
        // The walk has to see the whole store before the newest copy is
        // known. Every row follows from it at once; the sources only for the
        // first ones shown, the others are read afterwards. The first reading
        // runs before the dialog is shown: its progress box, if any, belongs
        // over the main window.
        FirstPart first = run_in_background<FirstPart>(
            isVisible() ? this : parentWidget(), QStringLiteral("Đang đọc danh sách bản sao…"),
            [root, open_identities] {
                FirstPart part;
                part.copies =
                    std::make_shared<backup::BackupListing>(backup::list_backup_entries(root));
                const std::size_t total = part.copies->size();
                part.rows.reserve(total);
                for (std::size_t i = 0; i < total; ++i)
                    part.rows.push_back(part.reader->row(*part.copies, i, false));
                part.groups = group_rows(part.rows, open_identities);
                part.order.reserve(total);
                for (RestoreGroup& group : part.groups) {
                    for (int r : group.rows) {
                        // Only the first FIRST_ROWS rows in shown order get their sidecar here,
                        // but order still receives every row, so read_sources can continue from
                        // index FIRST_ROWS.
                        if (part.order.size() < static_cast<std::size_t>(FIRST_ROWS)) {
                            Row& row = part.rows[static_cast<std::size_t>(r)];
                            auto [source, marks] =
                                part.reader->sidecar(*part.copies, static_cast<std::size_t>(r));
                            row.source = std::move(source);
                            row.marks |= marks;
                            row.source_known = true;
                            // A group takes the source of its first row, in shown order, that has
                            // one.
                            if (group.source.isEmpty() && !row.source.isEmpty())
                                group.source = row.source;
                        }
                        part.order.push_back(r);
                    }
                }
                return part;
            });
        // The names read since grouping join the search keys.
        for (RestoreGroup& group : first.groups) {
            if (!group.source.isEmpty())
                group.search_key +=
                    QLatin1Char(' ') + search_fold(to_qstring(to_path(group.source).filename()));
            // A group not found open by identity is checked again through is_project_open_ on its
            // source path.
            if (!group.open && !group.source.isEmpty() && is_project_open_ &&
                is_project_open_(to_path(group.source)))
                group.open = true;
        }
        // Taken before the rows are moved into the model.
        const std::size_t total = first.rows.size();
        list_widget->restore_model()->set_rows(std::move(first.rows), std::move(first.groups));
        list_widget->expandAll();
        // A fresh LoadState is the token for this load: queued results compare their own copy with
        // load_ and are dropped once it changes.
        auto load = std::make_shared<LoadState>();
        load_ = load;
        // With FIRST_ROWS or fewer copies every source is already known, so no thread starts and
        // sources_loaded is emitted at once.
        reading_sources_ = total > static_cast<std::size_t>(FIRST_ROWS);
        show_list_state();
        emit list_loaded();
        if (reading_sources_) {
            // The thread owns the listing, the reader and the order through its captures. It uses
            // this only to post queued calls, and stop_loading joins it before the dialog goes
            // away.
            loader_ = std::thread(
                [this, load, copies = std::move(first.copies), reader = std::move(first.reader),
                 order = std::move(first.order)] { read_sources(*copies, *reader, order, load); });
        } else {
            emit sources_loaded();
        }
    } catch (...) {
        // Any failure of the walk shows an error box; update_buttons still runs so the buttons
        // match whatever the list now holds.
        show_unexpected(error_text(std::current_exception()));
    }
    update_buttons();
}

// Runs on loader_. It reads the sidecars of every row not yet known, in batches, and posts each
// batch to the GUI thread. It returns when all rows are read or when load->stop is set.
void RestoreDialog::read_sources(const backup::BackupListing& copies, RestoreRowReader& reader,
                                 const std::vector<int>& order,
                                 const std::shared_ptr<LoadState>& load) {
    const std::size_t total = copies.size();
    // Marks the rows reload already read, namely the first FIRST_ROWS in shown order, so they are
    // never read twice.
    std::vector<bool> known(total, false);
    for (std::size_t k = 0; k < std::min<std::size_t>(FIRST_ROWS, order.size()); ++k)
        known[static_cast<std::size_t>(order[k])] = true;
    std::size_t next = FIRST_ROWS;
    // Counts the unread rows; min keeps it at 0 when total is FIRST_ROWS or fewer, so the loop
    // does not run.
    std::size_t left = total - std::min<std::size_t>(FIRST_ROWS, total);
    constexpr std::size_t IN_VIEW = 64;  // more than a screen of rows
    try {
        while (left > 0) {
            // The stop flag is checked once per batch, so stop_loading waits at most for one batch
            // to finish.
            if (load->stop.load(std::memory_order_relaxed)) return;
            std::vector<Sidecar> batch;
            auto read = [&](std::size_t i) {
                // Rows already read, whether for the view or in order, are skipped and do not
                // count against left.
                if (known[i]) return;
                known[i] = true;
                --left;
                auto [source, marks] = reader.sidecar(copies, i);
                batch.push_back({static_cast<int>(i), std::move(source), marks});
            };
            // The rows in view first, then on from the top as the list shows
            // them: the row in view is given as its place in that order.
            const long long wanted = load->wanted.exchange(-1);
            if (wanted >= 0 && static_cast<std::size_t>(wanted) < total) {
                const auto first_in_view = static_cast<std::size_t>(wanted);
                // Reads up to IN_VIEW rows from the reported place. With wanted 1000 and total
                // 1030, it reads order[1000] to order[1029].
                for (std::size_t k = first_in_view; k < std::min(total, first_in_view + IN_VIEW);
                     ++k)
                    read(static_cast<std::size_t>(order[k]));
            }
            // Then it continues in shown order until the batch holds SOURCES_PER_BATCH entries. If
            // the rows in view already filled the batch, none are added here.
            while (next < total && batch.size() < SOURCES_PER_BATCH)
                read(static_cast<std::size_t>(order[next++]));
            // The queued call runs on the GUI thread, which alone touches the model. The batch is
            // moved into it, and last is computed here from left.
            QMetaObject::invokeMethod(
                this,
                [this, load, batch = std::move(batch), last = left == 0] {
                    // Being queued, the call can run after stop_loading or a reload has replaced
                    // load_.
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

// Applies one batch of sidecar results to the model on the GUI thread.
void RestoreDialog::add_sources(const std::vector<Sidecar>& sources) {
    if (sources.empty()) return;
    RestoreListModel* model = list_widget->restore_model();
    for (const Sidecar& s : sources) {
        // set_sidecar returns the row's group index; a negative value skips the open check.
        const int group = model->set_sidecar(s.row, s.source, s.marks);
        // A project whose source only now became known may be open now.
        if (group >= 0 && !model->groups()[static_cast<std::size_t>(group)].open &&
            is_project_open_ && is_project_open_(to_path(s.source)))
            model->set_group_open(group, true);
    }
    // The rows changed behind the view's back: only those on screen need
    // painting again, and the model answers from them when asked.
    list_widget->viewport()->update();
}

// Tells the reader where the view is, as a place in the unfiltered shown order. It does nothing
// once reading has finished or while a search filters the list.
void RestoreDialog::report_rows_in_view() {
    if (!load_ || !reading_sources_) return;
    RestoreListModel* model = list_widget->restore_model();
    if (!model->filter().isEmpty()) return;  // the order below is of the whole list
    // indexAt(0, 0) is the row at the viewport's top-left corner, whether a project header or a
    // copy.
    QModelIndex top = list_widget->indexAt(QPoint(0, 0));
    if (!top.isValid()) return;
    // Its place in the order of the whole list: the rows of the projects
    // above it, then its own place.
    const int group_at = top.parent().isValid() ? top.parent().row() : top.row();
    long long place = top.parent().isValid() ? top.row() : 0;
    for (int g = 0; g < group_at; ++g)
        place += static_cast<long long>(model->groups()[static_cast<std::size_t>(g)].rows.size());
    // The reader thread picks this up with exchange at its next batch.
    load_->wanted.store(place);
}

void RestoreDialog::stop_loading() {
    // Only sets the flag; the thread reads it between batches.
    if (load_) load_->stop.store(true);
    // The helper stops before its next copy: a wait of one sidecar read.
    if (loader_.joinable()) loader_.join();
    // After the join no thread refers to load_, and the reset makes any batch still queued fail
    // its load != load_ test.
    load_.reset();
    loading_ = false;
    reading_sources_ = false;
}

// Filters the list to the search text while keeping the current copy when it still matches.
void RestoreDialog::apply_search() {
    RestoreListModel* model = list_widget->restore_model();
    // The copy chosen stays chosen when the search still shows it.
    const int current = model->row_of(list_widget->currentIndex());
    model->set_filter(search_edit->text());
    // Expanded again so matching copies show under each project after the filter changes.
    list_widget->expandAll();
    // Invalid when the copy no longer matches or no copy was current, and then the selection is
    // left as the view has it.
    const QModelIndex again = model->index_of_row(current);
    if (again.isValid()) {
        list_widget->setCurrentIndex(again);
        list_widget->scrollTo(again);
    }
    show_list_state();
    update_buttons();
}

// Chooses between the list and the explanatory label and sets the label's text. With no copies at
// all the text names the backup root; with copies but no matches it quotes the trimmed search.
void RestoreDialog::show_list_state() {
    const RestoreListModel* model = list_widget->restore_model();
    const bool empty = model->visible_copies() == 0;
    if (model->total_copies() == 0) {
        empty_label->setText(
            QStringLiteral("Chưa có bản sao nào.\n\nTool tạo bản sao đầu tiên của một project sau "
                           "lần lưu đầu tiên khi project đó đang mở trong FL Studio hoặc Ableton "
                           "Live. Các bản sao nằm trong thư mục “Zude Voro Backup” của %1.")
                .arg(to_qstring(backup_root)));
    } else if (empty) {
        empty_label->setText(QStringLiteral("Không có project hay bản sao nào khớp “%1”.")
                                 .arg(search_edit->text().trimmed()));
    }
    // Searching an empty store is pointless, so the field is disabled, and the detail line is
    // hidden with it.
    search_edit->setEnabled(model->total_copies() > 0);
    detail_label->setVisible(model->total_copies() > 0);
    // The search field keeps the focus it has while its results change.
    const bool list_had_focus = list_widget->hasFocus();
    list_widget->setVisible(!empty);
    empty_label->setVisible(empty);
    // Hiding the focused list would leave focus nowhere visible, so it moves to the search field.
    if (empty && list_had_focus) search_edit->setFocus();
}

// Only key presses in the search field are handled; everything else goes to QDialog.
bool RestoreDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_edit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // With an empty field Esc is passed on, and the dialog's usual handling closes it.
        if (key->key() == Qt::Key_Escape && !search_edit->text().isEmpty()) {
            // Esc clears the search first; a second one closes the dialog.
            search_edit->clear();
            return true;
        }
        // Down moves into the list and selects its first row when no copy is current, so keyboard
        // users reach the results directly.
        if (key->key() == Qt::Key_Down && list_widget->isVisible()) {
            list_widget->setFocus(Qt::TabFocusReason);
            if (selected_backup() == std::nullopt) list_widget->setCurrentRow(0);
            return true;
        }
        // Enter while a delayed search is pending applies it at once instead of waiting for the
        // pause.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            search_timer_->isActive()) {
            search_timer_->stop();
            apply_search();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// "Restore to original" needs a recorded source, read from disk for the current copy on each call.
void RestoreDialog::update_buttons() {
    const auto copy = selected_backup();
    restore_button->setEnabled(copy.has_value());
    restore_original_button->setEnabled(copy.has_value() && !source_of(*copy).isEmpty());
    preview_current();
}

// Requests the detail text for the current copy and the copy after it in its project's list.
void RestoreDialog::preview_current() {
    RestoreListModel* model = list_widget->restore_model();
    const int row = model->row_of(list_widget->currentIndex());
    if (row < 0) {
        // Cancels only when something was requested, and shows the no-selection text.
        if (!previewed_.isEmpty()) previewer_->cancel();
        previewed_.clear();
        detail_label->setText(DETAIL_NONE);
        return;
    }
    const RestoreRow& chosen = model->rows()[static_cast<std::size_t>(row)];
    // update_buttons runs on every current change and after each search, so an unchanged copy must
    // not restart its preview.
    if (chosen.path == previewed_) return;
    previewed_ = chosen.path;
    // The copy before it of the same project: the next in its list.
    std::optional<fs::path> older;
    const std::vector<int>& siblings = model->groups()[static_cast<std::size_t>(chosen.group)].rows;
    const auto at = std::find(siblings.begin(), siblings.end(), row);
    // The last copy in its project's list has no row after it, and older stays empty.
    if (at != siblings.end() && at + 1 != siblings.end())
        older = to_path(model->rows()[static_cast<std::size_t>(*(at + 1))].path);
    detail_label->setText(DETAIL_READING);
    previewer_->request(to_path(chosen.path), older);
}

void RestoreDialog::reject() {
    // The restore waits for its helper thread inside this dialog's slot;
    // closing now would leave that wait without its window.
    if (background_work_running()) return;
    // Joins the reader before the dialog closes.
    stop_loading();
    QDialog::reject();
}

void RestoreDialog::show_unexpected(const QString& text) {
    user_prompts().critical(this, kErrorTitle, text);
}

// Errors thrown by the restore steps become an error box instead of leaving the slot.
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

// Restores the current copy over the source recorded in its sidecar. It asks about an open project
// first, and otherwise asks for confirmation.
void RestoreDialog::restore_original_unguarded() {
    const auto copy = selected_backup();
    if (!copy) return;
    const QString source_text = source_of(*copy);
    // Copies without a recorded source cannot go back to an original; the button is normally
    // disabled for them, and this covers activation through restore_current.
    if (source_text.isEmpty()) {
        user_prompts().information(this, kRestoreTitle,
                                   QStringLiteral("Phiên bản cũ chưa có thông tin file gốc."));
        return;
    }
    const fs::path source = to_path(source_text);

    // Overwriting an open project is refused. The user may close it through close_project_, which
    // is given CLOSE_TIMEOUT_SECONDS, or restore beside it at restored_copy_path(source).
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
        // Every branch for an open project ends here, including cancel, without the confirmation
        // below: the question already served as confirmation.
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
    // message returns the index of the pressed button. Only 0, the Accept button, goes on; Cancel
    // or dismissing the box returns.
    if (user_prompts().message(this, confirm) != 0) return;
    _restore(*copy, source);
}

// Asks for a destination file, warns where the copy's format depends on its folder, handles an
// open target, then restores.
void RestoreDialog::restore_selected_unguarded() {
    const auto copy = selected_backup();
    if (!copy) {
        user_prompts().information(this, kRestoreTitle, QStringLiteral("Hãy chọn một phiên bản."));
        return;
    }
    const QString ext = to_qstring(copy->extension());
    // The picker opens beside the project the copy was made from: a trial
    // version usually belongs next to it, where its samples are.
    const QString source_text = source_of(*copy);
    const std::optional<fs::path> source =
        source_text.isEmpty() ? std::nullopt : std::optional<fs::path>(to_path(source_text));
    // Starts in the home folder unless the source's folder still exists; a failing is_directory
    // check counts as missing.
    fs::path start_folder = home_folder();
    if (source) {
        std::error_code ec;
        if (fs::is_directory(source->parent_path(), ec)) start_folder = source->parent_path();
    }
    const QString chosen = user_prompts().save_file_name(
        this, QStringLiteral("Chọn nơi khôi phục"), to_qstring(start_folder / copy->filename()),
        QStringLiteral("Project (*%1)").arg(ext));
    // An empty name means the user cancelled the file dialog.
    if (chosen.isEmpty()) return;
    fs::path target = to_path(chosen);
    // A name typed without an extension gets the copy's, as the system's
    // own dialog does for its filter.
    if (!target.has_extension() && !ext.isEmpty()) target += copy->extension();

    // Live finds a set's samples by paths relative to the set's folder; in
    // another folder those paths point at nothing.
    if (source && equals_casefold(ext, QStringLiteral(".als")) &&
        !same_path(target.parent_path(), source->parent_path())) {
        MessageRequest warn;
        warn.icon = PromptIcon::Warning;
        warn.title = QStringLiteral("Live set ở thư mục khác");
        warn.text = QStringLiteral(
            "Live set khôi phục sang thư mục khác sẽ mất đường dẫn tương đối tới sample.");
        warn.informative_text = QStringLiteral(
            "Ableton Live tìm sample theo vị trí so với file .als. Ở thư mục mới, Live sẽ báo "
            "thiếu file cho tới khi bạn chỉ lại chỗ của chúng. Khôi phục vào thư mục của "
            "project gốc để giữ nguyên sample.");
        warn.buttons = {PromptButton::custom(QStringLiteral("Vẫn khôi phục"), PromptRole::Accept),
                        PromptButton::custom(QStringLiteral("Hủy"), PromptRole::Reject)};
        // The default button is Cancel, index 1, so pressing Enter does not accept the risk.
        warn.default_button = 1;
        if (user_prompts().message(this, warn) != 0) return;
    }

    // The chosen target may itself be an open project. Choosing "copy" redirects to
    // restored_copy_path(target) without checking that new path again.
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

// Maps the three buttons, by index, to "close", "copy" and "cancel". Dismissing the box returns an
// index other than 0 or 1 and so counts as cancel.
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

// Runs the restore in a background task with a progress box over this dialog; reject refuses to
// close while it runs.
bool RestoreDialog::_restore(const fs::path& backup, const fs::path& target) {
    backup::RestoreResult result;
    try {
        result = run_in_background<backup::RestoreResult>(
            this, QStringLiteral("Đang khôi phục…"),
            [backup, target] { return backup::restore_backup_with_details(backup, target); });
    } catch (...) {
        // Any failure shows an error and returns false without reloading.
        user_prompts().critical(this, kErrorTitle, error_text(std::current_exception()));
        return false;
    }
    QString text = QStringLiteral("Đã khôi phục tới:\n") + to_qstring(result.destination);
    // before_restore is set when the target's previous file was kept; its path is shown so the
    // user can find it.
    if (result.before_restore) {
        text += QStringLiteral("\n\nĐã giữ phiên bản trước khi khôi phục tại:\n") +
                to_qstring(*result.before_restore);
    }
    MessageRequest done;
    done.icon = PromptIcon::Information;
    done.title = QStringLiteral("Hoàn tất");
    done.text = text;
    done.buttons = {PromptButton::ok(),
                    PromptButton::custom(QStringLiteral("Mở thư mục"), PromptRole::Action)};
    done.default_button = 0;
    // Index 1 is "open folder", which opens the destination's folder.
    if (user_prompts().message(this, done) == 1 && open_folder)
        open_folder(result.destination.parent_path());
    // Reloads so the list reflects the store after the restore.
    reload();
    return true;
}

// Activating a copy restores to the original when that button is enabled, which needs a source
// found at the last update_buttons, and otherwise asks for a new file.
void RestoreDialog::restore_current() {
    if (!selected_backup()) return;
    if (restore_original_button->isEnabled()) {
        restore_original();
    } else {
        restore_selected();
    }
}

}  // namespace nolu::ui
