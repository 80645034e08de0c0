/*
 * Resolves a theme setting to the mode "light" or "dark", builds style sheets by filling the
 * "@role@" placeholders of resource templates from colour tables, and keeps the process-wide
 * current palette. resolve_theme falls back to system_theme, which asks Qt's colour scheme first
 * and then the Windows preference; apply_theme puts the filled application sheet on the
 * QApplication. The main window's sheet mixes the current palette, which _set_palette_globals
 * sets, with per-mode extra colours, so _set_palette_globals must run before window_style_sheet
 * for the two to agree. The palette state lives in one function-local static that is created on
 * first use and starts dark.
 */
#include "theme.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStyleHints>
#include <QtGlobal>
#include <cstring>

#include "ui/assets.h"
#include "windows/winapi.h"

namespace nolu {

// ------------------------------------------------------------------ mode

std::optional<bool> windows_prefers_dark() {
    // The platform surface answers absent for everything it cannot read,
    // including every system other than Windows.
    std::optional<int64_t> value;
    // The platform call may throw; an exception of any type is caught below and read as no
    // preference.
    try {
        value = win::platform().apps_use_light_theme();
    } catch (...) {
        // An unreadable preference is the same as none.
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    // A value of 0 means dark; 1, or any other integer such as 2, counts as light.
    return *value == 0;
}

QString system_theme() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // Qt 6.5 and later tell us the desktop's scheme directly; earlier
    // versions have no query and we go straight to the registry.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // Reached only when the running application is a QGuiApplication or QApplication; a bare
        // QCoreApplication skips straight to the Windows preference.
        if (const QStyleHints* hints = QGuiApplication::styleHints()) {
            switch (hints->colorScheme()) {
                case Qt::ColorScheme::Dark:
                    return QStringLiteral("dark");
                case Qt::ColorScheme::Light:
                    return QStringLiteral("light");
                // An unknown scheme, or any other value, falls through to the Windows preference.
                default:
                    break;
            }
        }
    }
#endif
    const std::optional<bool> dark = windows_prefers_dark();
    if (dark.has_value()) return *dark ? QStringLiteral("dark") : QStringLiteral("light");
    // When neither source answers, the mode is dark.
    return QStringLiteral("dark");
}

QString resolve_theme(const QString& setting) {
    // " Light " becomes "light" and "SYSTEM" becomes "system"; a null QString trims to empty and
    // is treated as system below.
    QString value = setting.trimmed().toLower();
    if (value.isEmpty()) value = QStringLiteral("system");
    if (value == QLatin1String("system")) return system_theme();
    if (value == QLatin1String("light")) return QStringLiteral("light");
    // Any other word, such as "blue" or "auto", lands here as dark.
    return QStringLiteral("dark");
}

// ------------------------------------------------- application style sheet

// The application sheet's colours. The green accent marks the dialogs
// outside the main window; the sheets themselves are assets/styles/*.qss.
namespace {

// The two tables do not hold the same roles: the dark one has group_title, selection,
// button_hover_border, button_pressed and the scroll colours, while the light one has
// prompt_surface and prompt_text. A placeholder must therefore be in the table of the sheet it
// appears in.
const PaletteColor APP_DARK_TABLE[] = {
    {"surface", "#101722"},
    {"text", "#f3f6fa"},
    {"raised", "#151e2b"},
    {"raised_border", "#344052"},
    {"group_title", "#dbe3ee"},
    {"field", "#0d141e"},
    {"field_border", "#3c485a"},
    {"selection", "#6fae00"},
    {"accent", "#8ee000"},
    {"button", "#222d3b"},
    {"button_border", "#465369"},
    {"button_hover", "#2c3949"},
    {"button_hover_border", "#6d7c92"},
    {"button_pressed", "#18212d"},
    {"primary_text", "#071108"},
    {"primary_hover", "#a5f51c"},
    {"check_border", "#7f8b99"},
    {"disabled_text", "#8a94a3"},
    {"note", "#9aa3b2"},
    {"menu", "#151e2b"},
    {"menu_border", "#344052"},
    {"menu_selected", "#2c3949"},
    {"separator", "#344052"},
    {"scroll_track", "#101722"},
    {"scroll_handle", "#3a4658"},
};

const PaletteColor APP_LIGHT_TABLE[] = {
    {"surface", "#f7f9fc"},       {"text", "#18202b"},           {"raised", "#ffffff"},
    {"raised_border", "#cfd7e3"}, {"field", "#ffffff"},          {"field_border", "#c4cedc"},
    {"accent", "#467c00"},        {"button", "#ffffff"},         {"button_border", "#aeb9c8"},
    {"button_hover", "#edf2f7"},  {"primary_text", "#ffffff"},   {"primary_hover", "#3b6900"},
    {"check_border", "#6b7785"},  {"disabled_text", "#6b7280"},  {"note", "#6b7280"},
    {"menu", "#ffffff"},          {"menu_border", "#c4cedc"},    {"menu_selected", "#e6ecf3"},
    {"separator", "#dce3ea"},     {"prompt_surface", "#101722"}, {"prompt_text", "#f3f6fa"},
};

}  // namespace

