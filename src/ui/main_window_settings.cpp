// Pages 1 to 6: auto-save, backup, restore, settings, update and log; loading
// their controls from the settings record, the folder choices, validation,
// apply, and the folder operations the dashboard and the tray share.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

#include "backup/backup.h"
#include "build_flags.h"
#include "constants.h"
#include "logging_setup.h"
#include "text_util.h"
#include "theme.h"
#include "ui/main_window.h"
#include "ui/store_check_dialog.h"
#include "ui/user_prompts.h"
#include "windows/startup.h"

namespace nolu {

namespace {

// The folder form the stored setting takes on this system.
constexpr bool WINDOWS_FLAVOUR =
#ifdef _WIN32
    true;
#else
    // WINDOWS_FLAVOUR is passed to normalized_root_text both in apply and in _page_has_changes.
    // The stored folder and the "changed" test therefore use the same form, and a folder typed in
    // the other form does not mark the page as changed.
    false;
#endif

// The layout is created with the page as its parent, so the page owns it. Zero margins leave the
// outer spacing to whatever holds the page; only the spacing between rows is set here.
QVBoxLayout* page_layout(QWidget* page, int spacing) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A button pushed to the right end of its own row.
QHBoxLayout* right_aligned(QWidget* button) {
    // The row is returned without a parent; addLayout on the caller's layout takes ownership. The
    // stretch comes first, so this button and any widget appended later sit together at the right
    // end. The backup page appends its folder button after the check button this way.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

// The object name is the hook a stylesheet can select on. An "&" in the text becomes the Alt
// mnemonic, as in the callers' labels.
QPushButton* primary_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("primaryButton"));
    return button;
}

// A choice of a few short items: wide enough for the longest, not the
// whole card (a "3 phút" box stretched over 880 px reads as a text field).
constexpr int CHOICE_WIDTH = 240;

// The Fixed policy stops the grid from stretching the control, and the minimum width keeps it at
// least CHOICE_WIDTH wide. Callers also add it with Qt::AlignLeft, so the cell's spare width stays
// empty.
void size_choice(QWidget* control) {
    control->setMinimumHeight(38);
    control->setMinimumWidth(CHOICE_WIDTH);
    control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The two-column grid of the auto-save and backup cards.
QGridLayout* options_grid(QFrame* card) {
    // Column 1, the controls, takes all spare width. Column 0 gets its minimum width later from
    // _align_form_labels, so both forms share one label column.
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(22, 20, 22, 20);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(14);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Splits the watched-folders text at ";" into trimmed, non-empty items.
QStringList watched_items(const QString& text) {
    // Apply stores this list and _page_has_changes compares against it, so spacing and empty items
    // never count as a change. Example: "D:\A; ;E:\B ;" gives ["D:\A", "E:\B"]. Order and
    // duplicates are kept.
    QStringList items;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString item = part.trimmed();
        if (!item.isEmpty()) items.append(item);
    }
    return items;
}

// Searches the item data, not the visible text, and returns -1 when no item holds the value.
// Callers pass the result through shown_index, so a missing value selects item 0.
int index_of_number(const QComboBox* combo, std::int64_t value) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toLongLong() == value) return i;
    return -1;
}

// Matches the item's data string exactly, including case. Example: "dark" finds the third theme
// item. An unknown stored theme gives -1, which shown_index turns into 0.
int index_of_text(const QComboBox* combo, const QString& value) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toString() == value) return i;
    return -1;
}

