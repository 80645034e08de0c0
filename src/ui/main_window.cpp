// The frame of the main window: construction, the building helpers, sidebar,
// header, footer, page switching, size and position, the rebuild for a
// colour mode and hiding on close.

#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "constants.h"
#include "text_util.h"
#include "theme.h"
#include "ui/main_window_widgets.h"
#include "ui/user_prompts.h"
#include "ui/window_frame.h"

namespace nolu {

namespace {

const QString FL_KEY = QStringLiteral("fl_studio");
const QString ABLETON_KEY = QStringLiteral("ableton_live");

struct NavEntry {
    const char* label;
    const char* icon;
};

// Page order of the stack; the button group's ids are these indices.
const NavEntry NAV_ENTRIES[] = {
    {"Tổng quan", "nav/dashboard.png"}, {"Tự động lưu", "nav/autosave.png"},
    {"Sao lưu", "nav/backup.png"},      {"Khôi phục", "nav/restore.png"},
    {"Cài đặt", "nav/settings.png"},    {"Cập nhật", "nav/update.png"},
    {"Nhật ký", "nav/log.png"},
};

}  // namespace

// ------------------------------------------------------------ pure rules

WindowFit fit_window_to(const std::optional<QRect>& available) {
    if (!available) return {QSize(1280, 720), QSize(1120, 650), std::nullopt};
    const int w = available->width();
    const int h = available->height();
    int width = std::min(1480, std::max(1120, static_cast<int>(std::trunc(w * 0.97))));
    int height = std::min(860, std::max(650, static_cast<int>(std::trunc(h * 0.96))));
    width = std::min(width, w);
    height = std::min(height, h);
    // Floor division, as the work area can in theory be smaller than the
    // minimum (then the offset is clamped to 0 anyway).
    auto floor_div2 = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
    const QPoint pos(available->x() + std::max(0, floor_div2(w - width)),
                     available->y() + std::max(0, floor_div2(h - height)));
    return {QSize(width, height), QSize(std::min(1080, width), std::min(630, height)), pos};
}

int storage_bar_percent(double used_gb, std::int64_t limit_gb) {
    const double limit = static_cast<double>(std::max<std::int64_t>(1, limit_gb));
    const double percent = used_gb / limit * 100.0;
    if (!std::isfinite(percent)) return percent > 0 ? 100 : 0;
    // The default rounding mode rounds halves to the even neighbour.
    const double rounded = std::nearbyint(percent);
    return static_cast<int>(std::clamp(rounded, 0.0, 100.0));
}

QString normalized_root_text(const QString& text, bool windows_flavour) {
    const QChar sep = windows_flavour ? QLatin1Char('\\') : QLatin1Char('/');
    QString s = text;
    if (windows_flavour) s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    auto is_sep = [&](QChar c) { return c == sep; };

    QString prefix;
    int i = 0;
    if (windows_flavour && s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
        // \\server\share: the doubled separator is the UNC prefix, not a run.
        prefix = QStringLiteral("\\\\");
        while (i < s.size() && is_sep(s[i])) ++i;
    }
    QString body;
    body.reserve(s.size());
    for (; i < s.size(); ++i) {
        if (is_sep(s[i]) && !body.isEmpty() && is_sep(body.back())) continue;
        body.append(s[i]);
    }
    // Trailing separators go, unless what remains is a root of its own.
    while (body.size() > 1 && is_sep(body.back())) {
        const bool drive_root = windows_flavour && body.size() == 3 && body[1] == QLatin1Char(':');
        if (drive_root) break;
        body.chop(1);
    }
    return prefix + body;
}

// ------------------------------------------------------------ construction

MainWindow::MainWindow(AppConfig& config_, const QIcon& icon_,
                       const std::filesystem::path& logo_path_, Clock& clock, QWidget* parent)
    : QMainWindow(parent),
      config(config_),
      icon(icon_),
      logo_path(logo_path_),
      assets_dir(logo_path_.parent_path()),
      _clock(clock) {
    for (const QString& key : {FL_KEY, ABLETON_KEY}) {
        _daw_paused.set(key, false);
        _daw_paths.set(key, std::nullopt);
        _daw_status.set(key, QStringLiteral("Chưa phát hiện"));
    }
    _storage_timer = new QTimer(this);
    _storage_timer->setInterval(10000);
    _storage_timer->setSingleShot(false);

    setWindowTitle(QString::fromUtf8(APP_NAME));
    setWindowIcon(icon);
    setObjectName(QStringLiteral("mainWindow"));

    // Built straight in the colour mode the setting resolves to ("system"
    // asks the platform), so a light system never sees a dark window rebuilt
    // light on its first show.
    _theme_mode = resolve_theme(config.theme);
    _set_palette_globals(_theme_mode);

    _build_ui();
    _load_config();
    _fit_to_screen();
    _refresh_storage(true);
    _refresh_protection_badge();

    // The timer is the window's own, not the widget tree's: it survives
    // rebuilds and keeps the card fresh while the window is hidden.
    connect(_storage_timer, &QTimer::timeout, this, [this] { _refresh_storage(true); });
    _storage_timer->start();
}

MainWindow::~MainWindow() = default;

// ------------------------------------------------------------ helpers

void MainWindow::_shadow(QWidget* widget, qreal blur_radius, qreal y_offset) const {
    auto* effect = new QGraphicsDropShadowEffect(widget);
    // On the light background a dense black shadow reads as grey smudges
    // around the cards; there it is kept faint and tight. On the dark
    // background the dense one only deepens the edge.
    const bool light = _theme_mode == QStringLiteral("light");
    effect->setBlurRadius(light ? std::min<qreal>(blur_radius, 14) : blur_radius);
    effect->setOffset(0, light ? std::min<qreal>(y_offset, 2) : y_offset);
    effect->setColor(QColor(0, 0, 0, light ? 34 : 125));
    widget->setGraphicsEffect(effect);
}

void MainWindow::_prepare_control(QWidget* widget) const {
    widget->setMinimumHeight(38);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString MainWindow::_asset(const QString& relative) const {
    const QString base = to_qstring(assets_dir);
    if (base.isEmpty()) return relative;
    return base + QLatin1Char('/') + relative;
}

QLabel* MainWindow::_pixmap_label(const QString& image, int size, const QString& fallback) const {
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(size, size);
    const QPixmap pixmap(_asset(image));
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        label->setText(fallback);
    }
    return label;
}

QFrame* MainWindow::_card(const QString& object_name) const {
    auto* frame = new QFrame;
    frame->setObjectName(object_name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _shadow(frame, 18, 3);
    return frame;
}

QLabel* MainWindow::_title_label(const QString& text) const {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("cardTitle"));
    return label;
}

QLabel* MainWindow::_styled_label(const QString& text, const QString& style) const {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

QWidget* MainWindow::_page_heading(const QString& title, const QString& subtitle) const {
    const CurrentPalette& p = current_palette();
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("pageHeading"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(_styled_label(title, QStringLiteral("font-size:17pt;font-weight:900;")));
    layout->addWidget(
        _styled_label(subtitle, QStringLiteral("font-size:9.5pt;color:%1;").arg(p.MUTED)));
    return block;
}

void MainWindow::_information(const QString& title, const QString& text) {
    ui::user_prompts().information(this, title, text);
}
void MainWindow::_warning(const QString& title, const QString& text) {
    ui::user_prompts().warning(this, title, text);
}
void MainWindow::_critical(const QString& title, const QString& text) {
    ui::user_prompts().critical(this, title, text);
}

MainWindow::DawCardParts MainWindow::_card_parts(const QString& key) const {
    if (key == FL_KEY)
        return {fl_card,        fl_status,       fl_detail,         fl_path,
                fl_open_button, fl_pause_button, fl_complete_button};
    return {ableton_card,        ableton_status,       ableton_detail,         ableton_path,
            ableton_open_button, ableton_pause_button, ableton_complete_button};
}

// ------------------------------------------------------------ widget tree

void MainWindow::_build_ui() {
    setStyleSheet(window_style_sheet(_theme_mode));
    _layout_density.clear();
    _height_density.clear();

    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("appRoot"));
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_build_sidebar());

    auto* column = new QVBoxLayout;
    column->setContentsMargins(28, 20, 28, 12);
    column->setSpacing(11);
    _tighten(column, QMargins(28, 12, 28, 8), 8);
    column->addLayout(_build_header());

    pages = new QStackedWidget;
    // The dashboard scrolls rather than squeezing its cards when a small
    // screen at a large scale leaves it less height than they need.
    auto* dashboard_scroll = new QScrollArea;
    dashboard_scroll->setObjectName(QStringLiteral("dashboardScroll"));
    dashboard_scroll->setFrameShape(QFrame::NoFrame);
    dashboard_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dashboard_scroll->setWidgetResizable(true);
    // Tab moves through the cards, and the area follows the focus.
    dashboard_scroll->setFocusPolicy(Qt::NoFocus);
    dashboard_scroll->setAccessibleName(QStringLiteral("Tổng quan"));
    dashboard_scroll->setWidget(_build_dashboard());
    dashboard_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea#dashboardScroll, QScrollArea#dashboardScroll > QWidget > QWidget "
        "{ background: transparent; }"));
    dashboard_scroll->viewport()->setAutoFillBackground(false);
    pages->addWidget(dashboard_scroll);
    pages->addWidget(_build_autosave_page());
    pages->addWidget(_build_backup_page());
    pages->addWidget(_build_restore_page());
    pages->addWidget(_build_settings_page());
    pages->addWidget(_build_update_page());
    pages->addWidget(_build_log_page());
    column->addWidget(pages, 1);
    column->addLayout(_build_footer());
    row->addLayout(column, 1);

    setCentralWidget(root);
    _connect_pages();
    // The style sheet draws a placeholder at half the text's strength,
    // which on white is too faint to read (about 3:1). A colour set on the
    // palette after polishing is one the sheet leaves alone.
    for (QLineEdit* edit : {root_edit, watched_edit}) {
        edit->ensurePolished();
        QPalette palette = edit->palette();
        palette.setColor(QPalette::PlaceholderText, QColor(current_palette().MUTED));
        edit->setPalette(palette);
    }
    _apply_density(true);
}

