#include "theme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QtGlobal>
#include <cstring>

#include "windows/winapi.h"

namespace nolu {

// ------------------------------------------------------------------ mode

std::optional<bool> windows_prefers_dark() {
    // The platform surface answers absent for everything it cannot read,
    // including every system other than Windows.
    std::optional<int64_t> value;
    try {
        value = win::platform().apps_use_light_theme();
    } catch (...) {
        // An unreadable preference is the same as none.
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    return *value == 0;
}

QString system_theme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.5 and later tell us the desktop's scheme directly; earlier
    // versions have no query and we go straight to the registry.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QStyleHints* hints = QGuiApplication::styleHints()) {
            switch (hints->colorScheme()) {
                case Qt::ColorScheme::Dark:
                    return QStringLiteral("dark");
                case Qt::ColorScheme::Light:
                    return QStringLiteral("light");
                default:
                    break;
            }
        }
    }
#endif
    const std::optional<bool> dark = windows_prefers_dark();
    if (dark.has_value()) return *dark ? QStringLiteral("dark") : QStringLiteral("light");
    return QStringLiteral("dark");
}

QString resolve_theme(const QString& setting) {
    QString value = setting.trimmed().toLower();
    if (value.isEmpty()) value = QStringLiteral("system");
    if (value == QLatin1String("system")) return system_theme();
    if (value == QLatin1String("light")) return QStringLiteral("light");
    return QStringLiteral("dark");
}

// ------------------------------------------------- application style sheet

namespace {

const char* const DARK_APP_STYLE = R"(QWidget {
    background: #101722;
    color: #f3f6fa;
    font-size: 9.5pt;
}
QMainWindow, QDialog {
    background: #101722;
}
QGroupBox {
    background: #151e2b;
    border: 1px solid #344052;
    border-radius: 9px;
    margin-top: 10px;
    padding: 12px 10px 10px 10px;
    font-weight: 700;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 12px;
    padding: 0 6px;
    color: #dbe3ee;
}
QLabel {
    background: transparent;
}
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QListWidget {
    background: #0d141e;
    border: 1px solid #3c485a;
    border-radius: 6px;
    padding: 7px;
    selection-background-color: #6fae00;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus {
    border: 1px solid #8ee000;
}
QPushButton {
    background: #222d3b;
    border: 1px solid #465369;
    border-radius: 7px;
    padding: 8px 13px;
    font-weight: 700;
}
QPushButton:hover {
    background: #2c3949;
    border: 1px solid #6d7c92;
}
QPushButton:pressed {
    background: #18212d;
}
QPushButton#primaryButton {
    background: #8ee000;
    color: #071108;
    border: none;
    font-weight: 800;
}
QPushButton#primaryButton:hover {
    background: #a5f51c;
}
QCheckBox {
    spacing: 7px;
}
QCheckBox::indicator {
    width: 17px;
    height: 17px;
}
QCheckBox::indicator:unchecked {
    background: #0d141e;
    border: 1px solid #7f8b99;
    border-radius: 3px;
}
QCheckBox::indicator:unchecked:hover {
    border: 1px solid #8ee000;
}
QCheckBox::indicator:checked {
    background: #8ee000;
    border: 1px solid #8ee000;
    border-radius: 3px;
    image: url(:/assets/ui/check_dark.png);
}
QCheckBox:disabled {
    color: #8a94a3;
}
QLabel#noteLabel {
    color: #9aa3b2;
}
QMenu {
    background: #151e2b;
    border: 1px solid #344052;
    padding: 5px 0;
}
QMenu::item {
    padding: 7px 22px 7px 16px;
    color: #f3f6fa;
}
QMenu::item:selected {
    background: #2c3949;
}
QMenu::item:disabled {
    color: #8a94a3;
}
QMenu::separator {
    height: 1px;
    background: #344052;
    margin: 5px 10px;
}
QScrollBar:vertical {
    background: #101722;
    width: 11px;
    margin: 0;
}
QScrollBar::handle:vertical {
    background: #3a4658;
    min-height: 25px;
    border-radius: 5px;
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0;
    border: none;
    background: none;
}
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {
    background: none;
}
QToolTip {
    background: #0d141e;
    color: #f3f6fa;
    border: 1px solid #8ee000;
    padding: 5px;
}
)";

