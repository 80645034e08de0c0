// The dashboard page and everything that keeps the window's live parts
// current: the DAW cards, the warning card, the protection badge, the
// summary cards with the storage refresh, and the activity log.

#include <QComboBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "backup/backup.h"
#include "text_util.h"
#include "theme.h"
#include "ui/assets.h"
#include "ui/main_window.h"
#include "ui/main_window_widgets.h"

namespace nolu {

namespace {

// The key that selects the FL Studio widgets in _build_daw_card and the name "FL Studio" in
// protection_summary. In both places, any other key is handled as Ableton Live.
const QString FL_KEY = QStringLiteral("fl_studio");
// update_status splits a detail at the first occurrence of this text. The part before it is tested
// as a project path and the part after it is kept as a message. Since the separator is three
// characters, the message starts at cut + 3.
const QString DETAIL_SEPARATOR = QStringLiteral(" · ");
// Byte counts are divided by 2^30, so "GB" on the storage card means binary gigabytes. For
// example, 1610612736 bytes shows as 1.50.
constexpr double GIB = 1073741824.0;

// These three classes drive the pill colours, the card's "state" property and the precedence in
// protection_summary.
enum class StatusClass { Protected, Danger, Neutral };

// Matches the whole string exactly, with case. Any status in neither list, an empty one included,
// is Neutral. "Đang lưu" counts as Protected, so a save in progress keeps the card green.
StatusClass status_class(const QString& status) {
    static const QStringList protected_statuses = {
        QStringLiteral("Đang lưu"), QStringLiteral("Đã bảo vệ"), QStringLiteral("Đang bảo vệ"),
        QStringLiteral("Không có thay đổi")};
    static const QStringList danger_statuses = {QStringLiteral("Lỗi"),
                                                QStringLiteral("Chưa bảo vệ"),
                                                QStringLiteral("Chưa thể lưu"),
                                                QStringLiteral("Quyền không khớp"),
                                                QStringLiteral("Chưa tìm thấy project"),
                                                QStringLiteral("Không tìm thấy project"),
                                                QStringLiteral("Không được bảo vệ")};
    if (protected_statuses.contains(status)) return StatusClass::Protected;
    if (danger_statuses.contains(status)) return StatusClass::Danger;
    return StatusClass::Neutral;
}

// A linear search over a fixed table. A status missing from it falls back to its own upper-case
// form, so an unknown status still shows, possibly long, in the eliding pill.
QString pill_token(const QString& status) {
    struct Token {
        const char* status;
        const char* token;
    };
    static const Token tokens[] = {
        {"Đang bảo vệ", "ĐANG BẢO VỆ"},
        {"Đã bảo vệ", "ĐÃ BẢO VỆ"},
        {"Đang lưu", "ĐANG LƯU"},
        {"Không có thay đổi", "KHÔNG THAY ĐỔI"},
        {"Đang chờ", "ĐANG CHỜ"},
        {"Đang xác định project", "ĐANG XÁC ĐỊNH"},
        {"Project mới chưa lưu", "CHƯA LƯU"},
        {"Tạm dừng", "TẠM DỪNG"},
        {"Đã hoàn thành", "ĐÃ HOÀN THÀNH"},
        {"Chờ lựa chọn", "CHỜ LỰA CHỌN"},
        {"Không được bảo vệ", "KHÔNG BẢO VỆ"},
        {"Chưa bảo vệ", "CHƯA BẢO VỆ"},
        {"Chưa thể lưu", "CHƯA THỂ LƯU"},
        {"Chưa tìm thấy project", "CHƯA TÌM THẤY"},
        {"Không tìm thấy project", "KHÔNG TÌM THẤY"},
        {"Quyền không khớp", "SAI QUYỀN CHẠY"},
        {"Lỗi", "LỖI"},
        {"Đã đóng", "ĐÃ ĐÓNG"},
    };
    // Each literal is converted from UTF-8 on every call; the first exact match wins.
    for (const Token& t : tokens)
        if (status == QString::fromUtf8(t.status)) return QString::fromUtf8(t.token);
    return status.toUpper();
}

// Statuses that leave the user's project without protection until they act.
bool calls_for_warning(const QString& status) {
    // "Chờ lựa chọn" is in neither list of status_class, so the warning card can show while that
    // DAW's pill stays amber.
    return status == QStringLiteral("Chưa bảo vệ") || status == QStringLiteral("Chờ lựa chọn") ||
           status == QStringLiteral("Không được bảo vệ");
}

// Compares the text after the last dot, ignoring case. "Song.ALS" and "beat.flp" pass,
// "song.als.bak" fails with suffix "bak", and a name with no dot gives an empty suffix and fails.
bool is_project_extension(const QString& path_text) {
    const QString suffix = QFileInfo(path_text).suffix();
    return suffix.compare(QStringLiteral("als"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QStringLiteral("flp"), Qt::CaseInsensitive) == 0;
}

// A DAW whose last status says it runs. "Chưa phát hiện" is the window's
// own start text; the engine never sends it.
bool daw_is_open(const QString& status) {
    // Any other text counts as open, including the statuses of a paused or finished project.
    return status != QStringLiteral("Đã đóng") && status != QStringLiteral("Chưa phát hiện");
}

// The colours of one state of the badge's mark and of the auto-save pill.
// Waiting and attention borrow the status pills' colours, so the header and
// the cards speak one language; finished takes the accent.
enum class Tone { Protecting, Waiting, Attention, Finished };

// Colour strings for one tone. The badge turns them into QColor values, and the auto-save pill
// pastes them into a style sheet.
struct ToneColours {
    QString fill, border, ink;
};

// light selects the light-theme values. For Waiting, Attention and Finished the ink comes from the
// palette, so it follows the theme's own colours.
ToneColours tone_colours(Tone tone, bool light, const CurrentPalette& p) {
    switch (tone) {
        case Tone::Protecting:
            return light ? ToneColours{"#dff6e6", "#7fc994", "#146c34"}
                         : ToneColours{"#1d713d", "#35a85e", "#a0f5b5"};
        case Tone::Waiting:
            return light ? ToneColours{"#fff6df", "#d6b76f", p.AMBER}
                         : ToneColours{"#342914", "#725525", p.AMBER};
        case Tone::Attention:
            return light ? ToneColours{"#fdecef", "#d8909b", p.RED}
                         : ToneColours{"#351a22", "#843747", p.RED};
        case Tone::Finished:
            return light ? ToneColours{"#f8f0ff", p.ACCENT_SOFT, p.ACCENT}
                         : ToneColours{"#30213f", p.ACCENT_DARK, p.ACCENT};
    }
    // Reached only for a value outside the enum; it yields empty strings.
    return {};
}

// Strips every double quote from both ends, as a path copied with quotes has.
QString strip_quotes(QString text) {
    while (text.startsWith(QLatin1Char('"'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('"'))) text.chop(1);
    // For example, """C:/a.flp"" becomes C:/a.flp. Quotes inside the text are left alone.
    return text;
}

}  // namespace

// ------------------------------------------------------------ building

QWidget* MainWindow::_build_dashboard() {
    // The page's children are built in order: two DAW cards, the hidden warning card, then the
    // three summary cards. Each builder stores its widgets in window members that the update
    // methods write to later.
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    _tighten(layout, QMargins(), 8);

    auto* daws = new QHBoxLayout;
    daws->setSpacing(14);
    // Each DAW card gets stretch 1, so the two share the width equally. The key passed here is the
    // one update_status, the buttons and _refresh_daw_timing use later, so "ableton_live" must
    // match the literal used there.
    daws->addWidget(
        _build_daw_card(QStringLiteral("FL Studio"), QString::fromUtf8(ui::FL_STUDIO_LOGO), FL_KEY),
        1);
    daws->addWidget(
        _build_daw_card(QStringLiteral("Ableton Live"), QString::fromUtf8(ui::ABLETON_LIVE_LOGO),
                        QStringLiteral("ableton_live")),
        1);
    // The DAW row and the summary row both have stretch 5 and share spare height equally. The
    // warning card between them has stretch 0.
    layout->addLayout(daws, 5);

    layout->addWidget(_build_warning_card());

    auto* summary = new QHBoxLayout;
    summary->setSpacing(14);
    summary->addWidget(_build_autosave_card(), 1);
    summary->addWidget(_build_backup_card(), 1);
    summary->addWidget(_build_storage_card(), 1);
    layout->addLayout(summary, 5);
    return page;
}

QFrame* MainWindow::_build_daw_card(const QString& display_name, const QString& logo,
                                    const QString& key) {
    const CurrentPalette& p = current_palette();
    // The card starts with the same "idle" value update_status gives a Neutral status, so style
    // rules that select on the property apply before any status arrives.
    QFrame* card = _card(QStringLiteral("dawCard"));
    card->setProperty("state", QStringLiteral("idle"));
    card->setMinimumHeight(178);
    auto* outer = new QVBoxLayout(card);
    outer->setContentsMargins(19, 18, 19, 17);
    outer->setSpacing(12);
    _tighten(outer, QMargins(16, 12, 16, 12), 8);
    _tighten(card, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    row->addWidget(_pixmap_label(logo, 78, display_name.left(2)), 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(_styled_label(display_name, QStringLiteral("font-size:15pt;font-weight:800;")));
    top->addStretch(1);
    // A status the pill has no short token for can be long; the pill then
    // shortens it at the end, the status line below shows it whole.
    auto* status = new ElidingLabel(QStringLiteral("CHƯA MỞ"), 1, Qt::ElideRight);
    status->setAlignment(Qt::AlignCenter);
    status->setMinimumWidth(100);
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    status->setStyleSheet(
        QStringLiteral("background:%1;border:1px solid %2;color:%3;border-radius:12px;"
                       "padding:4px 10px;font-size:8pt;font-weight:800;")
            .arg(p.CARD_ALT, p.BORDER, p.MUTED));
    top->addWidget(status);
    column->addLayout(top);

    // When it was saved and when it saves next, what a producer checks
    // before trusting the tool with an evening's work, sit at the right end
    // of two lines the card has anyway: a laptop screen has no height to
    // spare for another.
    auto timing_label = [&](const QString& name) {
        // The timing labels start empty and are filled by _refresh_daw_timing. Their accessible
        // name replaces %1 with the DAW's display name.
        auto* label = new ElidingLabel(QString(), 1, Qt::ElideRight);
        label->setObjectName(QStringLiteral("dawTiming"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setStyleSheet(QStringLiteral("font-size:8pt;color:%1;").arg(p.MUTED));
        label->setAccessibleName(name.arg(display_name));
        return label;
    };
    // The whole status text goes here; update_status overwrites it. The start text is one that
    // daw_is_open treats as not open.
    auto* detail = _styled_label(QStringLiteral("Chưa phát hiện"),
                                 QStringLiteral("color:%1;font-size:9.5pt;").arg(p.MUTED));
    ElidingLabel* next_save = timing_label(QStringLiteral("Lần lưu tới của %1"));
    auto* detail_row = new QHBoxLayout;
    detail_row->setSpacing(10);
    detail_row->addWidget(detail);
    // With stretch 1, the next-save label takes the rest of the row and is the one shortened when
    // space runs out. The last-save label does the same beside the PROJECT caption.
    detail_row->addWidget(next_save, 1);
    column->addLayout(detail_row);
    column->addSpacing(7);
    ElidingLabel* last_save = timing_label(QStringLiteral("Lần lưu gần nhất của %1"));
    auto* caption_row = new QHBoxLayout;
    caption_row->setSpacing(10);
    caption_row->addWidget(
        _styled_label(QStringLiteral("PROJECT"),
                      QStringLiteral("font-size:7.8pt;color:%1;font-weight:700;").arg(p.MUTED)));
    caption_row->addWidget(last_save, 1);
    column->addLayout(caption_row);
    // A project file name often has no spaces; it is shortened in the
    // middle rather than widening the card or being cut.
    auto* path = new ElidingLabel(QStringLiteral("Mở DAW để bắt đầu"), 2, Qt::ElideRight);
    path->setStyleSheet(QStringLiteral("font-size:9.1pt;color:%1;").arg(p.TEXT));
    column->addWidget(path);
    column->addStretch(1);
    row->addLayout(column, 1);
    outer->addLayout(row, 1);

    // The buttons use the card's full width, under the logo as well, so the
    // three fit on one line on a laptop screen; on a narrower card they
    // wrap instead of cutting their texts.
    auto* pause = new QPushButton(QStringLiteral("Tạm dừng"));
    // All three buttons start disabled; update_status enables each one according to the status and
    // whether a project file was recognised.
    pause->setEnabled(false);
    auto* complete = new QPushButton(QStringLiteral("Đánh dấu hoàn thành"));
    complete->setEnabled(false);
    complete->setToolTip(QStringLiteral(
        "Đánh dấu project đã hoàn thành, tạo bản FINAL và dọn phiên bản cũ sau khi bạn xác nhận"));
    auto* open = new QPushButton(QStringLiteral("Mở thư mục"));
    open->setEnabled(false);
    open->setMinimumWidth(118);
    auto* buttons = new ButtonRow;
    buttons->add_button(pause);
    buttons->add_button(complete);
    buttons->add_button(open, true);
    outer->addWidget(buttons);

    pause->setAccessibleName(
        QStringLiteral("Tạm dừng hoặc tiếp tục tự động lưu %1").arg(display_name));
    complete->setAccessibleName(
        QStringLiteral("Đánh dấu project %1 đã hoàn thành").arg(display_name));
    open->setAccessibleName(QStringLiteral("Mở thư mục project %1").arg(display_name));
    status->setAccessibleName(QStringLiteral("Trạng thái %1").arg(display_name));
    path->setAccessibleName(QStringLiteral("Project đang mở trong %1").arg(display_name));
    // Fixes the keyboard focus order of the three buttons, whatever line ButtonRow places them on.
    setTabOrder(pause, complete);
    setTabOrder(complete, open);

    // Each lambda captures the key by value, so a card's buttons act on its own DAW. With the
    // window as context, the connections end when the window is destroyed.
    connect(open, &QPushButton::clicked, this, [this, key] { _open_daw_folder(key); });
    connect(pause, &QPushButton::clicked, this, [this, key] { _toggle_daw_pause(key); });
    connect(complete, &QPushButton::clicked, this,
            [this, key] { emit complete_project_requested(key); });

    // Any key other than FL_KEY fills the Ableton members.
    if (key == FL_KEY) {
        fl_card = card;
        fl_status = status;
        fl_detail = detail;
        fl_path = path;
        fl_open_button = open;
        fl_pause_button = pause;
        fl_complete_button = complete;
        fl_last_save = last_save;
        fl_next_save = next_save;
    } else {
        ableton_card = card;
        ableton_status = status;
        ableton_detail = detail;
        ableton_path = path;
        ableton_open_button = open;
        ableton_pause_button = pause;
        ableton_complete_button = complete;
        ableton_last_save = last_save;
        ableton_next_save = next_save;
    }
    return card;
}

// The card sits between the DAW row and the summary row. Only update_status shows or hides it, and
// its title and detail are replaced when it is shown.
QFrame* MainWindow::_build_warning_card() {
    const CurrentPalette& p = current_palette();
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("warningCard"));
    card->setMinimumHeight(92);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 13, 20, 13);
    row->setSpacing(15);
    _tighten(row, QMargins(20, 8, 20, 8), 15);
    _tighten(card, 0);
    row->addWidget(_pixmap_label(QString::fromUtf8(ui::CARD_DISK), 52, QStringLiteral("!")));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    warning_title =
        _styled_label(QStringLiteral("Project hiện tại chưa được lưu"),
                      QStringLiteral("color:%1;font-weight:800;font-size:12pt;").arg(p.ACCENT));
    warning_detail = _styled_label(
        QStringLiteral("Hãy lưu project để bật tự động lưu và sao lưu. Nếu bỏ qua, mọi thay đổi "
                       "có thể bị mất khi có sự cố."),
        QStringLiteral("color:%1;font-size:9.2pt;").arg(p.TEXT));
    warning_detail->setWordWrap(true);
    texts->addWidget(warning_title);
    texts->addWidget(warning_detail);
    row->addLayout(texts, 1);

    warning_button = new QPushButton(QStringLiteral("Lưu project"));
    warning_button->setObjectName(QStringLiteral("primaryButton"));
    warning_button->setMinimumWidth(150);
    // The button does not save by itself; it emits voro_now_requested and leaves the work to
    // whatever is connected to that signal.
    connect(warning_button, &QPushButton::clicked, this, [this] { emit voro_now_requested(); });
    row->addWidget(warning_button);

    // Hidden until some DAW reports a status that calls_for_warning accepts.
    card->hide();
    warning_card = card;
    return card;
}

namespace {

// The frame shared by the three summary cards, and their title row.
QVBoxLayout* summary_layout(QFrame* card, int spacing) {
    // A shared minimum height keeps the three summary cards level in their row.
    card->setMinimumHeight(218);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 17, 18, 16);
    layout->setSpacing(spacing);
    return layout;
}

// The title is drawn the same way on all three cards: 10.7 pt, weight 800, accent.
QHBoxLayout* summary_title_row(QVBoxLayout* layout, QLabel* image, QLabel* title) {
    // Returns the row so a caller can add widgets to its right, after the stretch, as the
    // auto-save card does with its indicator.
    title->setStyleSheet(
        QStringLiteral("font-size:10.7pt;font-weight:800;color:%1;").arg(current_palette().ACCENT));
    auto* row = new QHBoxLayout;
    row->addWidget(image);
    row->addWidget(title);
    row->addStretch(1);
    layout->addLayout(row);
    return row;
}

}  // namespace

QFrame* MainWindow::_build_autosave_card() {
    const CurrentPalette& p = current_palette();
    QFrame* card = _card();
    // The summary cards differ in layout spacing: 10 here, 9 on the backup and storage cards.
    QVBoxLayout* layout = summary_layout(card, 10);
    _tighten(layout, QMargins(16, 12, 16, 12), 6);
    _tighten(card, 0);
    QLabel* title = _title_label(QStringLiteral("TỰ ĐỘNG LƯU"));
    QHBoxLayout* title_row = summary_title_row(
        layout, _pixmap_label(QString::fromUtf8(ui::NAV_AUTOSAVE), 26, QStringLiteral("◷")), title);
    autosave_indicator = _styled_label(QStringLiteral("BẬT"), QString());
    title_row->addWidget(autosave_indicator);
    // The indicator is built with "BẬT" and no style, then replaced right away from the current
    // DAW statuses, so a rebuilt card shows the real state.
    _refresh_autosave_indicator();

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(11);
    const QString caption = QStringLiteral("color:%1;").arg(p.MUTED);
    grid->addWidget(_styled_label(QStringLiteral("Chu kỳ"), caption), 0, 0);
    // "3 phút" is only a start value; _sync_dashboard_controls writes the configured interval.
    dashboard_interval = _styled_label(QStringLiteral("3 phút"),
                                       QStringLiteral("font-size:11.5pt;font-weight:800;"));
    grid->addWidget(dashboard_interval, 0, 1);
    grid->addWidget(_styled_label(QStringLiteral("Lần lưu gần nhất"), caption), 1, 0);
    last_voro_label = _styled_label(QStringLiteral("Chưa có lần lưu nào"), caption);
    last_voro_label->setWordWrap(true);
    grid->addWidget(last_voro_label, 1, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addStretch(1);

    dashboard_voro_button = new QPushButton(QStringLiteral("Cài đặt tự động lưu"));
    // Switches the window to its page number 1.
    connect(dashboard_voro_button, &QPushButton::clicked, this, [this] { _show_page(1); });
    layout->addWidget(dashboard_voro_button);
    return card;
}

QFrame* MainWindow::_build_backup_card() {
    const CurrentPalette& p = current_palette();
    QFrame* card = _card();
    QVBoxLayout* layout = summary_layout(card, 9);
    _tighten(layout, QMargins(16, 12, 16, 12), 6);
    _tighten(card, 0);
    QLabel* title = _title_label(QStringLiteral("SAO LƯU PROJECT"));
    summary_title_row(layout,
                      _pixmap_label(QString::fromUtf8(ui::CARD_DATABASE), 26, QStringLiteral("▣")),
                      title);
    // _show_storage_figures writes the copy count here, and _refresh_storage resets it to "0" when
    // no folder is configured.
    backup_count_label =
        _styled_label(QStringLiteral("0"),
                      QStringLiteral("font-size:25pt;font-weight:900;color:%1;").arg(p.ACCENT));
    layout->addWidget(backup_count_label);
    layout->addWidget(_styled_label(QStringLiteral("Tổng số phiên bản"),
                                    QStringLiteral("color:%1;").arg(p.MUTED)));
    // A start value; _sync_dashboard_controls writes config.keep_versions here.
    dashboard_keep =
        _styled_label(QStringLiteral("30 bản/project"), QStringLiteral("font-weight:800;"));
    layout->addWidget(dashboard_keep);
    layout->addStretch(1);
    dashboard_backup_open_button = new QPushButton(QStringLiteral("Xem lịch sử sao lưu"));
    connect(dashboard_backup_open_button, &QPushButton::clicked, this,
            [this] { open_backup_folder(); });
    layout->addWidget(dashboard_backup_open_button);
    return card;
}

QFrame* MainWindow::_build_storage_card() {
    const CurrentPalette& p = current_palette();
    QFrame* card = _card();
    QVBoxLayout* layout = summary_layout(card, 9);
    _tighten(layout, QMargins(16, 12, 16, 12), 6);
    _tighten(card, 0);
    QLabel* title = _title_label(QStringLiteral("NƠI LƯU PROJECT"));
    summary_title_row(
        layout, _pixmap_label(QString::fromUtf8(ui::CARD_FOLDER), 26, QStringLiteral("□")), title);
    // Shortened in the middle when a folder name has no spaces; hovering
    // shows the whole path.
    storage_path_label = new ElidingLabel(QStringLiteral("Chưa chọn thư mục"), 2);
    storage_path_label->setStyleSheet(QStringLiteral("color:%1;font-weight:700;").arg(p.ACCENT));
    layout->addWidget(storage_path_label);
    // Percent scale. _show_storage_figures sets the bar from storage_bar_percent, and resets it to
    // 0 when no folder is set or the folder cannot be read.
    storage_progress = new QProgressBar;
    storage_progress->setRange(0, 100);
    storage_progress->setTextVisible(false);
    storage_progress->setValue(0);
    layout->addWidget(storage_progress);
    storage_free_label = _styled_label(QStringLiteral("Hãy chọn một thư mục lưu"),
                                       QStringLiteral("color:%1;").arg(p.MUTED));
    storage_free_label->setWordWrap(true);
    layout->addWidget(storage_free_label);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    storage_open_button = new QPushButton(QStringLiteral("Mở thư mục"));
    storage_browse_button = new QPushButton(QStringLiteral("Đổi thư mục"));
    // Two buttons side by side in a third of the window: a little less
    // padding keeps this card as narrow as its neighbours on a laptop.
    for (QPushButton* b : {storage_open_button, storage_browse_button})
        b->setStyleSheet(QStringLiteral("padding:8px 10px;"));
    connect(storage_open_button, &QPushButton::clicked, this, [this] { open_folder(); });
    // The card shows the folder in force; a new choice waits for "Lưu
    // thiết lập" on the settings page, which is where it is shown.
    connect(storage_browse_button, &QPushButton::clicked, this, [this] {
        // Only a changed choice opens page 4, so cancelling the folder dialog leaves the dashboard
        // in place. config.autosave_root is not touched here, so the card keeps showing the folder
        // in force.
        const QString before = root_edit->text();
        choose_folder();
        if (root_edit->text() != before) _show_page(4);
    });
    buttons->addWidget(storage_open_button);
    buttons->addWidget(storage_browse_button);
    layout->addLayout(buttons);
    return card;
}

// ------------------------------------------------------------ status

QString MainWindow::_pill_style(const QString& status) const {
    // Only a theme mode of exactly "light" selects the light colours; any other mode gets the dark
    // ones. The Danger and Neutral colours equal tone_colours' Attention and Waiting, while
    // Protected uses its own greens.
    const bool light = _theme_mode == QStringLiteral("light");
    const CurrentPalette& p = current_palette();
    QString text, border, background;
    switch (status_class(status)) {
        case StatusClass::Protected:
            text = p.GREEN;
            border = light ? QStringLiteral("#75bd8d") : QStringLiteral("#2e9a55");
            background = light ? QStringLiteral("#e8f7ed") : QStringLiteral("#123b22");
            break;
        case StatusClass::Danger:
            text = p.RED;
            border = light ? QStringLiteral("#d8909b") : QStringLiteral("#843747");
            background = light ? QStringLiteral("#fdecef") : QStringLiteral("#351a22");
            break;
        case StatusClass::Neutral:
            text = p.AMBER;
            border = light ? QStringLiteral("#d6b76f") : QStringLiteral("#725525");
            background = light ? QStringLiteral("#fff6df") : QStringLiteral("#342914");
            break;
    }
    return QStringLiteral(
               "background:%1;border:1px solid %2;color:%3;border-radius:12px;"
               "padding:4px 10px;font-size:8pt;font-weight:800;")
        .arg(background, border, text);
}

void MainWindow::update_status(const QString& key, const QString& status, const QString& detail) {
    // Order matters here. The status is stored first, then the labels, buttons, card state and
    // warning card are set, and last the timing lines and the badge are refreshed, both of which
    // read the stored statuses.
    const DawCardParts card = _card_parts(key);
    // A rebuild replays each DAW's last status; only a new "Đã bảo vệ" is a
    // new save (every save announces "Đang lưu" or "Đang kiểm tra" first).
    const bool new_save =
        status == QStringLiteral("Đã bảo vệ") && _daw_status.get(key).value_or(QString()) != status;
    // Must follow the comparison above, which reads the previous status. Repeated "Đã bảo vệ"
    // reports leave the recorded save time as it was.
    _daw_status.set(key, status);
    if (new_save) _last_saved_wall[key] = _clock.wall();

    // The pill gets the short token and the detail line the whole status, so a long unknown status
    // is readable in full somewhere.
    card.status->setText(pill_token(status));
    card.detail->setText(status);

    std::optional<std::filesystem::path> recognised;
    if (detail.isEmpty()) {
        card.path->setText(QStringLiteral("Mở DAW để bắt đầu"));
        card.path->setToolTip(QString());
    } else {
        // Only the first separator splits. For "C:/a/b.als · x · y", the path part is "C:/a/b.als"
        // and the message is "x · y".
        const qsizetype cut = detail.indexOf(DETAIL_SEPARATOR);
        const bool has_separator = cut >= 0;
        // Trims before stripping quotes. For example, ' "C:/a.flp" ' becomes C:/a.flp.
        const QString path_part =
            strip_quotes((has_separator ? detail.left(cut) : detail).trimmed());
        const QString message =
            has_separator ? detail.mid(cut + DETAIL_SEPARATOR.size()) : QString();
        // A path counts only with an .als or .flp suffix, an absolute form and an existing file.
        // exists() with an error_code does not throw; on an error it reports false, so the path is
        // not recognised.
        if (!path_part.isEmpty() && is_project_extension(path_part)) {
            const std::filesystem::path candidate = to_path(path_part);
            std::error_code ec;
            if (candidate.is_absolute() && std::filesystem::exists(candidate, ec))
                recognised = candidate;
        }
        // A recognised file shows by name, plus the message if there is one, with the full path as
        // tooltip. Otherwise the detail is shown unchanged and the tooltip is cleared.
        if (recognised) {
            QString shown = to_qstring(recognised->filename());
            if (has_separator && !message.isEmpty()) shown += DETAIL_SEPARATOR + message;
            card.path->setText(shown);
            card.path->setToolTip(to_qstring(*recognised));
        } else {
            card.path->setText(detail);
            card.path->setToolTip(QString());
        }
    }
    // Stored even when empty, which clears the path of an earlier status. _open_daw_folder and the
    // open button then agree that no folder is known.
    _daw_paths.set(key, recognised);
    card.open_button->setEnabled(recognised.has_value());

    const bool closed = status == QStringLiteral("Đã đóng");
    // Pause stays usable for every status except the two that mean the DAW is not running.
    card.pause_button->setEnabled(!closed && status != QStringLiteral("Chưa phát hiện"));
    // Marking a project finished needs a recognised file. It is also off during an error, during a
    // save, once the DAW has closed, and once the project is already finished.
    card.complete_button->setEnabled(recognised.has_value() && status != QStringLiteral("Lỗi") &&
                                     status != QStringLiteral("Đang lưu") && !closed &&
                                     status != QStringLiteral("Đã hoàn thành"));

    card.status->setStyleSheet(_pill_style(status));
    switch (status_class(status)) {
        case StatusClass::Protected:
            card.card->setProperty("state", QStringLiteral("active"));
            break;
        case StatusClass::Danger:
            card.card->setProperty("state", QStringLiteral("danger"));
            break;
        case StatusClass::Neutral:
            card.card->setProperty("state", QStringLiteral("idle"));
            break;
    }
    // The window style sheet selects on the property; make it look again.
    card.card->style()->unpolish(card.card);
    card.card->style()->polish(card.card);
    card.card->update();

    // The card shows this DAW's detail text. The title depends on whether the status is "Chờ lựa
    // chọn".
    if (calls_for_warning(status)) {
        warning_title->setText(status == QStringLiteral("Chờ lựa chọn")
                                   ? QStringLiteral("Project hiện tại chưa được lưu")
                                   : QStringLiteral("Project hiện tại chưa được bảo vệ"));
        warning_detail->setText(detail);
        warning_card->show();
    } else {
        // This DAW's status is already stored and does not call for the warning, so the loop finds
        // only the other DAW. If that one still needs the warning, the card stays up with the
        // title and detail last written to it.
        bool other_needs_it = false;
        for (const auto& [other_key, other_status] : _daw_status)
            if (calls_for_warning(other_status)) other_needs_it = true;
        if (!other_needs_it) warning_card->hide();
    }

    // Closing drops the local pause flag and resets the button text, so a DAW opened again starts
    // unpaused on this card.
    if (closed) {
        _daw_paused.set(key, false);
        card.pause_button->setText(QStringLiteral("Tạm dừng"));
    }
    // Runs for every "Đã bảo vệ", not only a new save. The storage refresh is not forced, so its
    // five-second limit still applies.
    if (status == QStringLiteral("Đã bảo vệ")) {
        last_voro_label->setText(
            _clock.local_now().toString(QStringLiteral("HH:mm:ss - dd/MM/yyyy")));
        _refresh_storage(false);
    }
    _refresh_daw_timing();
    _refresh_protection_badge();
}

// Precedence is Danger, then Protected, then finished, then waiting. For example, FL "Lỗi" with
// Ableton "Đang lưu" gives Attention. With both DAWs "Đã đóng", open stays false and the detail
// reads "Chưa mở DAW".
ProtectionSummary MainWindow::protection_summary() const {
    // Green must never hide a DAW that fails: one that needs the user
    // outweighs the other one saving. A save that found nothing to write
    // worked too. "Tạm dừng" is not protecting: it waits.
    bool protecting = false, danger = false, finished = false, open = false, all_paused = true;
    for (const auto& [key, status] : _daw_status) {
        const StatusClass cls = status_class(status);
        if (cls == StatusClass::Protected) protecting = true;
        if (cls == StatusClass::Danger) danger = true;
        if (status == QStringLiteral("Đã hoàn thành")) finished = true;
        if (daw_is_open(status)) {
            open = true;
            // all_paused starts true and is read only when some DAW is open. One open DAW that is
            // not paused makes the waiting detail about the DAW or project rather than about the
            // pause.
            if (!_daw_is_paused(key)) all_paused = false;
        }
    }
    ProtectionSummary summary;
    if (danger) {
        summary.level = ProtectionLevel::Attention;
        summary.title = QStringLiteral("CẦN CHÚ Ý");
        summary.detail = QStringLiteral("Kiểm tra trạng thái project");
    } else if (protecting) {
        summary.level = ProtectionLevel::Protecting;
        summary.title = QStringLiteral("ĐANG BẢO VỆ");
        summary.detail = QStringLiteral("Tool đang hoạt động");
    } else if (finished) {
        summary.level = ProtectionLevel::Finished;
        summary.title = QStringLiteral("ĐÃ HOÀN THÀNH");
        summary.detail = QStringLiteral("Đã tạo bản FINAL");
    } else {
        // A DAW that runs is never "not open": say what it waits for.
        summary.level = ProtectionLevel::Waiting;
        summary.title = QStringLiteral("ĐANG CHỜ");
        summary.detail = !open        ? QStringLiteral("Chưa mở DAW")
                         : all_paused ? QStringLiteral("Tự động lưu đang tạm dừng")
                                      : QStringLiteral("Đang chờ DAW hoặc project");
    }
    // Keeps the newest save time across DAWs; on a tie, the one met first keeps it.
    for (const auto& [key, wall] : _last_saved_wall) {
        if (summary.last_saved && *summary.last_saved >= wall) continue;
        summary.last_saved = wall;
        summary.last_saved_daw =
            key == FL_KEY ? QStringLiteral("FL Studio") : QStringLiteral("Ableton Live");
    }
    return summary;
}

// The header labels may be absent, so only their update is skipped. The auto-save indicator and
// the protection_changed signal run either way.
void MainWindow::_refresh_protection_badge() {
    if (protection_title && protection_detail) {
        const CurrentPalette& p = current_palette();
        const ProtectionSummary summary = protection_summary();
        // The defaults are the Waiting look, so the Waiting case needs no change.
        QString color = p.AMBER;
        Tone tone = Tone::Waiting;
        BadgeMark::Symbol symbol = BadgeMark::Symbol::Clock;
        switch (summary.level) {
            case ProtectionLevel::Attention:
                color = p.RED;
                tone = Tone::Attention;
                symbol = BadgeMark::Symbol::Exclamation;
                break;
            case ProtectionLevel::Protecting:
                color = p.GREEN;
                tone = Tone::Protecting;
                symbol = BadgeMark::Symbol::Tick;
                break;
            case ProtectionLevel::Finished:
                color = p.ACCENT;
                tone = Tone::Finished;
                symbol = BadgeMark::Symbol::Flag;
                break;
            case ProtectionLevel::Waiting:
                break;
        }
        protection_title->setText(summary.title);
        protection_title->setStyleSheet(
            QStringLiteral("font-weight:900;font-size:10.5pt;color:%1;").arg(color));
        protection_detail->setText(summary.detail);
        if (protection_mark) {
            const ToneColours c = tone_colours(tone, _theme_mode == QStringLiteral("light"), p);
            protection_mark->set_look({symbol, QColor(c.fill), QColor(c.border), QColor(c.ink)});
            protection_mark->setAccessibleName(summary.title);
        }
    }
    _refresh_autosave_indicator();
    emit protection_changed();
}

// Paused when either source says so. For example, after a click on pause, _daw_paused is true
// while the status may still read "Đang bảo vệ".
bool MainWindow::_daw_is_paused(const QString& key) const {
    // The pause button counts at once: the engine's "Tạm dừng" may still be
    // on its way.
    const QString* status = _daw_status.find(key);
    return (status && *status == QStringLiteral("Tạm dừng")) ||
           _daw_paused.get(key).value_or(false);
}

void MainWindow::_refresh_autosave_indicator() {
    if (!autosave_indicator) return;
    // "BẬT" claims that saves run. When every DAW that runs is paused or
    // holds a finished project, none will: say so. With no DAW running
    // auto-save is on and waits for one.
    bool saving = false, open = false, paused = false;
    for (const auto& [key, status] : _daw_status) {
        if (!daw_is_open(status)) continue;
        open = true;
        if (_daw_is_paused(key))
            paused = true;
        else if (status != QStringLiteral("Đã hoàn thành"))
            saving = true;
    }
    const bool light = _theme_mode == QStringLiteral("light");
    QString text = QStringLiteral("BẬT");
    // The "on" colours are a touch brighter than the badge's tick in dark mode.
    ToneColours c = light ? ToneColours{"#dff6e6", "#7fc994", "#146c34"}
                          : ToneColours{"#174e2b", "#2c8249", "#86eca1"};
    if (open && !saving) {
        text = paused ? QStringLiteral("TẠM DỪNG") : QStringLiteral("ĐÃ XONG");
        c = tone_colours(paused ? Tone::Waiting : Tone::Finished, light, current_palette());
    }
    autosave_indicator->setText(text);
    autosave_indicator->setStyleSheet(
        QStringLiteral("background:%1;color:%2;border:1px solid %3;border-radius:10px;"
                       "padding:3px 9px;font-size:8pt;font-weight:800;")
            .arg(c.fill, c.ink, c.border));
}

// ------------------------------------------------------------ mirrors, storage

void MainWindow::_sync_dashboard_controls() {
    // The values in force, as the engine reads them from the record: a
    // choice on a settings page counts once it is applied.
    if (dashboard_interval)
        dashboard_interval->setText(
            QStringLiteral("%1 phút").arg(std::max<std::int64_t>(1, config.interval_minutes)));
    if (dashboard_keep)
        dashboard_keep->setText(QStringLiteral("%1 bản/project").arg(config.keep_versions));
    _refresh_daw_timing();
}

void MainWindow::_sync_storage_path(const QString& text) {
    if (!storage_path_label) return;
    const QString trimmed = text.trimmed();
    // An empty or blank folder text shows the "no folder" caption. Surrounding spaces are ignored,
    // so the same folder typed with a trailing space does not force a reading.
    const QString shown = trimmed.isEmpty() ? QStringLiteral("Chưa chọn thư mục") : trimmed;
    // Another folder's figures must not wait out the five seconds.
    const bool moved = storage_path_label->text() != shown;
    storage_path_label->setText(shown);
    _refresh_storage(moved);
}

bool MainWindow::_storage_card_on_screen() const {
    // False until the watcher exists, which makes _refresh_storage treat the card as hidden.
    return _storage_watcher && _storage_watcher->on_screen();
}

void MainWindow::_watch_storage_card() {
    // A watcher is made again only when the free-space label has changed, as after a rebuild; the
    // old one is deleted first.
    if (_storage_watcher && _storage_watcher->label() == storage_free_label) return;
    delete _storage_watcher;
    _storage_watcher = new ui::StorageCardWatcher(
        storage_free_label,
        [this](bool on_screen) {
            // Periodic readings only while someone can see them.
            if (!_storage_timer) return;
            if (on_screen) {
                _storage_timer->start();
            } else {
                _storage_timer->stop();
            }
        },
        // A card that missed changes while hidden is read again at once;
        // otherwise the usual five seconds apply.
        [this] { _refresh_storage(_storage_stale); }, this);
}

// Reads at most once per five seconds on the monotonic clock unless forced. For example, with the
// last reading at 100.0 and now 103.2, an unforced call returns. When the card is hidden, that
// skip marks the figures stale so the card's return forces a reading.
void MainWindow::_refresh_storage(bool force) {
    if (!storage_free_label || !root_edit) return;
    _watch_storage_card();
    const bool on_screen = _storage_card_on_screen();
    // No timer walks the store for a hidden card; the card's return brings
    // the next reading.
    if (!on_screen && _storage_timer) _storage_timer->stop();
    const double now = _clock.monotonic();
    if (!force && now - _last_storage_refresh < 5.0) {
        if (!on_screen) _storage_stale = true;
        return;
    }

    // The folder in force: a folder picked but not applied holds no copies.
    const QString root_text = config.autosave_root.trimmed();
    if (root_text.isEmpty()) {
        _last_storage_refresh = now;
        _storage_stale = false;
        _storage_figures.reset();
        if (_storage_scanner) _storage_scanner->cancel();
        storage_free_label->setText(QStringLiteral("Hãy chọn một thư mục lưu"));
        backup_count_label->setText(QStringLiteral("0"));
        storage_progress->setValue(0);
        return;
    }
    // A rebuilt card starts with the texts of "no folder chosen": what is
    // known of this folder shows at once.
    if (_storage_drawn_label != storage_free_label && _storage_figures &&
        _storage_figures->root_text == root_text)
        _show_storage_figures(*_storage_figures);
    // A folder without a store needs no walk.
    if (const auto figures = ui::storage_figures_without_walk(root_text)) {
        _last_storage_refresh = now;
        _storage_stale = false;
        if (_storage_scanner) _storage_scanner->cancel();
        _show_storage_figures(*figures);
        return;
    }
    // A hidden card gets no walk; it is marked stale, so the watcher's callback forces a reading
    // once it is seen.
    if (!on_screen) {
        _storage_stale = true;
        return;
    }
    _last_storage_refresh = now;
    _storage_stale = false;
    // The scanner is made once, owned by the window. Its results are drawn only if they belong to
    // the folder still in force.
    if (!_storage_scanner) {
        _storage_scanner = new ui::StorageScanner(this);
        connect(_storage_scanner, &ui::StorageScanner::figures_ready, this,
                [this](const ui::StorageFigures& figures) {
                    // The folder field may have moved on while the store was
                    // read; its own reading is on the way then.
                    if (!storage_free_label || config.autosave_root.trimmed() != figures.root_text)
                        return;
                    _show_storage_figures(figures);
                });
    }
    // A new request for each reading; results arrive later through figures_ready.
    _storage_scanner->request(root_text);
}

// Caches the figures and records which label drew them, so _refresh_storage can tell a rebuilt
// card apart.
void MainWindow::_show_storage_figures(const ui::StorageFigures& figures) {
    _storage_figures = figures;
    _storage_drawn_label = storage_free_label;
    if (!figures.readable) {
        storage_free_label->setText(QStringLiteral("Chưa thể đọc dung lượng thư mục"));
        storage_progress->setValue(0);
        return;  // the count keeps its last value
    }
    // Example: usage of 2147483648 bytes shows as 2.00, and 53687091200 free bytes show as 50.0. A
    // max_backup_gb of 0 or less shows, and scales the bar, as 1 GB.
    const double free_gb = static_cast<double>(figures.free_bytes) / GIB;
    const double used_gb = static_cast<double>(figures.usage.bytes) / GIB;
    const std::int64_t limit = std::max<std::int64_t>(1, config.max_backup_gb);
    storage_free_label->setText(QStringLiteral("Backup %1 / %2 GB · Ổ còn trống %3 GB")
                                    .arg(used_gb, 0, 'f', 2)
                                    .arg(limit)
                                    .arg(free_gb, 0, 'f', 1));
    storage_progress->setValue(storage_bar_percent(used_gb, limit));
    backup_count_label->setText(QString::number(figures.usage.copies));
}

// ------------------------------------------------------------ log

void MainWindow::append_log(const QString& message) {
    if (!log) return;
    // Through a cursor, as plain text: an event line that happens to look
    // like markup must show as written.
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    // A new block only after existing text, so the log never starts with an empty line. The view
    // is scrolled to the end after each line.
    if (!log->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(message);
    if (QScrollBar* bar = log->verticalScrollBar()) bar->setValue(bar->maximum());
}

// ------------------------------------------------------------ card buttons

void MainWindow::_toggle_daw_pause(const QString& key) {
    // A key with no stored flag counts as not paused, so the first click pauses. The badge and the
    // indicator use _daw_is_paused and so change before the engine replies.
    const bool paused = !_daw_paused.get(key).value_or(false);
    _daw_paused.set(key, paused);
    _card_parts(key).pause_button->setText(paused ? QStringLiteral("Tiếp tục")
                                                  : QStringLiteral("Tạm dừng"));
    emit daw_pause_requested(key, paused);
    _refresh_daw_timing();
    _refresh_protection_badge();
}

void MainWindow::_open_daw_folder(const QString& key) {
    std::optional<std::filesystem::path> path;
    if (const auto* stored = _daw_paths.find(key)) path = *stored;
    std::error_code ec;
    // The path is checked again at click time, since the file may have moved since the status
    // arrived.
    if (!path || !path->is_absolute() || !std::filesystem::exists(*path, ec)) {
        _information(QStringLiteral("Chưa xác định được thư mục project"),
                     QStringLiteral("Tool chưa xác định được đường dẫn đầy đủ của project hiện "
                                    "tại. Hãy lưu project một lần hoặc thêm thư mục project trong "
                                    "phần Cài đặt."));
        return;
    }
    const std::filesystem::path folder =
        std::filesystem::is_directory(*path, ec) ? *path : path->parent_path();
    _open_in_explorer(folder);
}

// ------------------------------------------------------------ save times

QString last_save_text(double saved_wall, double now_wall, const QDateTime& saved_local,
                       const QDateTime& now_local) {
    // Negative ages are clamped to 0 and read "vừa xong". Minutes are truncated: 125 s gives 2
    // phút and 3599 s gives 59 phút. From 3600 s on, the clock time shows, with day and month
    // added when the date differs.
    const double ago = std::max(0.0, now_wall - saved_wall);
    if (ago < 60.0) return QStringLiteral("Lưu lần cuối vừa xong");
    if (ago < 3600.0)
        return QStringLiteral("Lưu lần cuối %1 phút trước").arg(static_cast<int>(ago / 60.0));
    if (saved_local.date() == now_local.date())
        return QStringLiteral("Lưu lần cuối lúc %1").arg(saved_local.toString(u"HH:mm"));
    return QStringLiteral("Lưu lần cuối lúc %1").arg(saved_local.toString(u"HH:mm dd/MM"));
}

QString next_save_text(double seconds_left) {
    // Minutes are rounded up: 61 s gives 2 phút and 200 s gives 4. Anything under 60 s, overdue
    // times included, reads as imminent.
    if (seconds_left < 60.0) return QStringLiteral("Lần lưu tới trong giây lát");
    return QStringLiteral("Lần lưu tới sau %1 phút")
        .arg(static_cast<long long>(std::ceil(seconds_left / 60.0)));
}

void MainWindow::set_next_due_source(std::function<std::optional<double>(const QString&)> source) {
    // The source returns a due time on the same monotonic clock as _clock.monotonic(), or nothing
    // when no save is planned.
    _next_due_source = std::move(source);
    _refresh_daw_timing();
}

void MainWindow::set_last_saved(const QString& key, double wall) {
    auto it = _last_saved_wall.find(key);
    // Only a newer time is taken, so a replayed or older report cannot move the last save back.
    if (it != _last_saved_wall.end() && it->second >= wall) return;
    _last_saved_wall[key] = wall;
    _refresh_daw_timing();
    _refresh_protection_badge();
}

QString MainWindow::_daw_last_save_text(const QString& key) const {
    if (const auto it = _last_saved_wall.find(key); it != _last_saved_wall.end()) {
        const double now = _clock.wall();
        const QDateTime now_local = _clock.local_now();
        // The local time of the save, from the clock's own offset: a fake
        // clock's local time need not be the system's.
        const QDateTime saved_local =
            now_local.addMSecs(static_cast<qint64>(std::llround((it->second - now) * 1000.0)));
        return last_save_text(it->second, now, saved_local, now_local);
    }
    // An open DAW with no recorded save says so; otherwise the empty text clears the label.
    if (daw_is_open(_daw_status.get(key).value_or(QString())))
        return QStringLiteral("Chưa có lần lưu nào");
    return QString();
}

QString MainWindow::_daw_next_save_text(const QString& key) const {
    // Only where a save is coming: a DAW that is protected and not paused.
    // "Đang lưu" is that save itself.
    const QString status = _daw_status.get(key).value_or(QString());
    const bool scheduled = status_class(status) == StatusClass::Protected &&
                           status != QStringLiteral("Đang lưu") && !_daw_is_paused(key);
    // No text without a source, and none when the source has no due time for this key.
    if (!scheduled || !_next_due_source) return QString();
    const std::optional<double> due = _next_due_source(key);
    return due ? next_save_text(*due - _clock.monotonic()) : QString();
}

void MainWindow::_refresh_daw_timing() {
    // Created on the first refresh, with a 10-second interval, and started only if the window is
    // already visible. showEvent and hideEvent start and stop it afterwards.
    if (!_timing_timer) {
        // The window's own, like the storage timer: it outlives rebuilds.
        _timing_timer = new QTimer(this);
        _timing_timer->setInterval(10000);
        connect(_timing_timer, &QTimer::timeout, this, [this] { _refresh_daw_timing(); });
        if (isVisible()) _timing_timer->start();
    }
    auto show = [](QLabel* label, const QString& text) {
        // Skips labels not built yet and text that has not changed.
        if (label && label->text() != text) label->setText(text);
    };
    show(fl_last_save, _daw_last_save_text(FL_KEY));
    show(fl_next_save, _daw_next_save_text(FL_KEY));
    show(ableton_last_save, _daw_last_save_text(QStringLiteral("ableton_live")));
    show(ableton_next_save, _daw_next_save_text(QStringLiteral("ableton_live")));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // "3 phút trước" is only read on screen; a hidden window keeps no timer.
    _refresh_daw_timing();
    if (_timing_timer) _timing_timer->start();
}

void MainWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // Stops only the timing timer; the storage timer follows its own watcher.
    if (_timing_timer) _timing_timer->stop();
}

}  // namespace nolu