void MainWindow::_tighten(QLayout* layout, const QMargins& compact_margins, int compact_spacing) {
    _layout_density.push_back(
        {layout, layout->contentsMargins(), compact_margins, layout->spacing(), compact_spacing});
}

void MainWindow::_tighten(QWidget* widget, int compact_minimum_height) {
    _height_density.push_back({widget, widget->minimumHeight(), compact_minimum_height});
}

void MainWindow::_apply_density(bool force) {
    // Below this height (a 1366 x 768 laptop at 125 % scaling leaves about
    // 614 logical pixels) the designed margins would push the dashboard's
    // lower cards out of the window.
    const bool compact = height() < 700;
    if (compact == _compact && !force) return;
    _compact = compact;
    for (const LayoutDensity& d : _layout_density) {
        if (!d.layout) continue;
        d.layout->setContentsMargins(compact ? d.compact_margins : d.normal_margins);
        d.layout->setSpacing(compact ? d.compact_spacing : d.normal_spacing);
    }
    for (const HeightDensity& d : _height_density)
        if (d.widget) d.widget->setMinimumHeight(compact ? d.compact : d.normal);
    if (_header_title) {
        _header_title->setStyleSheet(
            QStringLiteral("font-size:%1pt;font-weight:900;").arg(compact ? 22 : 27));
    }
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    _apply_density();
}