// The untitled-project prompt keeps the fixed colours of its warning in
// both modes; those are drawn for a dark ground (a lime title, a pale
// note), so the prompt keeps the dark ground in light mode too.
const char* const LIGHT_APP_STYLE = R"(QWidget {
    background: #f7f9fc;
    color: #18202b;
    font-size: 9.5pt;
}
QGroupBox {
    background: white;
    border: 1px solid #cfd7e3;
    border-radius: 9px;
    margin-top: 10px;
    padding: 12px 10px 10px 10px;
    font-weight: 700;
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 12px;
    padding: 0 6px;
}
QLabel {
    background: transparent;
}
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QListWidget {
    background: white;
    border: 1px solid #c4cedc;
    border-radius: 6px;
    padding: 7px;
}
QPushButton {
    background: white;
    border: 1px solid #aeb9c8;
    border-radius: 7px;
    padding: 8px 13px;
    font-weight: 700;
}
QPushButton:hover {
    background: #edf2f7;
}
QPushButton#primaryButton {
    background: #467c00;
    color: white;
    border: none;
    font-weight: 800;
}
QPushButton#primaryButton:hover {
    background: #3b6900;
}
QCheckBox {
    spacing: 7px;
}
QCheckBox::indicator {
    width: 17px;
    height: 17px;
}
QCheckBox::indicator:unchecked {
    background: white;
    border: 1px solid #6b7785;
    border-radius: 3px;
}
QCheckBox::indicator:unchecked:hover {
    border: 1px solid #467c00;
}
QCheckBox::indicator:checked {
    background: #467c00;
    border: 1px solid #467c00;
    border-radius: 3px;
    image: url(:/assets/ui/check_white.png);
}
QLabel#noteLabel {
    color: #6b7280;
}
QMenu {
    background: white;
    border: 1px solid #c4cedc;
    padding: 5px 0;
}
QMenu::item {
    padding: 7px 22px 7px 16px;
    color: #18202b;
}
QMenu::item:selected {
    background: #e6ecf3;
}
QMenu::item:disabled {
    color: #6b7280;
}
QMenu::separator {
    height: 1px;
    background: #dce3ea;
    margin: 5px 10px;
}
nolu--ui--UntitledPromptDialog {
    background: #101722;
}
nolu--ui--UntitledPromptDialog QLabel {
    color: #f3f6fa;
}
)";

}  // namespace

QString application_style_sheet(const QString& mode) {
    return QString::fromUtf8(mode == QLatin1String("light") ? LIGHT_APP_STYLE : DARK_APP_STYLE);
}

QString apply_theme(QApplication* app, const QString& setting) {
    const QString mode = resolve_theme(setting);
    if (app != nullptr) app->setStyleSheet(application_style_sheet(mode));
    return mode;
}

// -------------------------------------------------------------- palettes

const PaletteTable DARK_PALETTE = {{
    {"accent", "#b26dff"},
    {"accent_soft", "#d2a8ff"},
    {"accent_dark", "#7138a8"},
    {"green", "#43e06f"},
    {"red", "#ff6477"},
    {"amber", "#f5ba52"},
    {"text", "#f7f8fb"},
    {"muted", "#a4acb9"},
    {"card", "#151c22"},
    {"card_alt", "#121920"},
    {"border", "#2a333c"},
    {"sidebar", "#0b1116"},
    {"background", "#090e13"},
    {"control", "#0d1318"},
    {"button", "#171e25"},
    {"button_hover", "#202932"},
    {"nav_hover", "#171d24"},
}};

const PaletteTable LIGHT_PALETTE = {{
    {"accent", "#7c38b5"},
    {"accent_soft", "#9b63ca"},
    {"accent_dark", "#6a2c9f"},
    {"green", "#127533"},
    {"red", "#b23548"},
    {"amber", "#8c5b00"},
    {"text", "#17202b"},
    {"muted", "#5e6b7a"},
    {"card", "#ffffff"},
    {"card_alt", "#f5f7fb"},
    {"border", "#cbd4df"},
    {"sidebar", "#eef2f7"},
    {"background", "#f5f7fa"},
    {"control", "#ffffff"},
    {"button", "#ffffff"},
    {"button_hover", "#edf1f6"},
    {"nav_hover", "#dde5ee"},
}};

QString palette_color(const PaletteTable& palette, const char* role) {
    for (const PaletteColor& entry : palette) {
        if (std::strcmp(entry.role, role) == 0) return QString::fromLatin1(entry.color);
    }
    return QString();
}

