/*
 * Checks how the colour mode is chosen from a setting and the AppsUseLightTheme value, the style
 * sheets put on the application and on windows, the two palettes and the templates those sheets
 * are filled from. Painting tests grab a widget offscreen and compare one pixel, mostly at a
 * widget's centre, with an expected colour, so a rule that never reaches its widget fails here.
 * ThemeTest puts a simulated desktop behind win::ScopedPlatform so each case can set the
 * preference value. Tests that change the application sheet or the palette globals leave them at
 * no sheet and the dark palette, by ThemeTest's destructor or by a last call, so later tests start
 * from the same state.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "theme.h"
#include "windows/winapi.h"

namespace nolu {
namespace {

using sim::FakeClock;
using sim::SimulatedDesktop;

// Renders `widget` offscreen and gives the colour at its centre.
QColor centre_colour(QWidget& widget) {
    // The fixed size puts the centre inside the widget, and ensurePolished applies the style sheet
    // before grab paints it.
    widget.resize(120, 60);
    widget.ensurePolished();
    const QImage image = widget.grab().toImage();
    // For a 120×60 grab at device pixel ratio 1 this reads the pixel at (60, 30).
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

class ThemeTest : public ::testing::Test {
  protected:
    // clock, desktop_ and installed_ are built in that order, so each gets a finished object.
    ThemeTest() : desktop_(clock_), installed_(desktop_) {}
    // Undoes what the tests change, the application sheet and the palette globals, so the order
    // tests run in does not matter.
    ~ThemeTest() override {
        qApp->setStyleSheet(QString());
        _set_palette_globals(QStringLiteral("dark"));
    }

    FakeClock clock_;
    SimulatedDesktop desktop_;
    win::ScopedPlatform installed_;
};

// ---------------------------------------------------------------- mode

TEST(WindowsPreference, AbsentOffWindows) {
    // No surface installed: the program's own answer on this system.
    EXPECT_EQ(windows_prefers_dark(), std::nullopt);
    // With no simulated desktop (plain TEST) there is no preference to read, and system_theme
    // falls back to dark.
    EXPECT_EQ(system_theme(), QStringLiteral("dark"));
}

TEST_F(ThemeTest, WindowsPreferenceReadsAppsUseLightTheme) {
    // 0 means dark, 1 means light; other values such as 2 and -1 also give false, and a missing
    // value gives nullopt, printed as -999 in the failure message.
    const std::pair<std::optional<int64_t>, std::optional<bool>> cases[] = {
        {0, true}, {1, false}, {2, false}, {-1, false}, {std::nullopt, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        desktop_.set_apps_use_light_theme(value);
        EXPECT_EQ(windows_prefers_dark(), expected) << (value ? *value : -999);
    }
}

TEST_F(ThemeTest, ResolveThemeTable) {
    struct Case {
        QString setting;
        std::optional<int64_t> registry;
        const char* expected;
    };
    // "light" and "dark" win whatever the preference says, in any case and with spaces around;
    // other words such as "blue" or "lightish" give dark; "system", empty, null and blank follow
    // the preference: 1 gives light, 0 or missing gives dark.
    const Case cases[] = {
        {"light", std::nullopt, "light"},
        {" LIGHT ", 0, "light"},
        {"Dark", 1, "dark"},
        {"dark", 1, "dark"},
        {"blue", 1, "dark"},
        {"lightish", 1, "dark"},
        {"system", 1, "light"},
        {" System ", 0, "dark"},
        {"system", std::nullopt, "dark"},
        {"", 1, "light"},
        {QString(), 1, "light"},
        {"   ", 0, "dark"},
    };
    for (const Case& c : cases) {
        desktop_.set_apps_use_light_theme(c.registry);
        EXPECT_EQ(resolve_theme(c.setting), QString::fromLatin1(c.expected))
            << '"' << c.setting.toStdString() << "\" registry "
            << (c.registry ? std::to_string(*c.registry) : "missing");
    }
}

// ---------------------------------------------------------- application

TEST_F(ThemeTest, ApplyThemeSetsTheModesSheetAndIsStable) {
    // With the preference at 1, "system" resolves to light. Each setting is applied twice: the
    // second call gives the same mode and leaves the sheet unchanged.
    desktop_.set_apps_use_light_theme(1);
    const std::pair<const char*, const char*> cases[] = {
        {"light", "light"}, {"dark", "dark"}, {"system", "light"}, {"nonsense", "dark"}};
    for (const auto& [setting, mode] : cases) {
        const QString expected = QString::fromLatin1(mode);
        EXPECT_EQ(apply_theme(qApp, QString::fromLatin1(setting)), expected) << setting;
        const QString sheet = qApp->styleSheet();
        EXPECT_EQ(sheet, application_style_sheet(expected)) << setting;
        EXPECT_EQ(apply_theme(qApp, QString::fromLatin1(setting)), expected) << setting;
        EXPECT_EQ(qApp->styleSheet(), sheet) << setting;
    }
    EXPECT_NE(application_style_sheet("light"), application_style_sheet("dark"));
    // With no application to style, apply_theme still resolves and returns the mode.
    EXPECT_EQ(apply_theme(nullptr, QStringLiteral("light")), QStringLiteral("light"));
}

TEST_F(ThemeTest, ApplicationSheetPaintsTheGreenPrimaryButton) {
    // The primaryButton object name picks the green rule; a plain QWidget shows the sheet's
    // background colour for the same mode.
    const std::pair<const char*, QColor> cases[] = {{"dark", QColor("#8ee000")},
                                                    {"light", QColor("#467c00")}};
    for (const auto& [mode, colour] : cases) {
        apply_theme(qApp, QString::fromLatin1(mode));
        QPushButton primary(QStringLiteral(" "));
        primary.setObjectName(QStringLiteral("primaryButton"));
        EXPECT_EQ(centre_colour(primary), colour) << mode;

        QWidget plain;
        EXPECT_EQ(centre_colour(plain),
                  QColor(QString::fromLatin1(mode) == "dark" ? "#101722" : "#f7f9fc"))
            << mode;
    }
}

// Paints `child` (filling a host that carries `host_sheet`) and gives the
// colour at the child's centre as #rrggbb.
std::string painted_colour(QWidget* child, const QString& host_sheet) {
    // child becomes a child of the stack host, so host's destructor deletes it; the widgets built
    // by make() therefore need no other owner.
    QWidget host;
    host.setStyleSheet(host_sheet);
    auto* layout = new QVBoxLayout(&host);
    // Zero margins make the child fill the host, and activate() lays it out now so
    // child->geometry() is valid before the grab.
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(&host);
    layout->addWidget(child);
    host.resize(160, 80);
    host.ensurePolished();
    layout->activate();
    const QImage image = host.grab().toImage();
    return image.pixelColor(child->geometry().center()).name().toStdString();
}

// Returns a factory, not a widget, so each case builds a fresh widget only when painted_colour is
// about to take it; object_name matches #name rules and setup sets a state such as disabled or
// checked.
template <typename W>
std::function<QWidget*()> make(const char* object_name = nullptr,
                               std::function<void(W&)> setup = nullptr) {
    return [object_name, setup]() -> QWidget* {
        auto* w = new W();
        if (object_name != nullptr) w->setObjectName(QString::fromLatin1(object_name));
        if (setup) setup(*w);
        return w;
    };
}

// One painting check: the mode to apply, a label for failure messages, the widget factory and the
// expected #rrggbb.
struct PaintCase {
    const char* mode;
    const char* what;
    std::function<QWidget*()> widget;
    const char* expected;
};

TEST_F(ThemeTest, ApplicationSheetRulesReachTheirWidgets) {
    const PaintCase cases[] = {
        {"dark", "push button", make<QPushButton>(), "#222d3b"},
        {"light", "push button", make<QPushButton>(), "#ffffff"},
        {"dark", "group box", make<QGroupBox>(), "#151e2b"},
        {"light", "group box", make<QGroupBox>(), "#ffffff"},
        {"dark", "line edit", make<QLineEdit>(), "#0d141e"},
        {"light", "line edit", make<QLineEdit>(), "#ffffff"},
        {"dark", "dialog", make<QDialog>(), "#101722"},
    };
    for (const PaintCase& c : cases) {
        apply_theme(qApp, QString::fromLatin1(c.mode));
        // An empty host sheet leaves only the application sheet applied.
        EXPECT_EQ(painted_colour(c.widget(), QString()), c.expected) << c.mode << ' ' << c.what;
    }
}

// The colour at the centre of a check box's indicator.
std::string indicator_colour(bool ticked, const QString& host_sheet) {
    QWidget host;
    host.setStyleSheet(host_sheet);
    // The box has no layout and stays at (0, 0) in host, so its indicator rectangle is also where
    // to read host's grab.
    auto* box = new QCheckBox(QStringLiteral("x"), &host);
    box->setChecked(ticked);
    box->resize(120, 30);
    host.resize(120, 30);
    host.ensurePolished();
    box->ensurePolished();
    QStyleOptionButton option;
    option.initFrom(box);
    // subElementRect gives the indicator's rectangle for the box's current style, so the pixel
    // read is inside the indicator and not its label.
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    return host.grab().toImage().pixelColor(indicator.center()).name().toStdString();
}

TEST_F(ThemeTest, CheckBoxIndicatorsTakeTheSheetsColours) {
    struct Case {
        const char* mode;
        bool window_sheet;
        bool ticked;
        const char* expected;
    };
    // Ticked boxes take green from the application sheet and the accent colours from the window
    // sheet; unticked ones take the control colour.
    const Case cases[] = {
        {"dark", false, true, "#8ee000"},  // application sheet: green
        {"dark", true, true, "#7138a8"},   // window sheet: accent_dark
        {"light", true, true, "#6a2c9f"},
        {"dark", true, false, "#0d1318"},  // unticked: control
    };
    for (const Case& c : cases) {
        const QString mode = QString::fromLatin1(c.mode);
        apply_theme(qApp, mode);
        // The window sheet is filled from the current palette, so the globals must follow the mode
        // before window_style_sheet is built.
        _set_palette_globals(mode);
        EXPECT_EQ(indicator_colour(c.ticked, c.window_sheet ? window_style_sheet(mode) : QString()),
                  c.expected)
            << c.mode << (c.window_sheet ? " window" : " application") << " ticked " << c.ticked;
    }
}

TEST_F(ThemeTest, WindowSheetRulesReachTheirWidgets) {
    auto disabled = [](QPushButton& b) { b.setEnabled(false); };
    auto checked = [](QToolButton& b) {
        b.setCheckable(true);
        b.setChecked(true);
    };
    // Value 0 and no text leave the groove showing at the centre, not the chunk or a percentage.
    auto empty_bar = [](QProgressBar& b) {
        b.setRange(0, 100);
        b.setValue(0);
        b.setTextVisible(false);
    };
    const PaintCase cases[] = {
        {"dark", "push button", make<QPushButton>(), "#171e25"},
        {"light", "push button", make<QPushButton>(), "#ffffff"},
        {"dark", "disabled push button", make<QPushButton>(nullptr, {disabled}), "#11171d"},
        {"light", "disabled push button", make<QPushButton>(nullptr, {disabled}), "#edf1f5"},
        {"dark", "primary button", make<QPushButton>("primaryButton"), "#7138a8"},
        {"light", "primary button", make<QPushButton>("primaryButton"), "#6a2c9f"},
        {"dark", "line edit", make<QLineEdit>(), "#0d1318"},
        {"dark", "sidebar", make<QFrame>("sidebar"), "#0b1116"},
        {"light", "sidebar", make<QFrame>("sidebar"), "#eef2f7"},
        {"dark", "warning card", make<QFrame>("warningCard"), "#1a1423"},
        {"light", "warning card", make<QFrame>("warningCard"), "#f8f0ff"},
        {"dark", "card", make<QFrame>("card"), "#151c22"},
        {"dark", "checked navigation entry", make<QToolButton>("navButton", {checked}), "#30213f"},
        {"light", "checked navigation entry", make<QToolButton>("navButton", {checked}), "#e7d8f5"},
        {"dark", "progress groove", make<QProgressBar>(nullptr, {empty_bar}), "#242b32"},
        {"light", "progress groove", make<QProgressBar>(nullptr, {empty_bar}), "#dce3ea"},
    };
    for (const PaintCase& c : cases) {
        // As in the program: the application sheet underneath, the window's on top.
        const QString mode = QString::fromLatin1(c.mode);
        // As in the program: the application sheet underneath, the window's sheet on the host on
        // top.
        apply_theme(qApp, mode);
        _set_palette_globals(mode);
        EXPECT_EQ(painted_colour(c.widget(), window_style_sheet(mode)), c.expected)
            << c.mode << ' ' << c.what;
    }
}

// ------------------------------------------------------------- palettes

TEST(Palettes, BothHaveEveryRoleInOrderAsRrggbb) {
    // The expected roles in table order; the static_assert fails the build if PALETTE_ROLE_COUNT
    // and this list differ in length.
    const char* roles[] = {"accent",       "accent_soft", "accent_dark", "green",   "red",
                           "amber",        "text",        "muted",       "card",    "card_alt",
                           "border",       "sidebar",     "background",  "control", "button",
                           "button_hover", "nav_hover"};
    static_assert(std::size(roles) == PALETTE_ROLE_COUNT);
    // Only lowercase six-digit hex such as #b26dff passes, so #B26DFF or #fff would fail.
    const QRegularExpression rrggbb(QStringLiteral("^#[0-9a-f]{6}$"));
    for (const PaletteTable* table : {&DARK_PALETTE, &LIGHT_PALETTE}) {
        for (std::size_t i = 0; i < PALETTE_ROLE_COUNT; ++i) {
            EXPECT_STREQ((*table)[i].role, roles[i]);
            EXPECT_TRUE(rrggbb.match(QString::fromLatin1((*table)[i].color)).hasMatch())
                << (*table)[i].color;
        }
    }
    EXPECT_EQ(palette_color(DARK_PALETTE, "accent"), QStringLiteral("#b26dff"));
    EXPECT_EQ(palette_color(LIGHT_PALETTE, "accent"), QStringLiteral("#7c38b5"));
    // An unknown role gives an empty string, which StyleTemplates uses below to spot names no
    // table knows.
    EXPECT_EQ(palette_color(LIGHT_PALETTE, "no_such_role"), QString());
}

// Every named colour of the current palette, in role order.
QStringList named_colours(const CurrentPalette& p) {
    // Listed in the same role order as the tables so the two lists compare entry by entry.
    return {p.ACCENT,     p.ACCENT_SOFT, p.ACCENT_DARK, p.GREEN,        p.RED,      p.AMBER,
            p.TEXT,       p.MUTED,       p.CARD,        p.CARD_ALT,     p.BORDER,   p.SIDEBAR,
            p.BACKGROUND, p.CONTROL_BG,  p.BUTTON_BG,   p.BUTTON_HOVER, p.NAV_HOVER};
}

QStringList table_colours(const PaletteTable& table) {
    QStringList out;
    for (const PaletteColor& c : table) out << QString::fromLatin1(c.color);
    return out;
}

TEST(Palettes, OnlyTheExactWordLightSelectsTheLightPalette) {
    // Holds only while every earlier test that changed the globals set them back to dark.
    EXPECT_EQ(named_colours(current_palette()), table_colours(DARK_PALETTE));  // start-up
    // Case and spaces count here, unlike resolve_theme: "LIGHT" and " light" give dark. "light"
    // comes twice to show the palette switches back after a dark case.
    const std::pair<const char*, const PaletteTable*> cases[] = {
        {"light", &LIGHT_PALETTE}, {"LIGHT", &DARK_PALETTE}, {" light", &DARK_PALETTE},
        {"light", &LIGHT_PALETTE}, {"dark", &DARK_PALETTE},  {"system", &DARK_PALETTE},
        {"", &DARK_PALETTE},
    };
    for (const auto& [mode, table] : cases) {
        _set_palette_globals(QString::fromLatin1(mode));
        EXPECT_EQ(named_colours(current_palette()), table_colours(*table)) << '"' << mode << '"';
        EXPECT_EQ(current_palette_mode(),
                  table == &LIGHT_PALETTE ? QStringLiteral("light") : QStringLiteral("dark"));
    }
    _set_palette_globals(QStringLiteral("dark"));
}

// -------------------------------------------------------- window sheet

TEST(WindowStyleSheet, UsesThePaletteAndTheModesExtraColours) {
    for (const char* mode : {"light", "dark"}) {
        const QString m = QString::fromLatin1(mode);
        _set_palette_globals(m);
        const QString sheet = window_style_sheet(m);
        // '@' marks a placeholder, so none left means every @name@ got a colour.
        EXPECT_FALSE(sheet.contains(QLatin1Char('@'))) << mode;  // every name filled in
        EXPECT_TRUE(sheet.contains(current_palette().ACCENT)) << mode;
        const WindowExtraColors& x = window_extra_colors(m);
        for (const QString& colour :
             {x.sidebar_border, x.active_card_background, x.danger_card_border,
              x.warning_card_background, x.nav_checked_text, x.control_border,
              x.disabled_button_text, x.progress_groove, x.tooltip_background}) {
            EXPECT_TRUE(sheet.contains(colour)) << mode << ' ' << colour.toStdString();
        }
    }
    _set_palette_globals(QStringLiteral("dark"));
    // The extra colours are case-sensitive as well: "LIGHT" gets dark's set.
    EXPECT_EQ(window_extra_colors("LIGHT"), window_extra_colors("dark"));
    EXPECT_EQ(window_extra_colors("light").warning_card_background, QStringLiteral("#f8f0ff"));
    EXPECT_EQ(window_extra_colors("dark").warning_card_background, QStringLiteral("#1a1423"));
}

// ------------------------------------------------------ style templates

// Every sheet is a resource whose placeholders its tables fill, and every
// colour of the application and extra tables is used by its sheet: a colour
// renamed on one side only shows up here, not as a rule Qt silently drops.
TEST(StyleTemplates, EveryPlaceholderIsFilledAndEveryTableColourUsed) {
    // `tables` may fill the sheet's names; every role of each `all_used` table must appear in it.
    // The window sheet must use all its extra colours but not every palette role, and first_run
    // has no such check.
    struct Case {
        const char* sheet;
        const char* mode;
        std::vector<ColorTable> tables;  // filled from, in order
        std::vector<ColorTable> all_used;
    };
    const Case cases[] = {
        {"application_dark", "dark", {APP_DARK_COLORS}, {APP_DARK_COLORS}},
        {"application_light", "light", {APP_LIGHT_COLORS}, {APP_LIGHT_COLORS}},
        {"window",
         "dark",
         {DARK_PALETTE, window_extra_color_table("dark")},
         {window_extra_color_table("dark")}},
        {"window",
         "light",
         {LIGHT_PALETTE, window_extra_color_table("light")},
         {window_extra_color_table("light")}},
        {"first_run", "dark", {DARK_PALETTE}, {}},
        {"first_run", "light", {LIGHT_PALETTE}, {}},
    };
    for (const Case& c : cases) {
        // style_template gives the sheet with its @name@ placeholders, and unfilled_style_names
        // lists the names; an empty list would mean the template lost its placeholders.
        const QString raw = style_template(QString::fromLatin1(c.sheet));
        ASSERT_FALSE(raw.isEmpty()) << c.sheet;
        const QStringList names = unfilled_style_names(raw);
        EXPECT_FALSE(names.isEmpty()) << c.sheet;
        for (const QString& name : names) {
            const QByteArray role = name.toLatin1();
            // A name counts as known when any table gives it a non-empty colour.
            const bool known = std::any_of(c.tables.begin(), c.tables.end(), [&](ColorTable t) {
                return !palette_color(t, role.constData()).isEmpty();
            });
            EXPECT_TRUE(known) << c.sheet << ' ' << c.mode << ": no colour for @"
                               << role.constData() << '@';
        }
        for (const ColorTable& table : c.all_used) {
            for (const PaletteColor& entry : table) {
                EXPECT_TRUE(names.contains(QString::fromLatin1(entry.role)))
                    << c.sheet << ' ' << c.mode << ": " << entry.role << " is never used";
            }
        }
    }
    for (const char* mode : {"light", "dark"}) {
        const QString m = QString::fromLatin1(mode);
        _set_palette_globals(m);
        // After the real fill, no placeholder may remain in either sheet.
        EXPECT_EQ(unfilled_style_names(application_style_sheet(m)), QStringList()) << mode;
        EXPECT_EQ(unfilled_style_names(window_style_sheet(m)), QStringList()) << mode;
    }
    _set_palette_globals(QStringLiteral("dark"));
}

TEST(StyleTemplates, ANameWithoutAColourStaysAndIsNamed) {
    const QString sheet = QStringLiteral(
        "QLabel { color: @accent@; background: @nowhere@; }"
        " QFrame { border: 1px solid @accent@; }");
    // Each known name is replaced wherever it occurs (both @accent@), while @nowhere@ stays as
    // written and is then listed as unfilled.
    const QString filled = fill_style_template(sheet, {DARK_PALETTE});
    EXPECT_EQ(filled, QStringLiteral("QLabel { color: #b26dff; background: @nowhere@; }"
                                     " QFrame { border: 1px solid #b26dff; }"));
    EXPECT_EQ(unfilled_style_names(filled), QStringList{QStringLiteral("nowhere")});
    // The window sheet without its extra colours: each missing one is named.
    const QStringList missing =
        unfilled_style_names(fill_style_template(style_template("window"), {DARK_PALETTE}));
    EXPECT_TRUE(missing.contains(QStringLiteral("sidebar_border")));
    EXPECT_TRUE(missing.contains(QStringLiteral("tooltip_background")));
    EXPECT_FALSE(missing.contains(QStringLiteral("accent")));
}

TEST(WindowStyleSheet, NoStyleRuleNamesAFontFamily) {
    for (const char* mode : {"light", "dark"}) {
        _set_palette_globals(QString::fromLatin1(mode));
        EXPECT_FALSE(window_style_sheet(mode).contains(QStringLiteral("font-family"))) << mode;
        EXPECT_FALSE(application_style_sheet(mode).contains(QStringLiteral("font-family"))) << mode;
    }
    _set_palette_globals(QStringLiteral("dark"));
}

TEST(WindowStyleSheet, DawCardStateSelectsItsColours) {
    struct Case {
        const char* mode;
        const char* state;
        QColor expected;
    };
    // The dawCard rule picks its background by the state property: empty, "active" or "danger".
    const Case cases[] = {
        {"dark", "", QColor("#151c22")},        {"dark", "active", QColor("#151f1a")},
        {"dark", "danger", QColor("#21171b")},  {"light", "", QColor("#ffffff")},
        {"light", "active", QColor("#eaf7ee")}, {"light", "danger", QColor("#fff0f2")},
    };
    for (const Case& c : cases) {
        _set_palette_globals(QString::fromLatin1(c.mode));
        QWidget window;
        window.setStyleSheet(window_style_sheet(QString::fromLatin1(c.mode)));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* card = new QFrame(&window);
        card->setObjectName(QStringLiteral("dawCard"));
        // Set before centre_colour's ensurePolished, so the [state] selector already matches when
        // the card is first styled.
        card->setProperty("state", QString::fromLatin1(c.state));
        layout->addWidget(card);
        EXPECT_EQ(centre_colour(window), c.expected) << c.mode << ' ' << c.state;
    }
    _set_palette_globals(QStringLiteral("dark"));
}

}  // namespace
}  // namespace nolu