QWidget* MainWindow::_build_sidebar() {
    const CurrentPalette& p = current_palette();
    auto* sidebar = new QFrame;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(218);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(10, 18, 10, 12);
    layout->setSpacing(5);

    auto* logo = new QLabel;
    logo->setAlignment(Qt::AlignCenter);
    logo->setFixedHeight(126);
    const QPixmap pixmap(to_qstring(logo_path));
    if (!pixmap.isNull())
        logo->setPixmap(pixmap.scaled(122, 122, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(logo);
    layout->addSpacing(12);

    nav_buttons.clear();
    nav_group = new QButtonGroup(sidebar);
    nav_group->setExclusive(true);
    int index = 0;
    for (const NavEntry& entry : NAV_ENTRIES) {
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("navButton"));
        button->setText(QString::fromUtf8(entry.label));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(22, 22));
        const QString icon_path = _asset(QString::fromUtf8(entry.icon));
        if (QFileInfo::exists(icon_path)) button->setIcon(QIcon(icon_path));
        button->setCheckable(true);
        button->setMinimumHeight(45);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        nav_group->addButton(button, index++);
        nav_buttons.push_back(button);
        layout->addWidget(button);
    }
    nav_buttons.front()->setChecked(true);
    connect(nav_group, &QButtonGroup::idClicked, this, [this](int id) { _show_page(id); });

    layout->addStretch(1);
    // The publisher and version, small, at the foot of the sidebar.
    auto* maker = _styled_label(
        QStringLiteral("%1 · %2").arg(QString::fromUtf8(PUBLISHER), QString::fromUtf8(VERSION)),
        QStringLiteral("color:%1;font-size:8.5pt;").arg(p.MUTED));
    maker->setAlignment(Qt::AlignCenter);
    layout->addWidget(maker);
    return sidebar;
}

