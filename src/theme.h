#pragma once
// Light and dark: which one is in force, the application-wide style sheet,
// the two palettes the main window paints itself with, and the window style
// sheet composed from the current palette.
//
// The sheets are data: assets/styles/*.qss, compiled into the resources, name
// their colours as placeholders ("@accent@") that the colour tables below fill
// in. The tables are the only place a colour is written down.
//
// Modes are always the lower-case words "light" or "dark".

#include <QString>
#include <QStringList>
#include <array>
#include <initializer_list>
#include <optional>
#include <span>

class QApplication;

namespace nolu {

// ---------------------------------------------------------------- the mode

// True when Windows asks apps to use the dark theme ("AppsUseLightTheme" is
// 0), false for any other integer, absent when there is nothing to read
// (no Windows, key or value missing, not an integer).
std::optional<bool> windows_prefers_dark();

// The desktop's current mode: Qt's colour scheme where Qt offers one, else
// the Windows preference, else "dark".
QString system_theme();

// Setting -> mode. Null or empty counts as "system"; the text is trimmed and
// lower-cased; "light" is light, "system" asks the desktop, anything else
// is dark.
QString resolve_theme(const QString& setting = QString());

// Replaces the application's style sheet for the resolved mode and gives
// that mode. Does nothing to the style sheet when `app` is null.
QString apply_theme(QApplication* app, const QString& setting);

// The application style sheet of a mode ("light"; everything else is dark).
QString application_style_sheet(const QString& mode);

// ------------------------------------------------------- colour tables

// One named colour of a table and its #rrggbb value.
struct PaletteColor {
    const char* role;
    const char* color;
};
using ColorTable = std::span<const PaletteColor>;

// The application sheet's colours per mode (green accent).
extern const ColorTable APP_DARK_COLORS;
extern const ColorTable APP_LIGHT_COLORS;
// "light" gives the light table, every other value the dark one.
ColorTable application_colors(const QString& mode);

// ------------------------------------------------------ style templates

// The text of assets/styles/<name>.qss, placeholders and all; empty (and a
// warning) when the resource is missing.
QString style_template(const QString& name);

// `sheet` with every "@name@" replaced by the colour of that name in the
// first of `tables` that has it. A name no table has stays as written and is
// warned about; unfilled_style_names finds it.
QString fill_style_template(const QString& sheet, std::initializer_list<ColorTable> tables);

// The placeholder names still in `sheet`, each once, in order of appearance.
QStringList unfilled_style_names(const QString& sheet);

// ------------------------------------------------------------- the palettes

inline constexpr std::size_t PALETTE_ROLE_COUNT = 17;
using PaletteTable = std::array<PaletteColor, PALETTE_ROLE_COUNT>;

// Roles in table order: accent, accent_soft, accent_dark, green, red, amber,
// text, muted, card, card_alt, border, sidebar, background, control, button,
// button_hover, nav_hover.
extern const PaletteTable DARK_PALETTE;
extern const PaletteTable LIGHT_PALETTE;

// The colour of a role in a table; an empty string for an unknown role.
QString palette_color(ColorTable palette, const char* role);

// The process-wide current palette under its names. Widgets copy colours out
// of it while they are built, so a widget keeps the colours of the palette
// that was current at its build. GUI thread only.
struct CurrentPalette {
    QString ACCENT;
    QString ACCENT_SOFT;
    QString ACCENT_DARK;
    QString GREEN;
    QString RED;
    QString AMBER;
    QString TEXT;
    QString MUTED;
    QString CARD;
    QString CARD_ALT;
    QString BORDER;
    QString SIDEBAR;
    QString BACKGROUND;
    QString CONTROL_BG;
    QString BUTTON_BG;
    QString BUTTON_HOVER;
    QString NAV_HOVER;

    bool operator==(const CurrentPalette&) const = default;
};

// The current palette (dark from start-up until switched).
const CurrentPalette& current_palette();
// The mode of the current palette: "light" or "dark".
QString current_palette_mode();

// Switches the current palette: exactly "light" selects LIGHT_PALETTE, every
// other value (also "LIGHT") DARK_PALETTE.
void _set_palette_globals(const QString& mode);

// The colours of the window style sheet that are not palette roles; chosen
// by mode at every build of the main window.
struct WindowExtraColors {
    QString sidebar_border;
    QString active_card_background;
    QString active_card_border;
    QString danger_card_background;
    QString danger_card_border;
    QString warning_card_background;
    QString nav_checked_background;
    QString nav_checked_text;
    QString control_border;
    QString disabled_button_background;
    QString disabled_button_text;
    QString progress_groove;
    QString tooltip_background;
    // Darker than the control border: an empty box must stand out from the
    // card it sits on (at least 3:1), or it reads as no control at all.
    QString check_border;

    bool operator==(const WindowExtraColors&) const = default;
};

// "light" gives the light extras, every other value the dark ones.
const WindowExtraColors& window_extra_colors(const QString& mode);
// The same colours as a table under the struct's field names.
ColorTable window_extra_color_table(const QString& mode);

// The main window's own style sheet: the current palette plus the extra
// colours of `mode`. The window calls _set_palette_globals(mode) first.
QString window_style_sheet(const QString& mode);

}  // namespace nolu
