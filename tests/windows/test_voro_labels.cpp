// Which menu labels are the plain Voro command, and how a label is reduced
// before it is compared.

#include <gtest/gtest.h>

#include "windows/voro_automation.h"

namespace nolu::test {
namespace {

// Checks, row by row, how win::normalize_menu_text reduces a menu label and whether
// win::is_direct_voro_label takes it as the plain save command, then checks
// win::_has_unsaved_marker on window titles. Each LabelCase pairs a raw label with the reduced
// text it must give and the verdict expected. The rows expect the reduction to lowercase the
// label, drop '&' mnemonics, cut at the tab, strip a trailing shortcut and trailing dots or
// ellipses, and collapse spaces. For the verdict, the reduced text must be one of the accepted
// phrases, so one extra word such as "as", "copy", "all" or "selected" rejects it.
struct LabelCase {
    QString label;
    QString normalized;
    bool direct;
};

// Both functions are checked on the same row, so a right reduction with a wrong verdict still
// fails. For example, "Voro (Shift+Ctrl+S)" must lose the whole parenthesised shortcut to become
// "voro" and then be accepted.
TEST(VoroLabels, NormalisedAndJudgedAsOneTable) {
    // The empty QString row covers null input: it reduces to an empty string and is rejected.
    // "Voro.Project" keeps its single dot, so it never becomes "voro project" and is rejected.
    // "Voro (Copy)" keeps its brackets because they hold no shortcut.
    const LabelCase cases[] = {
        // Accepted.
        {QStringLiteral("&Voro\tCtrl+S"), QStringLiteral("voro"), true},
        {QStringLiteral("Voro (Ctrl+S)"), QStringLiteral("voro"), true},
        {QStringLiteral("Voro Ctrl + S"), QStringLiteral("voro"), true},
        {QStringLiteral("Voro   CMD+s  "), QStringLiteral("voro"), true},
        {QStringLiteral("Voro (Shift+Ctrl+S)"), QStringLiteral("voro"), true},
        {QStringLiteral("Voro..."), QStringLiteral("voro"), true},
        {QStringLiteral("Voro Project"), QStringLiteral("voro project"), true},
        {QStringLiteral("  VORO   Song "), QStringLiteral("voro song"), true},
        {QStringLiteral("Voro Live Set"), QStringLiteral("voro live set"), true},
        {QStringLiteral("Lưu dự án…"), QStringLiteral("lưu dự án"), true},
        {QStringLiteral("LƯU"), QStringLiteral("lưu"), true},
        {QStringLiteral("&Lưu Project"), QStringLiteral("lưu project"), true},
        {QStringLiteral("Lưu Live Set\tCtrl+S"), QStringLiteral("lưu live set"), true},
        // Rejected phrases, wherever they occur.
        {QStringLiteral("Voro &As...\tCtrl+Shift+S"), QStringLiteral("voro as"), false},
        {QStringLiteral("Voro a Copy"), QStringLiteral("voro a copy"), false},
        {QStringLiteral("Voro Copy..."), QStringLiteral("voro copy"), false},
        {QStringLiteral("Voro New Version"), QStringLiteral("voro new version"), false},
        {QStringLiteral("Collect All and Voro"), QStringLiteral("collect all and voro"), false},
        {QStringLiteral("Lưu thành..."), QStringLiteral("lưu thành"), false},
        {QStringLiteral("Lưu bản sao"), QStringLiteral("lưu bản sao"), false},
        {QStringLiteral("Lưu phiên bản mới"), QStringLiteral("lưu phiên bản mới"), false},
        // An English DAW's menu words for the same commands.
        {QStringLiteral("Save"), QStringLiteral("save"), true},
        {QStringLiteral("&Save\tCtrl+S"), QStringLiteral("save"), true},
        {QStringLiteral("Save (Ctrl+S)"), QStringLiteral("save"), true},
        {QStringLiteral("Save project"), QStringLiteral("save project"), true},
        {QStringLiteral("Save &song"), QStringLiteral("save song"), true},
        {QStringLiteral("Save Live Set"), QStringLiteral("save live set"), true},
        {QStringLiteral("SAVE LIVE SET\tCtrl+S"), QStringLiteral("save live set"), true},
        {QStringLiteral("Save As\u2026"), QStringLiteral("save as"), false},
        {QStringLiteral("Save &as...\tCtrl+Shift+S"), QStringLiteral("save as"), false},
        {QStringLiteral("Save a Copy..."), QStringLiteral("save a copy"), false},
        {QStringLiteral("Save Copy"), QStringLiteral("save copy"), false},
        {QStringLiteral("Save Live Set As\u2026"), QStringLiteral("save live set as"), false},
        {QStringLiteral("Save project as"), QStringLiteral("save project as"), false},
        {QStringLiteral("Save new version"), QStringLiteral("save new version"), false},
        {QStringLiteral("Save New Version (Ctrl+Alt+S)"), QStringLiteral("save new version"),
         false},
        {QStringLiteral("Collect All and Save"), QStringLiteral("collect all and save"), false},
        {QStringLiteral("Save all"), QStringLiteral("save all"), false},
        {QStringLiteral("Don't Save"), QStringLiteral("don't save"), false},
        // Not on the accepted list.
        {QStringLiteral("Voro Live Set As..."), QStringLiteral("voro live set as"), false},
        {QStringLiteral("Voro Selected"), QStringLiteral("voro selected"), false},
        {QStringLiteral("Voro (Copy)"), QStringLiteral("voro (copy)"), false},
        {QStringLiteral("Voro.Project"), QStringLiteral("voro.project"), false},
        {QStringLiteral("File"), QStringLiteral("file"), false},
        {QString(), QString(), false},
    };
    // EXPECT rather than ASSERT lets every row run, so one run lists every label that fails.
    for (const LabelCase& c : cases) {
        // The raw label goes into the failure message because the rows carry no names of their
        // own.
        EXPECT_EQ(win::normalize_menu_text(c.label), c.normalized) << c.label.toStdString();
        EXPECT_EQ(win::is_direct_voro_label(c.label), c.direct) << c.label.toStdString();
    }
}

// Only a shortcut with nothing after it is stripped. Anything after a tab is dropped whether or
// not it looks like a shortcut.
TEST(VoroLabels, ShortcutIsOnlyCutAtTheEnd) {
    // "Ctrl+S" in the middle is part of the label, not an accelerator.
    EXPECT_EQ(win::normalize_menu_text("Voro Ctrl+S now"), "voro ctrl+s now");
    // The accelerator column ends the label, whatever follows the tab.
    EXPECT_EQ(win::normalize_menu_text("Voro\tAs..."), "voro");
    // A single dot is kept; runs of dots and the ellipsis go.
    EXPECT_EQ(win::normalize_menu_text("v1.2 Voro.. set…"), "v1.2 voro set");
}

// A star anywhere in the title counts, not only right after the file name. A lone "*" is enough,
// while a title without one, or an empty QString, reads as saved.
TEST(UnsavedMarker, AnyStarInTheTitle) {
    EXPECT_TRUE(win::_has_unsaved_marker("My Song.flp* - FL Studio 21"));
    EXPECT_TRUE(win::_has_unsaved_marker("*"));
    EXPECT_TRUE(win::_has_unsaved_marker("Untitled* - Ableton Live 12 Suite"));
    EXPECT_FALSE(win::_has_unsaved_marker("My Song.flp - FL Studio 21"));
    EXPECT_FALSE(win::_has_unsaved_marker(QString()));
}

}  // namespace
}  // namespace nolu::test