QLayout* MainWindow::_build_header() {
    const CurrentPalette& p = current_palette();
    auto* header = new QHBoxLayout;
    header->setSpacing(16);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = new QLabel(
        QStringLiteral("<span style=\"letter-spacing:0.3px;\"><span style=\"color:%1;\">NOLU "
                       "</span><span style=\"color:%2;\">RAZE DIVE TOOL</span></span>")
            .arg(p.TEXT, p.ACCENT));
    title->setTextFormat(Qt::RichText);
    title->setStyleSheet(QStringLiteral("font-size:27pt;font-weight:900;"));
    _header_title = title;
    titles->addWidget(title);
    titles->addWidget(
        _styled_label(QStringLiteral("Tự động lưu & bảo vệ project cho FL Studio và Ableton Live"),
                      QStringLiteral("font-size:10.7pt;color:%1;").arg(p.MUTED)));
    header->addLayout(titles, 1);

    auto* badge = new QFrame;
    badge->setObjectName(QStringLiteral("card"));
    badge->setMinimumSize(232, 72);
    auto* badge_row = new QHBoxLayout(badge);
    badge_row->setContentsMargins(13, 10, 13, 10);
    _tighten(badge_row, QMargins(13, 7, 13, 7), badge_row->spacing());
    _tighten(badge, 56);
    // Its symbol and colours follow the badge's state (dashboard).
    protection_mark = new BadgeMark;
    badge_row->addWidget(protection_mark);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    protection_title =
        _styled_label(QStringLiteral("ĐANG CHỜ"),
                      QStringLiteral("font-weight:900;color:%1;font-size:10.8pt;").arg(p.AMBER));
    protection_detail = _styled_label(QStringLiteral("Chưa mở DAW"),
                                      QStringLiteral("color:%1;font-size:8.6pt;").arg(p.MUTED));
    protection_detail->setMinimumWidth(145);
    protection_detail->setWordWrap(true);
    texts->addWidget(protection_title);
    texts->addWidget(protection_detail);
    badge_row->addLayout(texts, 1);
    header->addWidget(badge);
    return header;
}

QLayout* MainWindow::_build_footer() {
    const CurrentPalette& p = current_palette();
    auto* footer = new QHBoxLayout;
    footer->setSpacing(18);
    const QString muted = QStringLiteral("color:%1;font-size:8.5pt;").arg(p.MUTED);
    power_footer = _styled_label(QStringLiteral("● Lưu khẩn cấp: Bật"), muted);
    startup_footer = _styled_label(QStringLiteral("● Không tự khởi động cùng Windows"), muted);
    footer->addWidget(power_footer);
    footer->addWidget(startup_footer);
    footer->addStretch(1);
    footer->addWidget(_styled_label(QStringLiteral("↑ Cập nhật: Sẵn sàng"),
                                    QStringLiteral("color:%1;font-size:8.5pt;").arg(p.ACCENT)));
    return footer;
}