// Saturates a 64-bit stored value to the int range before any narrowing cast. Example:
// 5,000,000,000 becomes INT_MAX instead of wrapping to another number.
int clamp_to_int(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// The index a choice shows for a stored value: its own, else the first.
int shown_index(int found) {
    // Example: interval holds 1, 2, 3, 5, 10 and 15 minutes. A stored 4 is not found (-1), so the
    // box shows index 0, which is one minute.
    return found >= 0 ? found : 0;
}

// Clamps first to int, then to the spin box's own range. Example: for keep (3 to 500), a stored
// 1000 shows 500 and a stored 0 shows 3. Loading and _page_has_changes both use this value, so the
// page does not read as changed right after a load.
int shown_spin_value(const QSpinBox* spin, std::int64_t stored) {
    return std::clamp(clamp_to_int(stored), spin->minimum(), spin->maximum());
}

// When the notifications flag is off, the box shows "none" whatever mode is stored. Apply derives
// the flag back from the chosen mode, so the flag and the mode agree after every apply.
QString shown_notification_mode(const AppConfig& config) {
    return config.notifications ? config.notification_mode : QStringLiteral("none");
}

// A form label that names its control for the keyboard (Alt + the
// underlined letter) and for a screen reader.
QLabel* form_label(const QString& text, QWidget* buddy) {
    // The label is returned without a parent and the grid takes it. setBuddy moves focus to the
    // control when the label's Alt mnemonic is pressed.
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

// ------------------------------------------------------------ pages

QWidget* MainWindow::_build_autosave_page() {
    // Builds the page top to bottom: heading, two notes, the options card, the unsaved bar for
    // page 1, then the save-now button. The controls are stored in members so that _connect_pages,
    // _revert_page and apply can reach them.
    const CurrentPalette& p = current_palette();
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(QStringLiteral("Tự động lưu"),
                                    QStringLiteral("Cài đặt chu kỳ và cách bảo vệ project.")));

    QLabel* assurance = _styled_label(
        QStringLiteral("Tool chạy nền, không làm gián đoạn thao tác khi bạn đang làm nhạc. Mọi "
                       "project và bản sao chỉ được lưu trên máy tính của bạn."),
        QStringLiteral("background:%1;border:1px solid %2;border-radius:9px;padding:10px 12px;"
                       "color:%3;font-weight:600;")
            .arg(p.CARD_ALT, p.BORDER, p.GREEN));
    assurance->setWordWrap(true);
    layout->addWidget(assurance);
    QLabel* note = _styled_label(
        QStringLiteral("Tool tự nhận diện project cũ, project mới và trạng thái đang tải. Project "
                       "cũ được bảo vệ ngay; project mới chỉ hiện yêu cầu lưu sau vài giây khi "
                       "trạng thái đã ổn định."),
        QStringLiteral("color:%1;padding:2px 4px;").arg(p.MUTED));
    note->setWordWrap(true);
    layout->addWidget(note);

    QFrame* card = _card();
    QGridLayout* grid = options_grid(card);
    // Each item carries its minutes as item data. apply reads currentData as a long long into
    // interval_minutes, and index_of_number searches that same data.
    interval = new QComboBox;
    for (int minutes : {1, 2, 3, 5, 10, 15})
        interval->addItem(QStringLiteral("%1 phút").arg(minutes), minutes);
    size_choice(interval);
    prompt_untitled = new QCheckBox(QStringLiteral("Hỏi tôi khi project chưa được lưu lần đầu"));
    // The data strings "all", "errors" and "none" are what apply writes to notification_mode.
    // "none" also clears the notifications flag in apply.
    notifications = new QComboBox;
    notifications->addItem(QStringLiteral("Thông báo đầy đủ"), QStringLiteral("all"));
    notifications->addItem(QStringLiteral("Chỉ thông báo lỗi"), QStringLiteral("errors"));
    notifications->addItem(QStringLiteral("Không hiện thông báo"), QStringLiteral("none"));
    size_choice(notifications);
    emergency = new QCheckBox(QStringLiteral("Lưu project đã có tên khi máy chuyển sang dùng pin"));
    QLabel* interval_label = form_label(QStringLiteral("Tự động lưu &mỗi"), interval);
    QLabel* notifications_label = form_label(QStringLiteral("Thông &báo"), notifications);
    grid->addWidget(interval_label, 0, 0);
    grid->addWidget(interval, 0, 1, Qt::AlignLeft);
    grid->addWidget(prompt_untitled, 1, 0, 1, 2);
    grid->addWidget(notifications_label, 2, 0);
    grid->addWidget(notifications, 2, 1, Qt::AlignLeft);
    grid->addWidget(emergency, 3, 0, 1, 2);
    // These labels and this grid are collected for _align_form_labels. It runs at the end of
    // _connect_pages and gives column 0 of both cards the width of the widest label.
    _form_labels.push_back(interval_label);
    _form_labels.push_back(notifications_label);
    _form_grids.push_back(grid);
    layout->addWidget(card);
    // Under the controls it is about, so that nothing above it moves.
    layout->addWidget(_unsaved_bar(1));

    // This button does nothing by itself; _connect_pages turns its click into the
    // voro_now_requested signal.
    voro_now_button = primary_button(QStringLiteral("Lưu project &ngay"));
    layout->addLayout(right_aligned(voro_now_button));
    layout->addStretch(1);
    return page;
}

QWidget* MainWindow::_build_backup_page() {
    // The theme is read once, when the page is built. The colours of the scope note are fixed to
    // the theme in force at that moment.
    const bool light = _theme_mode == QStringLiteral("light");
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(
        QStringLiteral("Sao lưu"), QStringLiteral("Giữ lại nhiều phiên bản để quay lại khi cần.")));

    QFrame* card = _card();
    QGridLayout* grid = options_grid(card);
    version_backup = new QCheckBox(QStringLiteral("Tạo bản sao sau mỗi lần lưu thành công"));
    // The range 3 to 500 also bounds the stored value: shown_spin_value clamps keep_versions into
    // it on load, and apply writes back whatever the box holds.
    keep = new QSpinBox;
    keep->setRange(3, 500);
    keep->setSingleStep(1);
    keep->setSuffix(QStringLiteral(" bản/project"));
    size_choice(keep);
    // The range 1 to 2048 works as it does for keep: an out-of-range max_backup_gb is shown
    // clamped, and only an apply stores the clamped figure.
    max_backup_gb = new QSpinBox;
    max_backup_gb->setRange(1, 2048);
    max_backup_gb->setSingleStep(1);
    max_backup_gb->setSuffix(QStringLiteral(" GB tổng"));
    size_choice(max_backup_gb);
    QLabel* keep_label = form_label(QStringLiteral("&Giữ tối đa"), keep);
    QLabel* limit_label = form_label(QStringLiteral("Giới hạn dung lượng &backup"), max_backup_gb);
    grid->addWidget(version_backup, 0, 0, 1, 2);
    grid->addWidget(keep_label, 1, 0);
    grid->addWidget(keep, 1, 1, Qt::AlignLeft);
    grid->addWidget(limit_label, 2, 0);
    grid->addWidget(max_backup_gb, 2, 1, Qt::AlignLeft);
    _form_labels.push_back(keep_label);
    _form_labels.push_back(limit_label);
    _form_grids.push_back(grid);
    layout->addWidget(card);
    layout->addWidget(_unsaved_bar(2));

    QLabel* scope = _styled_label(
        QStringLiteral("Lưu ý: Tool bảo vệ file project .flp/.als. Sample, recording và audio nằm "
                       "ngoài thư mục project không được sao chép tự động."),
        QStringLiteral("background:%1;border:1px solid %2;color:%3;border-radius:9px;"
                       "padding:10px 12px;font-weight:600;")
            .arg(light ? "#fff8e8" : "#241c12", light ? "#d6b76f" : "#6d5228",
                 light ? "#62430b" : "#f0cf91"));
    scope->setWordWrap(true);
    layout->addWidget(scope);

    store_check_button = new QPushButton(QStringLiteral("&Kiểm tra bản sao"));
    store_check_button->setToolTip(
        QStringLiteral("Đọc lại mọi bản sao và so với thông tin đã ghi khi sao lưu; chỉ đọc, "
                       "không thay đổi file nào"));
    backup_open_button = new QPushButton(QStringLiteral("&Mở thư mục sao lưu"));
    // Both buttons share one right-aligned row. The check button comes first and the folder button
    // follows it after the stretch.
    auto* backup_buttons = right_aligned(store_check_button);
    backup_buttons->addWidget(backup_open_button);
    layout->addLayout(backup_buttons);
    layout->addStretch(1);
    return page;
}

