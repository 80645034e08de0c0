/*
 * Tests for picking and applying the application font. _choose_font_family uses the default family
 * when it is installed, or else the first installed name from a fixed fallback order. It returns
 * the name as the font database spells it, or keeps the default when no fallback is installed.
 * configure_application_font applies a family and a point size to the application font and returns
 * the family. The fixture saves the application font and restores it after each test.
 */
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <gtest/gtest.h>

#include "font_runtime.h"

namespace nolu {
namespace {

struct FamilyCase {
    const char* name;
    QString default_family;
    QStringList installed;
    QString expected;
};

// Order examples: with installed {Tahoma, Arial, DejaVu Sans} the result is Arial, so Arial ranks
// first in the fallback order. DejaVu Sans alone gives no fallback, so the default stays.
TEST(FontRuntime, ChoosesDefaultThenFallbacksInOrder) {
    const FamilyCase cases[] = {
        {"installed default in the database's capitals", "segoe ui",
         {"Arial", "Segoe UI", "Tahoma"}, "Segoe UI"},
        {"installed default wins over fallbacks", "DejaVu Sans", {"Arial", "DejaVu Sans"},
         "DejaVu Sans"},
        {"missing default takes first installed fallback", "Nope Sans",
         {"Tahoma", "Arial", "DejaVu Sans"}, "Arial"},
        {"fallback order, not database order", "Nope Sans",
         {"Tahoma", "Segoe UI Variable Text"}, "Segoe UI Variable Text"},
        {"fallback compared case-insensitively", "Nope Sans", {"TAHOMA"}, "TAHOMA"},
        {"empty default takes a fallback", "", {"Segoe UI"}, "Segoe UI"},
        {"nothing installed keeps the default", "Nope Sans", {"DejaVu Sans"}, "Nope Sans"},
    };
    for (const FamilyCase& c : cases) {
        EXPECT_EQ(_choose_font_family(c.default_family, c.installed), c.expected) << c.name;
    }
}

// The application font is global, so each test restores it to keep its changes from reaching the
// next test.
class ApplicationFont : public ::testing::Test {
protected:
    void SetUp() override { saved_ = QApplication::font(); }
    void TearDown() override { QApplication::setFont(saved_); }

    QFont saved_;
};

TEST_F(ApplicationFont, InstalledFamilyKeepsDatabaseFormAndSizeBecomes95) {
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    const QString installed = families.first();

    // The family is given in capitals, so the test shows that the database's own spelling is
    // returned and applied.
    QFont font(installed.toUpper());
    font.setPointSizeF(9.0);
    QApplication::setFont(font);

    EXPECT_EQ(configure_application_font(qApp), installed);
    EXPECT_EQ(QApplication::font().family(), installed);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 9.5);
}

// 9.505 is close enough to the 9.5 target that the size is not rewritten.
TEST_F(ApplicationFont, SizeWithinToleranceIsLeftAlone) {
    QFont font = QApplication::font();
    font.setPointSizeF(9.505);
    QApplication::setFont(font);

    configure_application_font(qApp);
    EXPECT_NEAR(QApplication::font().pointSizeF(), 9.505, 1e-9);
}

TEST_F(ApplicationFont, PixelSizedFontGetsRequestedPointSize) {
    QFont font = QApplication::font();
    // A pixel-sized font reports a point size of -1, which must still be replaced by the requested
    // 11.0.
    font.setPixelSize(13);  // point size then reads as -1
    QApplication::setFont(font);

    configure_application_font(qApp, 11.0);
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 11.0);
}

TEST_F(ApplicationFont, UninstalledFamilyWithoutFallbacksStays) {
    // None of the fallback families exist on the test machine.
    for (const char* f : _FALLBACK_FAMILIES) {
        // An installed fallback would be chosen instead, so the test cannot show the family being
        // kept.
        if (QFontDatabase::hasFamily(QString::fromUtf8(f))) GTEST_SKIP() << f << " is installed";
    }
    QFont font(QStringLiteral("No Such Family 7f3a"));
    QApplication::setFont(font);

    EXPECT_EQ(configure_application_font(qApp), QStringLiteral("No Such Family 7f3a"));
}

}  // namespace
}  // namespace nolu
