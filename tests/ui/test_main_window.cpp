// The frame: screen fitting, navigation, closing and the rebuild for a
// colour mode.

#include <QLayout>

#include "test_main_window_fixture.h"
#include "theme.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

TEST(FitWindowTo, FitsTheWorkAreaAndCentresTheWindow) {
    struct Case {
        std::optional<QRect> area;
        WindowFit expected;
    };
    const Case cases[] = {
        // 1366 x 768 display with a 40 px task bar.
        {QRect(0, 0, 1366, 728), {QSize(1325, 698), QSize(1080, 630), QPoint(20, 15)}},
        {QRect(0, 0, 1920, 1040), {QSize(1480, 860), QSize(1080, 630), QPoint(220, 90)}},
        // Too narrow for the minimum width: cut to the work area.
        {QRect(0, 0, 1024, 728), {QSize(1024, 698), QSize(1024, 630), QPoint(0, 15)}},
        // A second-monitor offset is kept.
        {QRect(1920, 40, 1920, 1040), {QSize(1480, 860), QSize(1080, 630), QPoint(2140, 130)}},
        // No primary screen: a fixed size, left where the system puts it.
        {std::nullopt, {QSize(1280, 720), QSize(1120, 650), std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_window_to(c.area), c.expected)
            << (c.area ? c.area->width() : 0) << "x" << (c.area ? c.area->height() : 0);
    }
}

TEST_F(MainWindowTest, SidebarHasSevenEntriesThatSwitchPages) {
    MainWindow& w = make_window();
    QStringList labels;
    for (QToolButton* b : w.nav_buttons) labels << b->text();
    EXPECT_EQ(labels, (QStringList{"Tổng quan", "Tự động lưu", "Sao lưu", "Khôi phục", "Cài đặt",
                                   "Cập nhật", "Nhật ký"}));
    EXPECT_EQ(w.pages->count(), 7);
    EXPECT_TRUE(w.nav_buttons[0]->isChecked());
    EXPECT_EQ(w.pages->currentIndex(), 0);

    w.nav_buttons[4]->click();
    EXPECT_EQ(w.pages->currentIndex(), 4);
    EXPECT_TRUE(w.nav_buttons[4]->isChecked());
    EXPECT_FALSE(w.nav_buttons[0]->isChecked());

    // The dashboard's "Cài đặt tự động lưu" leads to page 1 and its entry.
    w.nav_buttons[0]->click();
    w.dashboard_voro_button->click();
    EXPECT_EQ(w.pages->currentIndex(), 1);
    EXPECT_TRUE(w.nav_buttons[1]->isChecked());
}

TEST_F(MainWindowTest, HeaderAndFooterStartWithTheirTexts) {
    MainWindow& w = make_window();
    EXPECT_EQ(w.windowTitle(), "NOLU RAZE DIVE TOOL");
    EXPECT_EQ(w.objectName(), "mainWindow");
    EXPECT_EQ(w.protection_title->text(), "ĐANG CHỜ");
    EXPECT_EQ(w.protection_detail->text(), "Chưa mở DAW");
    EXPECT_EQ(w.power_footer->text(), "● Lưu khẩn cấp: Bật");
    EXPECT_EQ(w.startup_footer->text(), "● Không tự khởi động cùng Windows");
}

// "Sẵn sàng" only where there is a server to ask; the note follows the
// address in force.
TEST_F(MainWindowTest, FooterSaysWhetherAnUpdateServerIsConfigured) {
    MainWindow& w = make_window();
    ASSERT_TRUE(w.update_footer);
    EXPECT_EQ(w.update_footer->text(), "↑ Cập nhật: chưa cấu hình máy chủ");

    config.update_manifest_url = "https://updates.example.com/nolu.json";
    w.apply();
    EXPECT_EQ(w.update_footer->text(), "↑ Cập nhật: Sẵn sàng");
    w.apply_theme_mode("light");
    EXPECT_EQ(w.update_footer->text(), "↑ Cập nhật: Sẵn sàng");
}

TEST_F(MainWindowTest, CloseHidesUntilCloseIsAllowed) {
    MainWindow& w = make_window();
    w.show();
    ASSERT_TRUE(w.isVisible());

    EXPECT_FALSE(w.close());  // refused: the program lives on in the tray
    EXPECT_FALSE(w.isVisible());

    w.show();
    w.allow_close();
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, SameModeRebuildsNothingAndSystemCountsAsDark) {
    config.theme = "system";
    MainWindow& w = make_window();
    EXPECT_EQ(w._theme_mode, "dark");
    QStackedWidget* before = w.pages;

    w.apply_theme_mode("dark");
    w.apply_theme_mode("system");
    w.apply_theme_mode("LIGHT");  // only the exact word selects light
    EXPECT_EQ(w.pages, before);

    w.apply_theme_mode("light");
    EXPECT_NE(w.pages, before);
    EXPECT_EQ(w._theme_mode, "light");
}

TEST_F(MainWindowTest, RebuildKeepsPageLogAndStatusesButDropsUnappliedEdits) {
    const auto beat = project("Beat.flp");
    config.interval_minutes = 3;
    MainWindow& w = make_window();
    QStringList previews;
    QObject::connect(&w, &MainWindow::theme_preview_requested,
                     [&](const QString& t) { previews << t; });

    w.append_log("10:00:00  Đã phát hiện FL Studio: Beat");
    w.append_log("10:00:05  Đã lưu Beat.flp");
    w.update_status("fl_studio", "Đang bảo vệ", to_qstring(beat) + " · Có 2 cửa sổ");
    w.update_status("ableton_live", "Chờ lựa chọn", "Project mới chưa được lưu");
    w.fl_pause_button->click();
    // Edits that are never applied: another interval and another folder.
    w.nav_buttons[1]->click();
    w.interval->setCurrentIndex(w.interval->findText("10 phút"));
    prompts.answer_path(to_qstring(tmp / "Elsewhere"));
    w.browse_button->click();
    ASSERT_EQ(w.root_edit->text(), to_qstring(tmp / "Elsewhere"));
    w.nav_buttons[5]->click();
    // The shell stores the chosen theme before it asks for the rebuild.
    config.theme = "light";
    const AppConfig stored = config;

    w.apply_theme_mode("light");

    EXPECT_EQ(w.pages->currentIndex(), 5);
    EXPECT_TRUE(w.nav_buttons[5]->isChecked());
    EXPECT_EQ(w.log->toPlainText(),
              "10:00:00  Đã phát hiện FL Studio: Beat\n10:00:05  Đã lưu Beat.flp");
    EXPECT_EQ(w.fl_status->text(), "ĐANG BẢO VỆ");
    EXPECT_EQ(w.fl_path->text(), "Beat.flp");
    EXPECT_EQ(w.fl_path->toolTip(), to_qstring(beat));
    EXPECT_EQ(w.fl_card->property("state").toString(), "active");
    EXPECT_TRUE(w.fl_complete_button->isEnabled());
    EXPECT_EQ(w.fl_pause_button->text(), "Tiếp tục");  // still paused
    EXPECT_EQ(w.ableton_status->text(), "CHỜ LỰA CHỌN");
    EXPECT_EQ(w.ableton_path->text(), "Project mới chưa được lưu");
    EXPECT_FALSE(w.warning_card->isHidden());
    EXPECT_EQ(w.protection_title->text(), "ĐANG BẢO VỆ");
    // Unapplied edits are gone; the record was never touched.
    EXPECT_EQ(w.interval->currentText(), "3 phút");
    EXPECT_EQ(w.dashboard_interval->text(), "3 phút");
    EXPECT_EQ(w.root_edit->text(), to_qstring(root));
    EXPECT_EQ(w.storage_path_label->text(), to_qstring(root));
    EXPECT_TRUE(w.storage_free_label->text().startsWith("Backup 0.00 / 20 GB"));
    EXPECT_EQ(config, stored);
    // Reloading the controls announces the stored theme once, nothing else.
    EXPECT_EQ(previews, QStringList{"light"});
}

// A laptop at 125 % scaling leaves about 614 logical pixels of height: the
// dashboard's margins tighten there, also across a rebuild, and a taller
// window gets the designed ones back.
TEST_F(MainWindowTest, ShortWindowTightensTheDashboardAndATallOneRestoresIt) {
    MainWindow& w = make_window();
    w.show();
    auto designed = [&] {
        EXPECT_EQ(w.fl_card->layout()->contentsMargins(), QMargins(19, 18, 19, 17));
        EXPECT_EQ(w.fl_card->minimumHeight(), 178);
        EXPECT_EQ(w.warning_card->minimumHeight(), 92);
    };
    auto tight = [&] {
        EXPECT_LT(w.fl_card->layout()->contentsMargins().top(), 18);
        EXPECT_LT(w.warning_card->minimumHeight(), 92);
    };
    w.setMinimumSize(1080, 600);
    w.resize(1325, 737);  // 1366 x 768
    QApplication::processEvents();
    designed();

    w.resize(1093, 614);
    QApplication::processEvents();
    tight();
    w.apply_theme_mode(w._theme_mode == "light" ? "dark" : "light");
    QApplication::processEvents();
    tight();

    w.resize(1480, 860);
    QApplication::processEvents();
    designed();
}

}  // namespace
}  // namespace nolu::test

namespace nolu::test {
namespace {

// "system" on a light desktop builds the window light from the start: the
// shell shows it straight away, before a rebuild's old widgets are gone.
TEST_F(MainWindowTest, TheSystemSettingBuildsTheWindowInTheDesktopsMode) {
    config.theme = QStringLiteral("system");
    for (const auto& [light, mode] : {std::pair{1, "light"}, std::pair{0, "dark"}}) {
        desktop.set_apps_use_light_theme(light);
        MainWindow& window = make_window();
        EXPECT_EQ(window.styleSheet(), nolu::window_style_sheet(QString::fromLatin1(mode))) << mode;
    }
}

}  // namespace
}  // namespace nolu::test