namespace {

CurrentPalette palette_from(const PaletteTable& table) {
    auto c = [&table](const char* role) { return palette_color(table, role); };
    CurrentPalette p;
    p.ACCENT = c("accent");
    p.ACCENT_SOFT = c("accent_soft");
    p.ACCENT_DARK = c("accent_dark");
    p.GREEN = c("green");
    p.RED = c("red");
    p.AMBER = c("amber");
    p.TEXT = c("text");
    p.MUTED = c("muted");
    p.CARD = c("card");
    p.CARD_ALT = c("card_alt");
    p.BORDER = c("border");
    p.SIDEBAR = c("sidebar");
    p.BACKGROUND = c("background");
    p.CONTROL_BG = c("control");
    p.BUTTON_BG = c("button");
    p.BUTTON_HOVER = c("button_hover");
    p.NAV_HOVER = c("nav_hover");
    return p;
}

struct PaletteGlobals {
    CurrentPalette colors = palette_from(DARK_PALETTE);
    QString mode = QStringLiteral("dark");
};

PaletteGlobals& globals() {
    static PaletteGlobals g;
    return g;
}

const WindowExtraColors LIGHT_EXTRAS = {
    QStringLiteral("#cbd4df"),                             // sidebar border
    QStringLiteral("#eaf7ee"), QStringLiteral("#72b786"),  // active card
    QStringLiteral("#fff0f2"), QStringLiteral("#df8b98"),  // danger card
    QStringLiteral("#f8f0ff"),                             // warning card
    QStringLiteral("#e7d8f5"), QStringLiteral("#6d2a9d"),  // checked navigation entry
    QStringLiteral("#b9c4d0"),                             // control border
    QStringLiteral("#edf1f5"), QStringLiteral("#9aa5b1"),  // disabled push button
    QStringLiteral("#dce3ea"),                             // progress groove
    QStringLiteral("#ffffff"),                             // tooltip
    QStringLiteral("#7f8b99"),                             // unticked check box border
};

const WindowExtraColors DARK_EXTRAS = {
    QStringLiteral("#20272e"),                             // sidebar border
    QStringLiteral("#151f1a"), QStringLiteral("#245c37"),  // active card
    QStringLiteral("#21171b"), QStringLiteral("#6f3340"),  // danger card
    QStringLiteral("#1a1423"),                             // warning card
    QStringLiteral("#30213f"), QStringLiteral("#dfc4ff"),  // checked navigation entry
    QStringLiteral("#35404b"),                             // control border
    QStringLiteral("#11171d"), QStringLiteral("#606a75"),  // disabled push button
    QStringLiteral("#242b32"),                             // progress groove
    QStringLiteral("#111820"),                             // tooltip
    QStringLiteral("#6b7785"),                             // unticked check box border
};

}  // namespace

const CurrentPalette& current_palette() {
    return globals().colors;
}

QString current_palette_mode() {
    return globals().mode;
}

void _set_palette_globals(const QString& mode) {
    const bool light = mode == QLatin1String("light");
    globals().colors = palette_from(light ? LIGHT_PALETTE : DARK_PALETTE);
    globals().mode = light ? QStringLiteral("light") : QStringLiteral("dark");
}

const WindowExtraColors& window_extra_colors(const QString& mode) {
    return mode == QLatin1String("light") ? LIGHT_EXTRAS : DARK_EXTRAS;
}