// Each span covers the whole array and takes its size from the array's length.
const ColorTable APP_DARK_COLORS = APP_DARK_TABLE;
const ColorTable APP_LIGHT_COLORS = APP_LIGHT_TABLE;

namespace {

// Compiled once on first use and then shared. A name is one or more lower-case letters or
// underscores between two @ signs, so "@accent@" matches but "@Accent@" and "@a-b@" do not.
const QRegularExpression& placeholder_pattern() {
    static const QRegularExpression pattern(QStringLiteral("@([a-z_]+)@"));
    return pattern;
}

}  // namespace

QString style_template(const QString& name) {
    // Registration must happen before QFile can find anything under ":/assets".
    ui::ensure_assets_registered();
    QFile file(QStringLiteral(":/assets/styles/%1.qss").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("style sheet %s is missing from the resources", qPrintable(name));
        return QString();
    }
    // The file's bytes are decoded as UTF-8.
    return QString::fromUtf8(file.readAll());
}

// Builds the output in one pass: the text between matches is copied unchanged, each match is
// replaced, and the tail after the last match is appended after the loop.
QString fill_style_template(const QString& sheet, std::initializer_list<ColorTable> tables) {
    QString out;
    out.reserve(sheet.size());
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(sheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString colour;
        const QByteArray role = match.captured(1).toLatin1();
        // Tables are searched in the order given, so when two tables define the same role the
        // earlier one wins.
        for (const ColorTable& table : tables) {
            // An empty result means this table lacks the role, and the search goes on to the next
            // table.
            colour = palette_color(table, role.constData());
            if (!colour.isEmpty()) break;
        }
        // Copies the text from the end of the previous match up to this one. For "a{@x@}" with x =
        // #fff: done is 0 and the match starts at 2, so "a{" is copied, then "#fff", and done
        // becomes 5; the "}" is added after the loop.
        out += QStringView(sheet).mid(done, match.capturedStart() - done);
        if (colour.isEmpty()) {
            // Left as it stands: Qt drops the rule, the widget shows its
            // default look, and unfilled_style_names finds it.
            qWarning("style sheet: no colour for %s", qPrintable(match.captured(0)));
            out += match.captured(0);
        } else {
            out += colour;
        }
        done = match.capturedEnd();
    }
    out += QStringView(sheet).mid(done);
    return out;
}

// Uses the same pattern as the filler, so every name reported here is one that fill_style_template
// left in place. A linear contains check drops repeats and keeps the order of first appearance.
QStringList unfilled_style_names(const QString& sheet) {
    QStringList names;
    QRegularExpressionMatchIterator it = placeholder_pattern().globalMatch(sheet);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!names.contains(name)) names << name;
    }
    return names;
}

ColorTable application_colors(const QString& mode) {
    // Any mode other than exactly "light", including "Light", gives the dark table.
    return mode == QLatin1String("light") ? APP_LIGHT_COLORS : APP_DARK_COLORS;
}

QString application_style_sheet(const QString& mode) {
    const bool light = mode == QLatin1String("light");
    // The template and the colour table are chosen by the same test on mode, so they always match
    // each other.
    return fill_style_template(style_template(light ? QStringLiteral("application_light")
                                                    : QStringLiteral("application_dark")),
                               {application_colors(mode)});
}

