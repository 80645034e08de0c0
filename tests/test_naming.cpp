// Safe names and targets for never-saved projects.
#include <gtest/gtest.h>

#include "naming.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;

// Characters in <>:"/\|?* and control characters become '_'. Then blanks are stripped from both
// ends, then dots, one pass each. An empty result becomes "Untitled", and longer names are cut to
// 120 characters.
TEST(SafeName, Rules) {
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {"", "Untitled"},
        {"...", "Untitled"},
        {"   ", "Untitled"},
        {"a:b?c", "a_b_c"},
        {"<>:\"/\\|?*", "_________"},
        {QString("tab\there\x01"), "tab_here_"},
        {"  .hidden.  ", "hidden"},
        {". . x . .", " . x . "},  // blanks first, then dots: one pass each
        {QString::fromUtf8("Bài hát mới"), QString::fromUtf8("Bài hát mới")},
        {QString(150, 'x'), QString(120, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_name(c.in), c.out) << c.in.toStdString();
}

TEST(SafeName, CountsCharactersNotCodeUnits) {
    // 130 such characters are 260 UTF-16 units; the result keeps 120 characters, so the cut counts
    // code points and never splits a pair.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");  // one character, two UTF-16 units
    QString long_text;
    for (int i = 0; i < 130; ++i) long_text += clef;
    const QString out = safe_name(long_text);
    EXPECT_EQ(out.toUcs4().size(), 120);
}

// The target is the root, then the folder label, then stem plus timestamp used as both folder and
// file name. While that file exists, _2, _3 and so on go on the file name inside the same folder.
TEST(UntitledTarget, FollowsTheNamingPatternAndCountsCollisions) {
    test::TempDir tmp;
    const QDateTime when(QDate(2025, 3, 14), QTime(9, 30, 5));
    const fs::path first =
        make_untitled_target(tmp.path(), "FL Studio", "FL_Untitled", ".flp", when);
    EXPECT_EQ(first, tmp / "FL Studio/FL_Untitled_20250314_093005/FL_Untitled_20250314_093005.flp");
    EXPECT_FALSE(fs::exists(first.parent_path())) << "nothing is created";

    test::write_file(first, "x");
    const fs::path second =
        make_untitled_target(tmp.path(), "FL Studio", "FL_Untitled", ".flp", when);
    EXPECT_EQ(second,
              tmp / "FL Studio/FL_Untitled_20250314_093005/FL_Untitled_20250314_093005_2.flp");
    test::write_file(second, "x");
    EXPECT_EQ(make_untitled_target(tmp.path(), "FL Studio", "FL_Untitled", ".flp", when).filename(),
              "FL_Untitled_20250314_093005_3.flp");

    EXPECT_EQ(
        make_untitled_target(tmp.path(), "Ableton Live", "Ableton_Untitled", ".als", when),
        tmp / "Ableton Live/Ableton_Untitled_20250314_093005/Ableton_Untitled_20250314_093005.als");
}

// Without a time argument the current time is used; only the date part of the name is checked.
TEST(UntitledTarget, DefaultsToNow) {
    test::TempDir tmp;
    const fs::path p = make_untitled_target(tmp.path(), "FL Studio", "FL_Untitled", ".flp");
    EXPECT_TRUE(to_qstring(p.filename())
                    .startsWith("FL_Untitled_" + QDate::currentDate().toString("yyyyMMdd")));
}

}  // namespace
}  // namespace nolu