QString window_style_sheet(const QString& mode) {
    const CurrentPalette& p = current_palette();
    const WindowExtraColors& x = window_extra_colors(mode);

    // Named placeholders keep the template readable; each is replaced once
    // per build.
    QString css = QStringLiteral(R"(QMainWindow#mainWindow, QWidget#appRoot {
    background: @BACKGROUND;
    color: @TEXT;
}
QWidget {
    font-size: 9.6pt;
    color: @TEXT;
}
QLabel {
    background: transparent;
}
QStackedWidget, QStackedWidget > QWidget, QWidget#pageHeading {
    background: transparent;
}
QFrame#sidebar {
    background: @SIDEBAR;
    border: none;
    border-right: 1px solid @sidebar_border;
}
QFrame#card, QFrame#dawCard, QFrame#warningCard {
    background: @CARD;
    border: 1px solid @BORDER;
    border-radius: 12px;
}
QFrame#dawCard[state="active"] {
    background: @active_card_background;
    border: 1px solid @active_card_border;
}
QFrame#dawCard[state="danger"] {
    background: @danger_card_background;
    border: 1px solid @danger_card_border;
}
QFrame#warningCard {
    background: @warning_card_background;
    border: 1px dashed @ACCENT;
}
QToolButton#navButton {
    background: transparent;
    color: @TEXT;
    border: none;
    border-radius: 8px;
    padding: 10px 13px;
    text-align: left;
    font-size: 10.2pt;
    font-weight: 600;
}
QToolButton#navButton:hover {
    background: @NAV_HOVER;
    color: @TEXT;
}
QToolButton#navButton:checked {
    background: @nav_checked_background;
    color: @nav_checked_text;
}
QPushButton {
    background: @BUTTON_BG;
    border: 1px solid @BORDER;
    border-radius: 7px;
    padding: 8px 14px;
    color: @TEXT;
    font-weight: 600;
}
QPushButton:hover {
    background: @BUTTON_HOVER;
    border: 1px solid @ACCENT_SOFT;
}
QPushButton:pressed {
    background: @CARD_ALT;
}
QPushButton:disabled {
    background: @disabled_button_background;
    color: @disabled_button_text;
    border: 1px solid @BORDER;
}
QPushButton#primaryButton {
    background: @ACCENT_DARK;
    border: 1px solid @ACCENT;
    color: white;
    font-weight: 800;
}
QPushButton#primaryButton:hover {
    background: @ACCENT;
}
QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QListWidget {
    background: @CONTROL_BG;
    border: 1px solid @control_border;
    border-radius: 7px;
    padding: 7px 9px;
    color: @TEXT;
    selection-background-color: @ACCENT_DARK;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus, QListWidget:focus {
    border: 1px solid @ACCENT;
}
QComboBox::drop-down {
    border: none;
    width: 28px;
}
QComboBox::down-arrow {
    image: url(:/assets/ui/chevron_down.png);
    width: 12px;
    height: 12px;
}
QSpinBox::up-button, QSpinBox::down-button {
    border: none;
    width: 24px;
}
QSpinBox::up-arrow {
    image: url(:/assets/ui/chevron_up.png);
    width: 10px;
    height: 10px;
}
QSpinBox::down-arrow {
    image: url(:/assets/ui/chevron_down.png);
    width: 10px;
    height: 10px;
}
QCheckBox {
    spacing: 8px;
    color: @TEXT;
    background: transparent;
}
QCheckBox::indicator {
    width: 17px;
    height: 17px;
}
QCheckBox::indicator:unchecked {
    background: @CONTROL_BG;
    border: 1px solid @check_border;
    border-radius: 4px;
}
QCheckBox::indicator:unchecked:hover {
    border: 1px solid @ACCENT;
}
QCheckBox::indicator:checked {
    background: @ACCENT_DARK;
    border: 1px solid @ACCENT;
    border-radius: 4px;
    image: url(:/assets/ui/check_white.png);
}
QProgressBar {
    border: none;
    border-radius: 4px;
    background: @progress_groove;
    min-height: 8px;
    max-height: 8px;
}
QProgressBar::chunk {
    background: @ACCENT_DARK;
    border-radius: 4px;
}
QScrollBar:vertical {
    background: transparent;
    width: 11px;
    margin: 2px 1px 2px 0;
}
QScrollBar::handle:vertical {
    background: @check_border;
    min-height: 25px;
    border-radius: 4px;
}
QScrollBar:horizontal {
    background: transparent;
    height: 11px;
    margin: 0 2px 1px 2px;
}
QScrollBar::handle:horizontal {
    background: @check_border;
    min-width: 25px;
    border-radius: 4px;
}
QScrollBar::add-line, QScrollBar::sub-line {
    width: 0;
    height: 0;
    border: none;
    background: none;
}
QScrollBar::add-page, QScrollBar::sub-page {
    background: none;
}
QAbstractScrollArea::corner {
    background: transparent;
}
#dashboardLog {
    font-size: 9pt;
}
QToolTip {
    background: @tooltip_background;
    color: @TEXT;
    border: 1px solid @ACCENT;
    padding: 5px;
}
)");

    // Longer names first so that no name is replaced inside another one.
    const std::pair<const char*, const QString*> names[] = {
        {"@active_card_background", &x.active_card_background},
        {"@active_card_border", &x.active_card_border},
        {"@danger_card_background", &x.danger_card_background},
        {"@danger_card_border", &x.danger_card_border},
        {"@warning_card_background", &x.warning_card_background},
        {"@nav_checked_background", &x.nav_checked_background},
        {"@nav_checked_text", &x.nav_checked_text},
        {"@disabled_button_background", &x.disabled_button_background},
        {"@disabled_button_text", &x.disabled_button_text},
        {"@sidebar_border", &x.sidebar_border},
        {"@control_border", &x.control_border},
        {"@check_border", &x.check_border},
        {"@progress_groove", &x.progress_groove},
        {"@tooltip_background", &x.tooltip_background},
        {"@ACCENT_SOFT", &p.ACCENT_SOFT},
        {"@ACCENT_DARK", &p.ACCENT_DARK},
        {"@ACCENT", &p.ACCENT},
        {"@BACKGROUND", &p.BACKGROUND},
        {"@TEXT", &p.TEXT},
        {"@SIDEBAR", &p.SIDEBAR},
        {"@CARD_ALT", &p.CARD_ALT},
        {"@CARD", &p.CARD},
        {"@BORDER", &p.BORDER},
        {"@NAV_HOVER", &p.NAV_HOVER},
        {"@BUTTON_BG", &p.BUTTON_BG},
        {"@BUTTON_HOVER", &p.BUTTON_HOVER},
        {"@CONTROL_BG", &p.CONTROL_BG},
    };
    for (const auto& [name, value] : names) css.replace(QLatin1String(name), *value);
    return css;
}

}  // namespace nolu