void MainWindow::_sync_footer() {
    if (!power_footer || !startup_footer) return;
    power_footer->setText(emergency && emergency->isChecked()
                              ? QStringLiteral("● Lưu khẩn cấp: Bật")
                              : QStringLiteral("● Lưu khẩn cấp: Tắt"));
    startup_footer->setText(startup && startup->isChecked()
                                ? QStringLiteral("● Zude Start (chỉ chạy khi mở DAW)")
                                : QStringLiteral("● Không tự khởi động cùng Windows"));
}

void MainWindow::_show_page(int index) {
    if (!pages) return;
    pages->setCurrentIndex(index);
    if (index >= 0 && index < static_cast<int>(nav_buttons.size()))
        nav_buttons[static_cast<std::size_t>(index)]->setChecked(true);
}

// ------------------------------------------------------------ size and place

void MainWindow::_fit_to_screen() {
    std::optional<QRect> available;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        available = screen->availableGeometry();
    // The work area holds the frame too: sized as a bare client area, the
    // title bar would push the footer below the task bar.
    const WindowFit fit = ui::fit_framed_window_to(available, ui::window_frame_margins(*this));
    setMinimumSize(fit.minimum);
    resize(fit.size);
    if (fit.position) move(*fit.position);
}

// ------------------------------------------------------------ colour mode

void MainWindow::apply_theme_mode(const QString& mode) {
    const QString resolved =
        mode == QStringLiteral("light") ? QStringLiteral("light") : QStringLiteral("dark");
    if (resolved == _theme_mode && centralWidget()) return;

    const int page = pages ? pages->currentIndex() : 0;
    const QString log_text = log ? log->toPlainText() : QString();
    const OrderedMap<QString> statuses = _daw_status;
    const OrderedMap<std::optional<std::filesystem::path>> paths = _daw_paths;
    OrderedMap<QString> project_lines;
    for (const QString& key : {FL_KEY, ABLETON_KEY}) {
        const DawCardParts parts = _card_parts(key);
        project_lines.set(key, parts.path ? parts.path->text() : QString());
    }
    // The time of the last save is a fact, not a status: carry it over
    // instead of letting the replay below stamp the time of the rebuild.
    const QString last_voro = last_voro_label ? last_voro_label->text() : QString();

    if (QWidget* old = takeCentralWidget()) old->deleteLater();

    _theme_mode = resolved;
    _set_palette_globals(_theme_mode);
    _build_ui();
    _load_config();
    _show_page(std::min(page, pages->count() - 1));
    if (!log_text.isEmpty()) log->setPlainText(log_text);

    for (const auto& [key, status] : statuses) {
        const auto* path = paths.find(key);
        QString detail;
        if (path && *path) {
            detail = to_qstring(**path);
        } else if (const QString* line = project_lines.find(key)) {
            detail = *line;
        }
        update_status(key, status, detail);
    }
    if (!last_voro.isEmpty()) last_voro_label->setText(last_voro);
    // The pause flags outlive the cards; a new button must say what the
    // next press does, or a paused DAW would offer "Tạm dừng" and resume.
    for (const auto& [key, paused] : _daw_paused)
        if (paused) _card_parts(key).pause_button->setText(QStringLiteral("Tiếp tục"));
    // The new storage card starts with the texts of "no folder chosen";
    // redraw it now rather than showing that until the timer's next turn.
    _refresh_storage(true);
}

// ------------------------------------------------------------ closing

void MainWindow::allow_close() {
    _allow_close = true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (_allow_close) {
        event->accept();
        return;
    }
    // The program lives on in the tray; only the shell's quit paths end it.
    event->ignore();
    hide();
}

}  // namespace nolu