// The page is informational. The only action is restore_button, which emits the same
// restore_requested signal as open_restore.
QWidget* MainWindow::_build_restore_page() {
    const CurrentPalette& p = current_palette();
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(
        QStringLiteral("Khôi phục project"),
        QStringLiteral("Chọn một bản đã lưu để đưa project trở lại thời điểm trước.")));

    QFrame* card = _card();
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    inner->addStretch(1);
    QLabel* symbol = _styled_label(QStringLiteral("↶"),
                                   QStringLiteral("font-size:34pt;color:%1;").arg(p.ACCENT));
    symbol->setAlignment(Qt::AlignCenter);
    inner->addWidget(symbol);

    auto* explanation = new QLabel(QStringLiteral(
        "<div style=\"line-height:135%;\">"
        "<b>Cách khôi phục project</b><br>"
        "1. Chọn một phiên bản theo ngày và giờ muốn quay lại.<br>"
        "2. <b>Khôi phục về file gốc</b> sẽ thay thế project hiện tại; cần đóng project hoặc DAW "
        "trước khi ghi đè.<br>"
        "3. <b>Khôi phục tới…</b> tạo một file mới để bạn mở thử, file gốc không bị thay đổi.<br>"
        "4. Trước khi ghi đè, tool tự tạo một bản dự phòng an toàn để có thể quay lại.<br>"
        "<br>"
        "<b>Lưu ý:</b> Chức năng này chỉ phục hồi file .flp/.als, không gồm sample, recording "
        "hoặc audio nằm ngoài project."
        "</div>"));
    // RichText is set explicitly so the div, bold and line-break markup render; the default would
    // be guessed from the text. Word wrap lets the long steps fit the card width.
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    explanation->setStyleSheet(QStringLiteral("color:%1;font-size:9.7pt;").arg(p.TEXT));
    inner->addWidget(explanation);
    inner->addSpacing(12);
    restore_button = primary_button(QStringLiteral("&Chọn phiên bản để khôi phục"));
    inner->addWidget(restore_button, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    layout->addWidget(card, 1);
    return page;
}

// Builds two cards, one for the folders and one for the options, then the apply row. Unlike pages
// 1 and 2, the unsaved bar shares its row with the page's own apply button, so _unsaved_bar gives
// this page no second apply button.
QWidget* MainWindow::_build_settings_page() {
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 12);
    layout->addWidget(_page_heading(
        QStringLiteral("Cài đặt"),
        QStringLiteral("Tùy chỉnh nơi lưu, DAW được bảo vệ và cách tool khởi động.")));

    QFrame* folders = _card();
    auto* folder_grid = new QGridLayout(folders);
    folder_grid->setContentsMargins(18, 16, 18, 16);
    folder_grid->setSpacing(10);
    folder_grid->setColumnStretch(0, 1);
    root_edit = new QLineEdit;
    // Read-only, so the text changes only through setText. That happens in choose_folder, in
    // _revert_page(4) and, per the comment in _connect_pages, in the shell.
    root_edit->setReadOnly(true);
    root_edit->setPlaceholderText(QStringLiteral("Chưa chọn thư mục"));
    browse_button = new QPushButton(QStringLiteral("&Chọn / đổi thư mục"));
    // Free text. Items are separated by ";" and parsed by watched_items. add_watched_folder
    // rewrites the text in the joined "; " form.
    watched_edit = new QLineEdit;
    watched_edit->setPlaceholderText(
        QStringLiteral("Ví dụ: D:\\Music Projects; E:\\Ableton Projects"));
    add_watch_button = new QPushButton(QStringLiteral("Chọn &thêm"));
    for (QWidget* control :
         std::initializer_list<QWidget*>{root_edit, browse_button, watched_edit, add_watch_button})
        _prepare_control(control);
    folder_grid->addWidget(form_label(QStringLiteral("Nơi lưu project và các bản sao"), root_edit),
                           0, 0, 1, 2);
    folder_grid->addWidget(root_edit, 1, 0);
    folder_grid->addWidget(browse_button, 1, 1);
    folder_grid->addWidget(
        form_label(QStringLiteral("Thư mục chứa project hiện có (không bắt &buộc)"), watched_edit),
        2, 0, 1, 2);
    folder_grid->addWidget(watched_edit, 3, 0);
    folder_grid->addWidget(add_watch_button, 3, 1);
    layout->addWidget(folders);

    QFrame* options = _card();
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(18, 16, 18, 16);
    grid->setHorizontalSpacing(22);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    protect_fl = new QCheckBox(QStringLiteral("Bảo vệ FL Studio"));
    protect_ableton = new QCheckBox(QStringLiteral("Bảo vệ Ableton Live"));
    startup = new QCheckBox(
        QStringLiteral("Khởi động cùng Windows (chỉ chạy khi mở FL Studio / Ableton)"));
    minimized = new QCheckBox(QStringLiteral("Chạy ẩn khi Windows tự khởi động"));
    check_updates = new QCheckBox(QStringLiteral("Tự kiểm tra phiên bản mới"));
    // The data strings are compared with config.theme on load and sent to the shell on change. The
    // theme is not part of _page_has_changes, so changing it never shows the unsaved bar.
    theme = new QComboBox;
    theme->addItem(QStringLiteral("Theo Windows"), QStringLiteral("system"));
    theme->addItem(QStringLiteral("Sáng"), QStringLiteral("light"));
    theme->addItem(QStringLiteral("Tối"), QStringLiteral("dark"));
    size_choice(theme);
    grid->addWidget(protect_fl, 0, 0);
    grid->addWidget(protect_ableton, 0, 1);
    grid->addWidget(startup, 1, 0);
    grid->addWidget(minimized, 1, 1);
    grid->addWidget(check_updates, 2, 0);
    grid->addWidget(form_label(QStringLiteral("Giao &diện"), theme), 2, 1);
    grid->addWidget(theme, 3, 1, Qt::AlignLeft);
    // The card fills the page; its rows stay together at the top.
    grid->setRowStretch(4, 1);
    layout->addWidget(options, 1);

    apply_button = primary_button(QStringLiteral("&Lưu thiết lập"));
    // As the default button, it is clicked by Enter while focus is on a control of this
    // dialog-like page.
    apply_button->setDefault(true);
    auto* apply_row = new QHBoxLayout;
    apply_row->addWidget(_unsaved_bar(4), 1);
    // Aligned, so it keeps its own width while the bar is hidden.
    apply_row->addWidget(apply_button, 0, Qt::AlignRight | Qt::AlignBottom);
    layout->addLayout(apply_row);
    return page;
}