QString apply_theme(QApplication* app, const QString& setting) {
    // The mode is returned even when app is null, so callers still learn the resolved mode.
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

// Same roles, in the same order, as DARK_PALETTE. The array type allows at most PALETTE_ROLE_COUNT
// entries.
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

// A linear search by exact, case-sensitive strcmp, so role must not be null. The first entry
// holding the role wins, and its colour text is decoded as Latin-1.
QString palette_color(ColorTable palette, const char* role) {
    for (const PaletteColor& entry : palette) {
        if (std::strcmp(entry.role, role) == 0) return QString::fromLatin1(entry.color);
    }
    return QString();
}

namespace {

// Maps each table role to its field; "control" and "button" go to CONTROL_BG and BUTTON_BG. A role
// missing from the table leaves its field empty.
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

// Starts as the dark palette until _set_palette_globals switches it.
struct PaletteGlobals {
    CurrentPalette colors = palette_from(DARK_PALETTE);
    QString mode = QStringLiteral("dark");
};

PaletteGlobals& globals() {
    // Created on the first call and kept for the life of the process.
    static PaletteGlobals g;
    return g;
}

// The roles are the WindowExtraColors field names, so window_extra_color_table can fill the window
// sheet's placeholders directly.
const PaletteColor LIGHT_EXTRAS[] = {
    {"sidebar_border", "#cbd4df"},         {"active_card_background", "#eaf7ee"},
    {"active_card_border", "#72b786"},     {"danger_card_background", "#fff0f2"},
    {"danger_card_border", "#df8b98"},     {"warning_card_background", "#f8f0ff"},
    {"nav_checked_background", "#e7d8f5"}, {"nav_checked_text", "#6d2a9d"},
    {"control_border", "#b9c4d0"},         {"disabled_button_background", "#edf1f5"},
    {"disabled_button_text", "#9aa5b1"},   {"progress_groove", "#dce3ea"},
    {"tooltip_background", "#ffffff"},     {"check_border", "#7f8b99"},
};

const PaletteColor DARK_EXTRAS[] = {
    {"sidebar_border", "#20272e"},         {"active_card_background", "#151f1a"},
    {"active_card_border", "#245c37"},     {"danger_card_background", "#21171b"},
    {"danger_card_border", "#6f3340"},     {"warning_card_background", "#1a1423"},
    {"nav_checked_background", "#30213f"}, {"nav_checked_text", "#dfc4ff"},
    {"control_border", "#35404b"},         {"disabled_button_background", "#11171d"},
    {"disabled_button_text", "#606a75"},   {"progress_groove", "#242b32"},
    {"tooltip_background", "#111820"},     {"check_border", "#6b7785"},
};

// The braced list follows the struct's field order. Every field is a QString, so reordering either
// the list or the struct compiles fine but swaps colours.
WindowExtraColors extras_from(ColorTable table) {
    auto c = [&table](const char* role) { return palette_color(table, role); };
    return {c("sidebar_border"),         c("active_card_background"),
            c("active_card_border"),     c("danger_card_background"),
            c("danger_card_border"),     c("warning_card_background"),
            c("nav_checked_background"), c("nav_checked_text"),
            c("control_border"),         c("disabled_button_background"),
            c("disabled_button_text"),   c("progress_groove"),
            c("tooltip_background"),     c("check_border")};
}

}  // namespace

const CurrentPalette& current_palette() {
    return globals().colors;
}

QString current_palette_mode() {
    return globals().mode;
}

// Only exactly "light" selects light. The stored mode is normalised, so current_palette_mode
// returns only "light" or "dark".
void _set_palette_globals(const QString& mode) {
    const bool light = mode == QLatin1String("light");
    globals().colors = palette_from(light ? LIGHT_PALETTE : DARK_PALETTE);
    globals().mode = light ? QStringLiteral("light") : QStringLiteral("dark");
}

ColorTable window_extra_color_table(const QString& mode) {
    // The explicit ColorTable conversions give both branches of the conditional the same type.
    return mode == QLatin1String("light") ? ColorTable(LIGHT_EXTRAS) : ColorTable(DARK_EXTRAS);
}

const WindowExtraColors& window_extra_colors(const QString& mode) {
    // Both structs are built once, on the first call, and the references returned stay valid
    // afterwards.
    static const WindowExtraColors light = extras_from(LIGHT_EXTRAS);
    static const WindowExtraColors dark = extras_from(DARK_EXTRAS);
    return mode == QLatin1String("light") ? light : dark;
}

QString window_style_sheet(const QString& mode) {
    // The palette follows the stored current mode, not the mode argument, while the extras follow
    // the argument. If the two differ, for example a dark current palette with mode "light", the
    // sheet mixes dark palette colours with light extras.
    const ColorTable palette =
        current_palette_mode() == QLatin1String("light") ? LIGHT_PALETTE : DARK_PALETTE;
    return fill_style_template(style_template(QStringLiteral("window")),
                               {palette, window_extra_color_table(mode)});
}

}  // namespace nolu
