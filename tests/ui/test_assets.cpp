/*
 * Loads what asset_path gives for each named asset: every image must load square with an alpha
 * channel, each icon file must hold frames of the listed widths, and an unknown name must yield a
 * null image or pixmap.
 */
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include "ui/assets.h"

namespace nolu::ui {
namespace {

TEST(Assets, EveryNamedImageLoadsFromTheCompiledResources) {
    const char* images[] = {LOGO,        FL_STUDIO_LOGO, ABLETON_LIVE_LOGO, NAV_DASHBOARD,
                            NAV_AUTOSAVE, NAV_BACKUP,    NAV_RESTORE,       NAV_SETTINGS,
                            NAV_UPDATE,  NAV_LOG,        CARD_DISK,         CARD_DATABASE,
                            CARD_FOLDER};
    for (const char* name : images) {
        const QImage image(asset_path(name));
        EXPECT_FALSE(image.isNull()) << name;
        EXPECT_EQ(image.width(), image.height()) << name;
        EXPECT_TRUE(image.hasAlphaChannel()) << name;
    }
}

TEST(Assets, IconFilesCarrySmallAndLargeSizes) {
    const std::pair<const char*, QList<int>> icons[] = {
        {APP_ICON, {16, 32, 48, 256}},
        {TRAY_ICON, {16, 20, 32}},
    };
    for (const auto& [name, sizes] : icons) {
        QImageReader reader(asset_path(name));
        ASSERT_TRUE(reader.canRead()) << name << ": " << reader.errorString().toStdString();
        QList<int> found;
        // The do/while reads the first frame before jumpToNextImage is asked, so a single-image
        // file still records its one width.
        do {
            const QImage frame = reader.read();
            ASSERT_FALSE(frame.isNull()) << name;
            found << frame.width();
        } while (reader.jumpToNextImage());
        // Only the listed widths are required; extra frames pass, so 16, 32, 48, 64, 256 passes
        // for APP_ICON but 16, 32, 256 fails on 48.
        for (int size : sizes) EXPECT_TRUE(found.contains(size)) << name << " lacks " << size;

        const QIcon icon(asset_path(name));
        EXPECT_FALSE(icon.isNull()) << name;
    }
}

TEST(Assets, MissingImageGivesANullImageNotAnError) {
    EXPECT_TRUE(QImage(asset_path("nav/no-such-image.png")).isNull());
    EXPECT_TRUE(QIcon(asset_path("nav/no-such-image.png")).pixmap(22, 22).isNull());
}

}  // namespace
}  // namespace nolu::ui