QWidget* MainWindow::_build_update_page() {
    const CurrentPalette& p = current_palette();
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(QStringLiteral("Cập nhật"),
                                    QStringLiteral("Kiểm tra và cài đặt phiên bản mới của tool.")));
    QFrame* card = _card();
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    inner->addStretch(1);
    // VERSION is a UTF-8 macro from the included headers, turned into a QString once at build
    // time. The label does not change until the page is built again.
    QLabel* version =
        _styled_label(QStringLiteral("Phiên bản hiện tại: %1").arg(QString::fromUtf8(VERSION)),
                      QStringLiteral("font-size:14pt;font-weight:800;"));
    version->setAlignment(Qt::AlignCenter);
    inner->addWidget(version);
    QLabel* note = _styled_label(
        QStringLiteral("Các bản cập nhật giúp cải thiện khả năng tương thích và độ ổn định."),
        QStringLiteral("color:%1;").arg(p.MUTED));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    inner->addWidget(note);
    inner->addSpacing(12);
    update_button = primary_button(QStringLiteral("&Kiểm tra cập nhật"));
    inner->addWidget(update_button, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    layout->addWidget(card, 1);
    return page;
}

// A heading over a read-only log that grows to fill the page, with the diagnostic button under it
// at the right.
QWidget* MainWindow::_build_log_page() {
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 12);
    layout->addWidget(
        _page_heading(QStringLiteral("Nhật ký hoạt động"),
                      QStringLiteral("Theo dõi các lần phát hiện, lưu và sao lưu project.")));
    // Read-only and plain-text only, so the entries are shown exactly as written, never
    // interpreted as markup.
    log = new QTextEdit;
    log->setObjectName(QStringLiteral("dashboardLog"));
    log->setReadOnly(true);
    log->setAcceptRichText(false);
    layout->addWidget(log, 1);
    diagnostic_button = new QPushButton(QStringLiteral("&Xuất gói chẩn đoán"));
    diagnostic_button->setToolTip(QStringLiteral(
        "Gói chẩn đoán chỉ gồm thông tin kỹ thuật của tool: không chứa file project, sample "
        "hay audio."));
    layout->addLayout(right_aligned(diagnostic_button));
    return page;
}

// Requires every page to be built first, including the dashboard widgets, nav_buttons and
// power_footer that it reads. It connects the page buttons, makes each edit refresh the unsaved
// markers, records the sidebar texts and finds the footer label. Last, it aligns the labels and
// sets the screen-reader names and the tab order.
void MainWindow::_connect_pages() {
    connect(voro_now_button, &QPushButton::clicked, this, [this] { emit voro_now_requested(); });
    connect(backup_open_button, &QPushButton::clicked, this, [this] { open_backup_folder(); });
    connect(store_check_button, &QPushButton::clicked, this, [this] { open_store_check(); });
    connect(restore_button, &QPushButton::clicked, this, [this] { emit restore_requested(); });
    connect(browse_button, &QPushButton::clicked, this, [this] { choose_folder(); });
    connect(add_watch_button, &QPushButton::clicked, this, [this] { add_watched_folder(); });
    connect(apply_button, &QPushButton::clicked, this, [this] { apply(); });
    connect(update_button, &QPushButton::clicked, this, [this] { emit update_requested(); });
    connect(diagnostic_button, &QPushButton::clicked, this,
            [this] { emit diagnostic_requested(); });

    // The dashboard shows what is in force; an edit only marks its page
    // until it is applied. The shell writes the folder field after its own
    // folder choice, when the record has the folder already.
    connect(root_edit, &QLineEdit::textChanged, this, [this] {
        // This passes the applied folder, not the edited text, so a folder that is chosen but not
        // yet applied never reaches the dashboard card.
        _sync_storage_path(config.autosave_root);
        _refresh_unsaved();
    });
    // Every keystroke re-runs the comparison, so the bar shows and hides while the user types,
    // before any apply.
    connect(watched_edit, &QLineEdit::textChanged, this, [this] { _refresh_unsaved(); });
    for (QComboBox* combo : {interval, notifications})
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { _refresh_unsaved(); });
    for (QSpinBox* spin : {keep, max_backup_gb})
        connect(spin, &QSpinBox::valueChanged, this, [this] { _refresh_unsaved(); });
    for (QCheckBox* box : {prompt_untitled, emergency, version_backup, protect_fl, protect_ableton,
                           startup, minimized, check_updates})
        connect(box, &QCheckBox::toggled, this, [this] { _refresh_unsaved(); });
    // The apply buttons inside the unsaved bars of pages 1 and 2 call the same apply, which stores
    // all pages together.
    for (QPushButton* button : {autosave_apply_button, backup_apply_button})
        connect(button, &QPushButton::clicked, this, [this] { apply(); });
    connect(autosave_revert_button, &QPushButton::clicked, this, [this] { _revert_page(1); });
    connect(backup_revert_button, &QPushButton::clicked, this, [this] { _revert_page(2); });
    connect(settings_revert_button, &QPushButton::clicked, this, [this] { _revert_page(4); });
    // The one control that acts without apply: the shell stores and applies
    // the theme at once.
    connect(theme, &QComboBox::currentIndexChanged, this, [this](int index) {
        // currentIndexChanged reports -1 when the box has no selection, and no theme is sent then.
        // Any real change, including the one _load_config makes, asks the shell to apply it.
        if (index >= 0) emit theme_preview_requested(theme->itemData(index).toString());
    });

    // The sidebar is rebuilt with its plain texts; the markers go on them.
    _nav_texts.clear();
    // The base texts are captured once. _refresh_unsaved builds each label from these, so the
    // marker is added or removed without ever stacking.
    for (QToolButton* button : nav_buttons) _nav_texts.push_back(button->text());
    // The footer's update note is built with the frame; it is found by its
    // words until the frame names it.
    update_footer = nullptr;
    // Searches the labels under the footer's parent and takes the first whose text starts with the
    // update prefix. If none is found, update_footer stays null and _sync_update_footer does
    // nothing. The text it later writes keeps that prefix.
    if (power_footer && power_footer->parentWidget()) {
        for (QLabel* label : power_footer->parentWidget()->findChildren<QLabel*>()) {
            if (label->text().startsWith(QStringLiteral("↑ Cập nhật"))) {
                label->setObjectName(QStringLiteral("updateFooter"));
                update_footer = label;
                break;
            }
        }
    }
    // Must run after all form labels are created. Both calls rely on members the page builders
    // filled.
    _align_form_labels();
    _describe_for_assistive_tech();
}

// The numbers 1, 2 and 4 double as indexes into nav_buttons in _refresh_unsaved. Any number other
// than 1 or 2 fills the settings slots. The bar starts hidden until _refresh_unsaved finds a
// change.
QFrame* MainWindow::_unsaved_bar(int page) {
    const bool light = _theme_mode == QStringLiteral("light");
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("unsavedBar"));
    // The neutral status pill's colours: a note that waits, not an alarm.
    bar->setStyleSheet(
        QStringLiteral("QFrame#unsavedBar{background:%1;border:1px solid %2;border-radius:9px;}")
            .arg(light ? "#fff6df" : "#342914", light ? "#d6b76f" : "#725525"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(10);
    QLabel* note = _styled_label(
        page == 4 ? QStringLiteral("• Chưa lưu — thay đổi trên trang này chỉ có hiệu lực sau khi "
                                   "bấm “Lưu thiết lập”.")
                  : QStringLiteral("• Chưa lưu — thay đổi trên trang này chưa có hiệu lực."),
        QStringLiteral("color:%1;font-weight:700;background:transparent;border:none;")
            .arg(light ? "#62430b" : "#f0cf91"));
    note->setWordWrap(true);
    // The accessible name repeats the visible text, so the note is announced when the bar appears.
    note->setAccessibleName(note->text());
    row->addWidget(note, 1);
    auto* revert = new QPushButton(QStringLiteral("&Hoàn tác"));
    revert->setToolTip(QStringLiteral("Đưa các ô trên trang này về thiết lập đang dùng"));
    row->addWidget(revert);
    QPushButton* apply_here = nullptr;
    // Page 4 already has apply_button beside the bar, so its apply_here stays null. _connect_pages
    // connects only the two apply buttons that exist.
    if (page != 4) {
        // Applies every page's edits at once, as the settings page does.
        apply_here = primary_button(QStringLiteral("&Lưu thiết lập"));
        row->addWidget(apply_here);
    }
    // The members are written here and not by the caller. _connect_pages and
    // _describe_for_assistive_tech read them afterwards.
    switch (page) {
        case 1:
            autosave_unsaved_bar = bar;
            autosave_revert_button = revert;
            autosave_apply_button = apply_here;
            break;
        case 2:
            backup_unsaved_bar = bar;
            backup_revert_button = revert;
            backup_apply_button = apply_here;
            break;
        default:
            settings_unsaved_bar = bar;
            settings_revert_button = revert;
            break;
    }
    // The bar is hidden until _refresh_unsaved finds a difference from the applied record.
    bar->hide();
    return bar;
}

void MainWindow::_align_form_labels() {
    // One label column for the auto-save and backup forms, so the controls
    // line up when the user moves between the two pages.
    int width = 0;
    // QPointer turns a deleted label into null, and the loop skips it. Example: labels 130 and 185
    // px wide give both grids a 185 px minimum for column 0.
    for (const QPointer<QLabel>& label : _form_labels) {
        if (!label) continue;
        // Polishing applies the stylesheet first, so sizeHint uses the styled font and not the
        // default one.
        label->ensurePolished();
        width = std::max(width, label->sizeHint().width());
    }
    for (const QPointer<QGridLayout>& grid : _form_grids)
        if (grid) grid->setColumnMinimumWidth(0, width);
}

void MainWindow::_describe_for_assistive_tech() {
    // What a screen reader says for each control: the visible words where
    // they are enough, the missing context where they are not.
    static const char* const nav_names[] = {
        "Trang tổng quan",         "Trang thiết lập tự động lưu",
        "Trang thiết lập sao lưu", "Trang khôi phục project",
        "Trang cài đặt",           "Trang cập nhật",
        "Trang nhật ký hoạt động",
    };
    // Names are assigned by position. The loop stops at whichever is shorter, the button list or
    // the name list, so an extra button keeps its own text as its name.
    for (std::size_t i = 0; i < nav_buttons.size() && i < std::size(nav_names); ++i)
        nav_buttons[i]->setAccessibleName(QString::fromUtf8(nav_names[i]));
    struct Named {
        QWidget* widget;
        const char* name;
    };
    // The list covers controls from every page and the dashboard. Any that was never built is null
    // and is skipped below, not dereferenced.
    const Named named[] = {
        {interval, "Chu kỳ tự động lưu"},
        {prompt_untitled, "Hỏi tôi khi project chưa được lưu lần đầu"},
        {notifications, "Kiểu thông báo"},
        {emergency, "Lưu project đã có tên khi máy chuyển sang dùng pin"},
        {voro_now_button, "Lưu project ngay"},
        {version_backup, "Tạo bản sao sau mỗi lần lưu thành công"},
        {keep, "Số phiên bản giữ tối đa cho mỗi project"},
        {max_backup_gb, "Giới hạn dung lượng backup, tính bằng GB"},
        {backup_open_button, "Mở thư mục sao lưu"},
        {store_check_button, "Kiểm tra bản sao trong thư mục sao lưu"},
        {restore_button, "Chọn phiên bản để khôi phục"},
        {root_edit, "Nơi lưu project và các bản sao"},
        {browse_button, "Chọn hoặc đổi thư mục lưu project"},
        {watched_edit, "Thư mục chứa project hiện có, cách nhau bằng dấu chấm phẩy"},
        {add_watch_button, "Chọn thêm thư mục chứa project"},
        {protect_fl, "Bảo vệ FL Studio"},
        {protect_ableton, "Bảo vệ Ableton Live"},
        {startup, "Khởi động cùng Windows"},
        {minimized, "Chạy ẩn khi Windows tự khởi động"},
        {check_updates, "Tự kiểm tra phiên bản mới"},
        {theme, "Giao diện sáng hoặc tối"},
        {apply_button, "Lưu thiết lập"},
        {update_button, "Kiểm tra cập nhật"},
        {log, "Nhật ký hoạt động"},
        {diagnostic_button, "Xuất gói chẩn đoán"},
        {autosave_apply_button, "Lưu thiết lập"},
        {backup_apply_button, "Lưu thiết lập"},
        {autosave_revert_button, "Hoàn tác thay đổi trên trang tự động lưu"},
        {backup_revert_button, "Hoàn tác thay đổi trên trang sao lưu"},
        {settings_revert_button, "Hoàn tác thay đổi trên trang cài đặt"},
        {warning_button, "Lưu project chưa được lưu"},
        {dashboard_voro_button, "Mở thiết lập tự động lưu"},
        {dashboard_backup_open_button, "Xem lịch sử sao lưu"},
        {storage_open_button, "Mở thư mục lưu project"},
        {storage_browse_button, "Đổi thư mục lưu project"},
        {storage_progress, "Dung lượng backup đã dùng so với giới hạn"},
        {storage_path_label, "Thư mục lưu project đang dùng"},
        {storage_free_label, "Dung lượng backup và chỗ trống"},
        {backup_count_label, "Tổng số phiên bản"},
        {dashboard_interval, "Chu kỳ tự động lưu đang dùng"},
        {last_voro_label, "Lần lưu gần nhất"},
        {protection_title, "Tình trạng bảo vệ"},
    };
    // Only non-null widgets are named, so this table may list widgets that the current layout
    // lacks.
    for (const Named& n : named)
        if (n.widget) n.widget->setAccessibleName(QString::fromUtf8(n.name));

    // Tab follows reading order: the sidebar, then each page top to bottom,
    // left to right. Qt keeps the order of creation otherwise, and the
    // bars and buttons of a page are made after its form.
    auto chain = [this](std::initializer_list<QWidget*> widgets) {
        // Null entries are skipped and the chain continues from the last real widget. Example: if
        // autosave_apply_button is null, autosave_revert_button leads straight to voro_now_button.
        QWidget* previous = nullptr;
        for (QWidget* w : widgets) {
            if (!w) continue;
            if (previous) setTabOrder(previous, w);
            previous = w;
        }
    };
    // Each call makes its own chain. The chains are not linked to each other, so moving between
    // pages follows Qt's default order.
    chain({interval, prompt_untitled, notifications, emergency, autosave_revert_button,
           autosave_apply_button, voro_now_button});
    chain({version_backup, keep, max_backup_gb, backup_revert_button, backup_apply_button,
           store_check_button, backup_open_button});
    chain({root_edit, browse_button, watched_edit, add_watch_button, protect_fl, protect_ableton,
           startup, minimized, check_updates, theme, settings_revert_button, apply_button});
    // The dashboard chain runs from the two DAW rows to the storage buttons, in the order the user
    // reads them.
    chain({fl_pause_button, fl_complete_button, fl_open_button, ableton_pause_button,
           ableton_complete_button, ableton_open_button, warning_button, dashboard_voro_button,
           dashboard_backup_open_button, storage_open_button, storage_browse_button});
}

// ------------------------------------------------------------ load and apply

void MainWindow::_load_config() {
    // Each revert fills one page from the record, and every setter's change signal re-runs
    // _refresh_unsaved. Setting root_edit also syncs the storage path through its textChanged
    // handler.
    for (int page : {4, 1, 2}) _revert_page(page);
    // Theme last: a changed selection asks the shell to apply it.
    theme->setCurrentIndex(shown_index(index_of_text(theme, config.theme)));

    // Brings the dashboard and footers in line with the freshly loaded record. The final
    // _refresh_unsaved call settles all three markers on the end state.
    _sync_dashboard_controls();
    _sync_storage_path(config.autosave_root);
    _sync_footer();
    _sync_update_footer();
    _refresh_unsaved();
}

void MainWindow::_revert_page(int page) {
    // Writes the applied values back into one page's controls, using the same shown_* helpers as
    // _page_has_changes, so a reverted page compares as unchanged. The theme is left alone.
    switch (page) {
        case 1:
            interval->setCurrentIndex(
                shown_index(index_of_number(interval, config.interval_minutes)));
            prompt_untitled->setChecked(config.prompt_untitled_on_open);
            notifications->setCurrentIndex(
                shown_index(index_of_text(notifications, shown_notification_mode(config))));
            emergency->setChecked(config.emergency_on_battery);
            break;
        case 2:
            version_backup->setChecked(config.version_backup);
            keep->setValue(shown_spin_value(keep, config.keep_versions));
            max_backup_gb->setValue(shown_spin_value(max_backup_gb, config.max_backup_gb));
            break;
        case 4:
            root_edit->setText(config.autosave_root);
            watched_edit->setText(config.watched_roots.join(QStringLiteral("; ")));
            protect_fl->setChecked(config.protect_fl_studio);
            protect_ableton->setChecked(config.protect_ableton_live);
            startup->setChecked(config.startup_with_windows);
            minimized->setChecked(config.start_minimized);
            check_updates->setChecked(config.check_updates);
            break;
        // An unknown page number returns here without touching any control or marker.
        default:
            return;
    }
    _refresh_unsaved();
}

bool MainWindow::_page_has_changes(int page) const {
    // Returns false while the pages are not built yet, so the textChanged and toggled handlers
    // cannot reach null controls during construction.
    if (!interval || !keep || !root_edit) return false;
    switch (page) {
        case 1:
            // Compares indexes against the index a load would show. Example: a stored interval of
            // 4 shows index 0, so the page reads unchanged while index 0 stays selected.
            return interval->currentIndex() !=
                       shown_index(index_of_number(interval, config.interval_minutes)) ||
                   prompt_untitled->isChecked() != config.prompt_untitled_on_open ||
                   notifications->currentIndex() !=
                       shown_index(index_of_text(notifications, shown_notification_mode(config))) ||
                   emergency->isChecked() != config.emergency_on_battery;
        case 2:
            return version_backup->isChecked() != config.version_backup ||
                   keep->value() != shown_spin_value(keep, config.keep_versions) ||
                   max_backup_gb->value() != shown_spin_value(max_backup_gb, config.max_backup_gb);
        case 4: {
            // The folder as apply would store it; the watched list as items.
            const QString shown_root = root_edit->text().trimmed();
            // Both sides are trimmed and normalized, so surrounding spaces or a different folder
            // form do not count as a change.
            const bool root_changed =
                normalized_root_text(shown_root, WINDOWS_FLAVOUR) !=
                normalized_root_text(config.autosave_root.trimmed(), WINDOWS_FLAVOUR);
            // The watched lists are compared item by item, in order. Example: stored ["D:\A",
            // "E:\B"] against "D:\A;  E:\B" is equal, but swapping the two items counts as a
            // change.
            return root_changed || watched_items(watched_edit->text()) != config.watched_roots ||
                   protect_fl->isChecked() != config.protect_fl_studio ||
                   protect_ableton->isChecked() != config.protect_ableton_live ||
                   startup->isChecked() != config.startup_with_windows ||
                   minimized->isChecked() != config.start_minimized ||
                   check_updates->isChecked() != config.check_updates;
        }
        default:
            return false;
    }
}

void MainWindow::_refresh_unsaved() {
    // For each page, the bar shows or hides and the sidebar button gets or loses the trailing
    // marker, a tooltip and an accessible description.
    for (const auto& [page, bar] : {std::pair<int, QFrame*>{1, autosave_unsaved_bar},
                                    {2, backup_unsaved_bar},
                                    {4, settings_unsaved_bar}}) {
        const bool changed = _page_has_changes(page);
        if (bar) bar->setVisible(changed);
        const auto index = static_cast<std::size_t>(page);
        // Skips the sidebar update when the page number is beyond the buttons or beyond the saved
        // texts, for example before _connect_pages has captured them.
        if (index >= nav_buttons.size() || index >= _nav_texts.size()) continue;
        QToolButton* button = nav_buttons[index];
        // Example: with changes on page 2, the button reads its base text followed by "  •". Once
        // the page matches the record, it reads the base text again.
        const QString text =
            changed ? _nav_texts[index] + QStringLiteral("  •") : _nav_texts[index];
        if (button->text() != text) button->setText(text);
        button->setToolTip(changed ? QStringLiteral("Có thay đổi chưa lưu") : QString());
        button->setAccessibleDescription(changed ? QStringLiteral("Có thay đổi chưa lưu")
                                                 : QString());
    }
}

void MainWindow::_sync_update_footer() {
    // Nothing happens if _connect_pages found no footer label.
    if (!update_footer) return;
    // "Sẵn sàng" would promise a check that has nowhere to ask.
    const bool configured = !config.update_manifest_url.trimmed().isEmpty() ||
                            !QString::fromUtf8(UPDATE_MANIFEST_URL).trimmed().isEmpty();
    // The footer reads as ready when either the stored manifest URL or the built-in one is
    // non-blank after trimming.
    update_footer->setText(configured ? QStringLiteral("↑ Cập nhật: Sẵn sàng")
                                      : QStringLiteral("↑ Cập nhật: chưa cấu hình máy chủ"));
    // The first two characters, the arrow and the space, are dropped so a screen reader does not
    // announce the symbol.
    update_footer->setAccessibleName(update_footer->text().mid(2));
}

std::optional<std::filesystem::path> MainWindow::_validated_root() {
    // Validates the pending text in the settings field, not the applied folder; open_folder
    // validates the applied one.
    return _validated_folder(root_edit->text());
}

std::optional<std::filesystem::path> MainWindow::_validated_folder(const QString& folder_text) {
    // Each failure shows its own dialog before returning nullopt, so callers only need to stop.
    const QString text = folder_text.trimmed();
    if (text.isEmpty()) {
        _information(QStringLiteral("Chưa chọn thư mục"),
                     QStringLiteral("Hãy chọn hoặc tạo thư mục lưu project."));
        return std::nullopt;
    }
    const std::filesystem::path folder = to_path(text);
    // validate_backup_root returns a usable flag and a message. The message goes straight into the
    // error dialog.
    const auto [usable, message] = backup::validate_backup_root(folder);
    if (!usable) {
        _critical(QStringLiteral("Không dùng được thư mục"), message);
        return std::nullopt;
    }
    return folder;
}

void MainWindow::apply() {
    // If the folder is invalid, nothing is stored; all the page edits stay pending and their bars
    // stay visible.
    const std::optional<std::filesystem::path> folder = _validated_root();
    if (!folder) return;

    // Field by field, each replaced whole: the save worker may read some of
    // them while this runs.
    config.autosave_root = normalized_root_text(to_qstring(*folder), WINDOWS_FLAVOUR);
    // Every field is written from the controls, including those on pages the user did not touch,
    // so one apply commits pages 1, 2 and 4 together.
    config.first_run_complete = true;
    config.watched_roots = watched_items(watched_edit->text());
    config.interval_minutes = interval->currentData().toLongLong();
    config.keep_versions = keep->value();
    config.max_backup_gb = max_backup_gb->value();
    config.theme = theme->currentData().toString();
    config.protect_fl_studio = protect_fl->isChecked();
    config.protect_ableton_live = protect_ableton->isChecked();
    config.prompt_untitled_on_open = prompt_untitled->isChecked();
    // This flag is cleared on every apply and is not tied to any control.
    config.zude_voro_untitled = false;
    config.version_backup = version_backup->isChecked();
    config.startup_with_windows = startup->isChecked();
    config.start_minimized = minimized->isChecked();
    config.notification_mode = notifications->currentData().toString();
    // The flag is derived from the mode, so choosing "none" turns notifications off and any other
    // mode turns them on.
    config.notifications = config.notification_mode != QStringLiteral("none");
    config.emergency_on_battery = emergency->isChecked();
    config.check_updates = check_updates->isChecked();

    // The shell's handler runs inside the emit and may rebuild the widget
    // tree for a new theme; everything below reads the members afresh.
    emit config_saved(config);

    // The log line and the syncs below run after the emit, reading the members again as the
    // comment above explains.
    append_log(QStringLiteral("Đã lưu thiết lập."));
    _sync_dashboard_controls();
    _sync_storage_path(config.autosave_root);
    _refresh_storage(true);
    _sync_footer();
    _sync_update_footer();
    _refresh_unsaved();
    // Page 0 is the first entry of nav_names. After a successful apply the window returns there.
    _show_page(0);
}

// ------------------------------------------------------------ folders

void MainWindow::choose_folder() {
    // The dialog opens at the current text, or at the home folder when the field is empty.
    const QString current = root_edit->text().trimmed();
    const QString start = current.isEmpty() ? to_qstring(home_folder()) : current;
    const QString picked = ui::user_prompts().existing_directory(
        this, QStringLiteral("Chọn hoặc tạo thư mục lưu project"), start);
    // An empty result, such as a cancelled dialog, leaves the field and the record untouched.
    if (picked.isEmpty()) return;
    root_edit->setText(picked);
    // The new text only marks page 4 as unsaved through textChanged. config.autosave_root keeps
    // its value until apply.
    _refresh_storage(true);
}

void MainWindow::add_watched_folder() {
    const QString picked = ui::user_prompts().existing_directory(
        this, QStringLiteral("Chọn thư mục chứa project"), to_qstring(home_folder()));
    if (picked.isEmpty()) return;
    // Re-parsing first drops blanks and spacing. Example: "D:\A;;" plus a pick of E:\B gives
    // "D:\A; E:\B". Picking D:\A again changes nothing, because an exact match is already present.
    QStringList items = watched_items(watched_edit->text());
    if (!items.contains(picked)) items.append(picked);
    watched_edit->setText(items.join(QStringLiteral("; ")));
}

void MainWindow::_open_in_explorer(const std::filesystem::path& folder) {
    // A failure only logs a warning. No dialog tells the user that the folder did not open.
    try {
        win::open_in_explorer(folder);
    } catch (const std::exception& error) {
        app_logger().warning(QStringLiteral("Could not open %1: %2")
                                 .arg(to_qstring(folder), QString::fromUtf8(error.what())));
    }
}

// The dashboard and the tray open the folder in force, the one the card
// shows, not one picked on the settings page and not applied yet.
void MainWindow::open_folder() {
    // Validates the applied folder, so an invalid stored folder shows the validation dialog and
    // nothing is opened.
    if (const auto folder = _validated_folder(config.autosave_root)) _open_in_explorer(*folder);
}

void MainWindow::open_backup_folder() {
    const auto folder = _validated_folder(config.autosave_root);
    if (!folder) return;
    // The backup folder is derived from the validated root and may not exist yet.
    const std::filesystem::path base = backup::backup_base_root(*folder);
    std::error_code ec;
    // The error_code overload reports failure without throwing. A folder that already exists is
    // not an error.
    std::filesystem::create_directories(base, ec);
    if (ec) {
        _warning(QStringLiteral("Không mở được thư mục sao lưu"),
                 QString::fromLocal8Bit(ec.message().c_str()));
        return;
    }
    _open_in_explorer(base);
}

void MainWindow::open_store_check() {
    // Only reads: no folder is created or written to check a store, and the
    // folder is the one in force, whose copies the engine keeps.
    const QString root = config.autosave_root.trimmed();
    // Only a blank root is refused. No validate_backup_root check runs and no folder is created
    // before the dialog opens.
    if (root.isEmpty()) {
        _information(QStringLiteral("Chưa chọn thư mục"),
                     QStringLiteral("Hãy chọn hoặc tạo thư mục lưu project."));
        return;
    }
    // The dialog is given this window as its parent and the path built from the trimmed stored
    // folder.
    ui::open_store_check_dialog(this, to_path(root));
}

void MainWindow::open_restore() {
    // Emits the same signal as restore_button, so the tray and the page start a restore the same
    // way.
    emit restore_requested();
}

void MainWindow::show_folder_required(const QString& message) {
    // The window is restored and brought to the front first, so the warning appears over a visible
    // window instead of a hidden or minimized one.
    showNormal();
    raise();
    activateWindow();
    _warning(QStringLiteral("Cần chọn lại thư mục"), message);
}

}  // namespace nolu
