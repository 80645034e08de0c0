// The dashboard: DAW cards from status lines, the protection badge, the
// warning card, the pause and folder buttons, the storage card and the log.

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

#include "test_main_window_fixture.h"
#include "theme.h"
#include "ui/main_window_widgets.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

// Reads the colour the label really paints its text with, as a lowercase "#rrggbb" name, so
// callers compare against palette values passed through toLower().
QString shown_color(QLabel* label) {
    // Polishing applies the style sheet now; a label that was never shown could otherwise still
    // report its default palette, not the one the style sets.
    label->ensurePolished();
    return label->palette().color(label->foregroundRole()).name();
}

// Puts each known status on the FL Studio card in turn and checks five things: the pill text, the
// detail line, the pill colour, the card's "state" property and which buttons are enabled. All
// rows share one window, so each row also shows that the row before left nothing behind.
TEST_F(MainWindowTest, EveryStatusSetsPillCardAndButtons) {
    const auto beat = project("Beat.flp");
    MainWindow& w = make_window();
    // Taken once: the mode never changes in this test, so one palette serves every row.
    const CurrentPalette& p = current_palette();

    struct Row {
        const char* status;
        const char* pill;
        const char* state;
        QString color;
        bool pause_enabled;
        bool complete_enabled;
    };
    // The buttons differ by status. "Đang lưu", "Đã hoàn thành" and "Lỗi" turn off only the
    // complete button. "Đã đóng" turns off pause and complete. "Chưa phát hiện" turns off pause
    // but keeps complete on.
    const Row rows[] = {
        {"Đang bảo vệ", "ĐANG BẢO VỆ", "active", p.GREEN, true, true},
        {"Đã bảo vệ", "ĐÃ BẢO VỆ", "active", p.GREEN, true, true},
        {"Đang lưu", "ĐANG LƯU", "active", p.GREEN, true, false},
        {"Không có thay đổi", "KHÔNG THAY ĐỔI", "active", p.GREEN, true, true},
        {"Đang chờ", "ĐANG CHỜ", "idle", p.AMBER, true, true},
        {"Đang xác định project", "ĐANG XÁC ĐỊNH", "idle", p.AMBER, true, true},
        {"Project mới chưa lưu", "CHƯA LƯU", "idle", p.AMBER, true, true},
        {"Tạm dừng", "TẠM DỪNG", "idle", p.AMBER, true, true},
        {"Đã hoàn thành", "ĐÃ HOÀN THÀNH", "idle", p.AMBER, true, false},
        {"Chờ lựa chọn", "CHỜ LỰA CHỌN", "idle", p.AMBER, true, true},
        {"Không được bảo vệ", "KHÔNG BẢO VỆ", "danger", p.RED, true, true},
        {"Chưa bảo vệ", "CHƯA BẢO VỆ", "danger", p.RED, true, true},
        {"Chưa thể lưu", "CHƯA THỂ LƯU", "danger", p.RED, true, true},
        {"Chưa tìm thấy project", "CHƯA TÌM THẤY", "danger", p.RED, true, true},
        {"Không tìm thấy project", "KHÔNG TÌM THẤY", "danger", p.RED, true, true},
        {"Quyền không khớp", "SAI QUYỀN CHẠY", "danger", p.RED, true, true},
        {"Lỗi", "LỖI", "danger", p.RED, true, false},
        {"Đã đóng", "ĐÃ ĐÓNG", "idle", p.AMBER, false, false},
        {"Chưa phát hiện", "CHƯA PHÁT HIỆN", "idle", p.AMBER, false, true},
        {"Đang chờ DAW tải project", "ĐANG CHỜ DAW TẢI PROJECT", "idle", p.AMBER, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.status);
        // The detail is the full path of a file that exists, which is why the open button stays
        // enabled in every row.
        w.update_status("fl_studio", r.status, to_qstring(beat));
        EXPECT_EQ(w.fl_status->text(), r.pill);
        EXPECT_EQ(w.fl_detail->text(), r.status);
        // Converted to lower case because the palette strings may be written in capitals, while
        // QColor::name() always gives lowercase hex.
        EXPECT_EQ(shown_color(w.fl_status), QString(r.color).toLower());
        EXPECT_EQ(w.fl_card->property("state").toString(), r.state);
        EXPECT_TRUE(w.fl_open_button->isEnabled());
        EXPECT_EQ(w.fl_pause_button->isEnabled(), r.pause_enabled);
        EXPECT_EQ(w.fl_complete_button->isEnabled(), r.complete_enabled);
        // The window keeps the raw status word, not the upper-case pill text shown for it.
        EXPECT_EQ(w._daw_status.get("fl_studio"), QString(r.status));
    }
    // The other card never moved.
    EXPECT_EQ(w.ableton_status->text(), "CHƯA MỞ");
}

// The pill as drawn: its top edge is the border, just inside is the fill.
TEST_F(MainWindowTest, PillColoursFollowClassAndMode) {
    // Checks the pill's border and fill pixels for one status of each class, in both colour modes.
    MainWindow& w = make_window();
    struct Row {
        const char* mode;
        const char* status;
        const char* border;
        const char* background;
    };
    const Row rows[] = {
        {"light", "Đang bảo vệ", "#75bd8d", "#e8f7ed"},
        {"light", "Lỗi", "#d8909b", "#fdecef"},
        {"light", "Đang chờ", "#d6b76f", "#fff6df"},
        {"dark", "Đã bảo vệ", "#2e9a55", "#123b22"},
        {"dark", "Quyền không khớp", "#843747", "#351a22"},
        {"dark", "Tạm dừng", "#725525", "#342914"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + r.status);
        // Runs for every row, even when the mode is unchanged; a rebuild replaces the widgets, so
        // fl_status is read again after it and not held from before.
        w.apply_theme_mode(r.mode);
        w.update_status("fl_studio", r.status, "");
        // grab() renders the label off screen. Row 0 is the border line and row 2 is already
        // inside it. The middle column keeps clear of the rounded corners.
        const QImage pill = w.fl_status->grab().toImage();
        const int x = pill.width() / 2;
        EXPECT_EQ(pill.pixelColor(x, 0).name().toStdString(), r.border);
        EXPECT_EQ(pill.pixelColor(x, 2).name().toStdString(), r.background);
    }
}

// Shows that the project line is cut to the file name, with a tooltip, only when the detail starts
// with the path of an existing file. Surrounding blanks and quotes are dropped, an upper-case
// extension still counts, and text after " · " is kept. A bare name, a path that does not exist or
// plain words are shown as given, with no tooltip.
TEST_F(MainWindowTest, ProjectLineShowsTheFileNameOfARealProjectOnly) {
    const auto beat = project("Beat.flp");
    const auto loud = project("LOUD.FLP");
    const auto live = project("Set.als");
    const QString b = to_qstring(beat);
    MainWindow& w = make_window();

    struct Row {
        const char* key;
        QString detail;
        QString line;
        // A non-empty tooltip doubles as the sign that a project was recognised: the open and
        // complete buttons and the stored path are checked against it.
        QString tooltip;  // empty: nothing recognised
    };
    const Row rows[] = {
        {"fl_studio", b, "Beat.flp", b},
        {"fl_studio", "  \"" + b + "\"  ", "Beat.flp", b},
        {"fl_studio", to_qstring(loud), "LOUD.FLP", to_qstring(loud)},
        {"ableton_live", to_qstring(live), "Set.als", to_qstring(live)},
        {"fl_studio", b + " · Có 2 cửa sổ — chỉ bảo vệ cửa sổ đang hoạt động",
         "Beat.flp · Có 2 cửa sổ — chỉ bảo vệ cửa sổ đang hoạt động", b},
        {"fl_studio", b + " · một · hai", "Beat.flp · một · hai", b},
        {"fl_studio", b + " · ", "Beat.flp", b},
        {"fl_studio", "Beat.flp", "Beat.flp", ""},
        {"fl_studio", to_qstring(tmp / "Songs" / "Gone.flp"),
         to_qstring(tmp / "Songs" / "Gone.flp"), ""},
        {"fl_studio", "DAW đã đóng", "DAW đã đóng", ""},
        {"fl_studio", "", "Mở DAW để bắt đầu", ""},
    };
    // One window takes every row, so a recognised path followed by an unrecognised one also shows
    // the buttons turning off again.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.detail.toStdString());
        w.update_status(r.key, "Đang bảo vệ", r.detail);
        // Picks the card's widgets by the row's key, so the same checks cover both DAWs.
        QLabel* line = QString(r.key) == "fl_studio" ? w.fl_path : w.ableton_path;
        QPushButton* open =
            QString(r.key) == "fl_studio" ? w.fl_open_button : w.ableton_open_button;
        QPushButton* complete =
            QString(r.key) == "fl_studio" ? w.fl_complete_button : w.ableton_complete_button;
        EXPECT_EQ(line->text(), r.line);
        EXPECT_EQ(line->toolTip(), r.tooltip);
        EXPECT_EQ(open->isEnabled(), !r.tooltip.isEmpty());
        EXPECT_EQ(complete->isEnabled(), !r.tooltip.isEmpty());
        // A path is recorded for the key exactly when the line was recognised. A bare "Beat.flp"
        // or a missing file leaves none, even though the line shows it.
        EXPECT_EQ(w._daw_paths.get(r.key).value().has_value(), !r.tooltip.isEmpty());
    }
}

// The badge and the auto-save pill from both DAWs' statuses and the pause
// buttons. A failing DAW outweighs one that saves; a save that found nothing
// to change worked; an open DAW that waits is never "not open"; the pill
// never says "BẬT" while nothing will be saved.
TEST_F(MainWindowTest, BadgeAndAutosavePillTellWhatTheDawsAreDoing) {
    using Mark = BadgeMark::Symbol;
    // One row per combination of both DAWs' statuses and pause presses, with the badge title,
    // detail, colour and mark and the auto-save pill text expected for it.
    struct Row {
        const char* fl;
        const char* ableton;
        bool fl_paused;  // pause button pressed, the engine's answer not yet in
        bool ableton_paused;
        const char* title;
        const char* detail;
        // A member pointer, because the palette can only be fetched after each row's window is
        // built.
        QString CurrentPalette::*color;
        Mark mark;
        const char* pill;
    };
    // Worked cases. "Lỗi" beside "Đang lưu" gives "CẦN CHÚ Ý" in red while the pill stays "BẬT".
    // "Đã hoàn thành" beside "Tạm dừng" keeps the finished title but the pill reads "TẠM DỪNG". A
    // pause click on "Đang chờ" before the engine answers already gives "Tự động lưu đang tạm
    // dừng".
    const Row rows[] = {
        {"Đang bảo vệ", "Chưa phát hiện", false, false, "ĐANG BẢO VỆ", "Tool đang hoạt động",
         &CurrentPalette::GREEN, Mark::Tick, "BẬT"},
        {"Lỗi", "Đang lưu", false, false, "CẦN CHÚ Ý", "Kiểm tra trạng thái project",
         &CurrentPalette::RED, Mark::Exclamation, "BẬT"},
        {"Đã bảo vệ", "Quyền không khớp", false, false, "CẦN CHÚ Ý", "Kiểm tra trạng thái project",
         &CurrentPalette::RED, Mark::Exclamation, "BẬT"},
        {"Đang bảo vệ", "Chưa thể lưu", false, false, "CẦN CHÚ Ý", "Kiểm tra trạng thái project",
         &CurrentPalette::RED, Mark::Exclamation, "BẬT"},
        {"Quyền không khớp", "Đã hoàn thành", false, false, "CẦN CHÚ Ý",
         "Kiểm tra trạng thái project", &CurrentPalette::RED, Mark::Exclamation, "BẬT"},
        {"Không có thay đổi", "Đã đóng", false, false, "ĐANG BẢO VỆ", "Tool đang hoạt động",
         &CurrentPalette::GREEN, Mark::Tick, "BẬT"},
        {"Đã hoàn thành", "Đã đóng", false, false, "ĐÃ HOÀN THÀNH", "Đã tạo bản FINAL",
         &CurrentPalette::ACCENT, Mark::Flag, "ĐÃ XONG"},
        {"Đã hoàn thành", "Tạm dừng", false, false, "ĐÃ HOÀN THÀNH", "Đã tạo bản FINAL",
         &CurrentPalette::ACCENT, Mark::Flag, "TẠM DỪNG"},
        {"Đang chờ DAW tải project", "Chưa phát hiện", false, false, "ĐANG CHỜ",
         "Đang chờ DAW hoặc project", &CurrentPalette::AMBER, Mark::Clock, "BẬT"},
        {"Đang xác định project", "Đã đóng", false, false, "ĐANG CHỜ", "Đang chờ DAW hoặc project",
         &CurrentPalette::AMBER, Mark::Clock, "BẬT"},
        {"Project mới chưa lưu", "Chờ lựa chọn", false, false, "ĐANG CHỜ",
         "Đang chờ DAW hoặc project", &CurrentPalette::AMBER, Mark::Clock, "BẬT"},
        {"Tạm dừng", "Đang kiểm tra", false, false, "ĐANG CHỜ", "Đang chờ DAW hoặc project",
         &CurrentPalette::AMBER, Mark::Clock, "BẬT"},
        {"Tạm dừng", "Đã đóng", false, false, "ĐANG CHỜ", "Tự động lưu đang tạm dừng",
         &CurrentPalette::AMBER, Mark::Clock, "TẠM DỪNG"},
        {"Tạm dừng", "Tạm dừng", false, false, "ĐANG CHỜ", "Tự động lưu đang tạm dừng",
         &CurrentPalette::AMBER, Mark::Clock, "TẠM DỪNG"},
        {"Đang chờ", "Chưa phát hiện", true, false, "ĐANG CHỜ", "Tự động lưu đang tạm dừng",
         &CurrentPalette::AMBER, Mark::Clock, "TẠM DỪNG"},
        {"Tạm dừng", "Đang chờ", false, true, "ĐANG CHỜ", "Tự động lưu đang tạm dừng",
         &CurrentPalette::AMBER, Mark::Clock, "TẠM DỪNG"},
        {"Chưa phát hiện", "Chưa phát hiện", false, false, "ĐANG CHỜ", "Chưa mở DAW",
         &CurrentPalette::AMBER, Mark::Clock, "BẬT"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.fl) + (r.fl_paused ? " (paused)" : "") + " / " + r.ableton +
                     (r.ableton_paused ? " (paused)" : ""));
        // A fresh window for each row, so pause presses and statuses from earlier rows cannot leak
        // in.
        MainWindow& w = make_window();
        const CurrentPalette& p = current_palette();
        // Statuses come before the clicks: the pause button is enabled only once a status allows
        // it, and the paused rows use "Đang chờ", which does.
        w.update_status("fl_studio", r.fl, "");
        w.update_status("ableton_live", r.ableton, "");
        if (r.fl_paused) w.fl_pause_button->click();
        if (r.ableton_paused) w.ableton_pause_button->click();

        EXPECT_EQ(w.protection_title->text(), r.title);
        EXPECT_EQ(w.protection_detail->text(), r.detail);
        EXPECT_EQ(shown_color(w.protection_title), (p.*r.color).toLower());
        EXPECT_EQ(w.protection_mark->look().symbol, r.mark);
        EXPECT_EQ(w.autosave_indicator->text(), r.pill);
        // The pill is amber while paused, accent when done, green when on.
        const QString pill = QString::fromUtf8(r.pill);
        // The "on" green is written out per mode rather than taken as p.GREEN, so the pill's green
        // is checked as its own value.
        const QString pill_color = pill == "TẠM DỪNG"         ? p.AMBER
                                   : pill == "ĐÃ XONG"        ? p.ACCENT
                                   : w._theme_mode == "light" ? QString("#146c34")
                                                              : QString("#86eca1");
        EXPECT_EQ(shown_color(w.autosave_indicator), pill_color.toLower());
    }
}

// The mark as drawn, in both modes: its fill just inside the ring on the
// left, its symbol in the ink colour, a different drawing for each state.
TEST_F(MainWindowTest, BadgeMarkIsDrawnForItsState) {
    // Draws the badge mark for one state of each class in both modes and checks its fill, its ink
    // and that neighbouring drawings differ.
    MainWindow& w = make_window();
    struct Row {
        const char* mode;
        const char* status;
        const char* fill;
        // When this is null, the tick is drawn in a green of its own, given in tick_ink for that
        // mode.
        QString CurrentPalette::*ink;  // null: the tick's own green
        const char* tick_ink;
    };
    const Row rows[] = {
        {"light", "Đang bảo vệ", "#dff6e6", nullptr, "#146c34"},
        {"light", "Đang chờ", "#fff6df", &CurrentPalette::AMBER, ""},
        {"light", "Lỗi", "#fdecef", &CurrentPalette::RED, ""},
        {"light", "Đã hoàn thành", "#f8f0ff", &CurrentPalette::ACCENT, ""},
        {"dark", "Đã bảo vệ", "#1d713d", nullptr, "#a0f5b5"},
        {"dark", "Tạm dừng", "#342914", &CurrentPalette::AMBER, ""},
        {"dark", "Chưa thể lưu", "#351a22", &CurrentPalette::RED, ""},
        {"dark", "Đã hoàn thành", "#30213f", &CurrentPalette::ACCENT, ""},
    };
    std::vector<QImage> drawn;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " " + r.status);
        w.apply_theme_mode(r.mode);
        w.update_status("fl_studio", r.status, "");
        const QImage mark = w.protection_mark->grab().toImage();
        // Column 6 on the middle row lies just inside the ring on the left, where only the fill
        // shows.
        EXPECT_EQ(mark.pixelColor(6, mark.height() / 2).name().toStdString(), r.fill);
        const QColor ink(r.ink ? current_palette().*r.ink : QString::fromUtf8(r.tick_ink));
        // Counts pixels of exactly the ink colour. Anti-aliased edge pixels do not match, so more
        // than 20 means a solid stroke of the symbol was drawn in that ink.
        int ink_pixels = 0;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x)
                if (mark.pixelColor(x, y).rgb() == ink.rgb()) ++ink_pixels;
        EXPECT_GT(ink_pixels, 20);
        drawn.push_back(mark);
    }
    // Same mode, other state: another picture.
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        if (i % 4 != 0) {
            EXPECT_NE(drawn[i], drawn[i - 1]) << i;
        }
    }
}

// The warning card must stay visible while either DAW is in a state that needs it. The window is
// shown because isVisible() is false for widgets of a hidden window.
TEST_F(MainWindowTest, WarningCardStaysWhileEitherDawNeedsIt) {
    MainWindow& w = make_window();
    w.show();
    QStringList saves;
    QObject::connect(&w, &MainWindow::voro_now_requested, [&] { saves << "save"; });
    EXPECT_FALSE(w.warning_card->isVisible());

    // "Chờ lựa chọn" brings up the card with the status's detail, yet the badge still says "ĐANG
    // BẢO VỆ" because Ableton protects; the card alone does not make the badge call for attention.
    w.update_status("fl_studio", "Chờ lựa chọn", "Project mới chưa có tên");
    w.update_status("ableton_live", "Đang bảo vệ", "");
    EXPECT_TRUE(w.warning_card->isVisible());
    EXPECT_EQ(w.warning_title->text(), "Project hiện tại chưa được lưu");
    EXPECT_EQ(w.warning_detail->text(), "Project mới chưa có tên");
    EXPECT_EQ(w.protection_title->text(), "ĐANG BẢO VỆ");

    // "Không được bảo vệ" changes the card's title and also turns the badge to "CẦN CHÚ Ý";
    // Ableton closing does not remove the card.
    w.update_status("fl_studio", "Không được bảo vệ", "Bạn đã bỏ qua project này");
    w.update_status("ableton_live", "Đã đóng", "DAW đã đóng");
    EXPECT_TRUE(w.warning_card->isVisible());
    EXPECT_EQ(w.warning_title->text(), "Project hiện tại chưa được bảo vệ");
    EXPECT_EQ(w.warning_detail->text(), "Bạn đã bỏ qua project này");
    EXPECT_EQ(w.protection_title->text(), "CẦN CHÚ Ý");

    // The card's button asks for an immediate save by emitting voro_now_requested exactly once per
    // click.
    w.warning_button->click();
    EXPECT_EQ(saves, QStringList{"save"});

    // With FL protected and Ableton closed, neither DAW needs the card any more, so it hides.
    w.update_status("fl_studio", "Đang bảo vệ", "");
    EXPECT_FALSE(w.warning_card->isVisible());
}

// Each click flips the pause button and reports the new state. A status of "Đã đóng" puts the card
// back to unpaused and disabled without emitting a request of its own.
TEST_F(MainWindowTest, PauseButtonTogglesAndClosingResetsIt) {
    const auto beat = project("Beat.flp");
    MainWindow& w = make_window();
    std::vector<std::pair<QString, bool>> requests;
    QObject::connect(&w, &MainWindow::daw_pause_requested,
                     [&](const QString& key, bool paused) { requests.emplace_back(key, paused); });
    // Before any status arrives there is nothing to pause.
    EXPECT_FALSE(w.fl_pause_button->isEnabled());

    w.update_status("fl_studio", "Đang bảo vệ", to_qstring(beat));
    w.fl_pause_button->click();
    EXPECT_EQ(w.fl_pause_button->text(), "Tiếp tục");
    // The only DAW that runs is paused: auto-save says so at once.
    EXPECT_EQ(w.autosave_indicator->text(), "TẠM DỪNG");
    w.fl_pause_button->click();
    EXPECT_EQ(w.fl_pause_button->text(), "Tạm dừng");
    EXPECT_EQ(w.autosave_indicator->text(), "BẬT");
    // Pauses a third time, so the close that follows is seen resetting a card that was paused.
    w.fl_pause_button->click();
    w.update_status("fl_studio", "Đã đóng", "DAW đã đóng");
    EXPECT_EQ(w.fl_pause_button->text(), "Tạm dừng");
    EXPECT_FALSE(w.fl_pause_button->isEnabled());
    // The stored pause flag is cleared too, so a DAW that opens again starts unpaused.
    EXPECT_EQ(w._daw_paused.get("fl_studio"), false);
    EXPECT_EQ(w.autosave_indicator->text(), "BẬT");

    const std::vector<std::pair<QString, bool>> expected{
        {"fl_studio", true}, {"fl_studio", false}, {"fl_studio", true}};
    // Exactly three requests, one per click; the reset on close emitted none.
    EXPECT_EQ(requests, expected);
}

// The complete button reports which DAW it belongs to. The open button opens the folder that holds
// the recognised project, and it checks the file again at the moment of the click.
TEST_F(MainWindowTest, CompleteAndOpenFolderButtonsActOnTheRecognisedProject) {
    const auto beat = project("Beat.flp");
    MainWindow& w = make_window();
    QStringList completes;
    QObject::connect(&w, &MainWindow::complete_project_requested,
                     [&](const QString& key) { completes << key; });

    w.update_status("ableton_live", "Đang bảo vệ", to_qstring(project("Set.als")));
    w.ableton_complete_button->click();
    EXPECT_EQ(completes, QStringList{"ableton_live"});

    w.update_status("fl_studio", "Đang bảo vệ", to_qstring(beat));
    w.fl_open_button->click();
    ASSERT_EQ(desktop.shell_opened().size(), 1u);
    // The shell receives the project's parent folder, not the project file itself, and no dialog
    // was needed.
    EXPECT_EQ(desktop.shell_opened()[0], beat.parent_path());
    EXPECT_TRUE(prompts.asked().empty());

    // The file vanished after its status arrived: refused with a box.
    std::filesystem::remove(beat);
    // The file is gone, so the shell is not called again and one message box explains why.
    w.fl_open_button->click();
    EXPECT_EQ(desktop.shell_opened().size(), 1u);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.last().title, "Chưa xác định được thư mục project");
    EXPECT_TRUE(prompts.last().text.startsWith("Tool chưa xác định được đường dẫn đầy đủ"));
}

// A protected status records the wall time once. A later rebuild must show that same time, not its
// own.
TEST_F(MainWindowTest, ProtectedStatusStampsTheLastSaveTime) {
    MainWindow& w = make_window();
    EXPECT_EQ(w.last_voro_label->text(), "Chưa có lần lưu nào");
    // "Đã bảo vệ" is the status that stamps the time; it is read from the fixture's fake clock.
    w.update_status("fl_studio", "Đã bảo vệ", "");
    // The fake clock's wall time is 2025-03-14 09:30:05 UTC; tests run in UTC.
    EXPECT_EQ(w.last_voro_label->text(), "09:30:05 - 14/03/2025");

    // A rebuild carries the time of that save, not the time of the rebuild.
    clock.advance(3600);
    // An hour later the label is unchanged, so the rebuild replayed the stored stamp and did not
    // record a new one.
    w.apply_theme_mode("light");
    EXPECT_EQ(w.last_voro_label->text(), "09:30:05 - 14/03/2025");
}

// Percentages come from used and limit in GB. 0.5/20 is 2.5 %, rounded to 2; 1.5/20 is 7.5 %,
// rounded to 8. 3/1 is clamped to 100. A limit of 0 gives 70 for 0.7, the same as a limit of 1.
// 0.005/1 is 0.5 %, rounded to 0.
TEST(StorageBarPercent, RoundsHalfToEvenAndClamps) {
    struct Case {
        double used;
        std::int64_t limit;
        int expected;
    };
    const Case cases[] = {
        {0.5, 20, 2}, {1.5, 20, 8}, {3.0, 1, 100}, {0.0, 20, 0}, {0.7, 0, 70}, {0.005, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storage_bar_percent(c.used, c.limit), c.expected) << c.used << "/" << c.limit;
}

// The storage card reads the store on a helper thread: these run the event
// loop until its figures arrive (milliseconds here); the limit only ends a
// test that would hang.
bool wait_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets what is under way land: posted calls, a paint, a reading.
void settle(MainWindow& w) {
    // Waits at least 50 ms, and past that until no store reading is running. A scanner that was
    // never created counts as idle.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    wait_until([&] {
        return std::chrono::steady_clock::now() > until &&
               (!w._storage_scanner || !w._storage_scanner->busy());
    });
}

// Real store contents: sparse copies give the sizes without the disk use.
TEST_F(MainWindowTest, StorageCardShowsUseOfTheRealStore) {
    // Checks the card's figures against real files. Each step adds one more file, so the totals
    // are cumulative: 0.5, 1.5 and then 3.0 GiB.
    MainWindow& w = make_window();
    w.show();
    // The store sits under the chosen root in "Zude Voro Backup"; the layers below it are only a
    // plausible nesting of DAW, project and folder.
    const auto store = root / "Zude Voro Backup" / "FL Studio" / "Beat" / "0123456789";
    std::filesystem::create_directories(store);
    // The file is written empty and then grown with resize_file, so it reports the size without
    // filling the disk.
    auto sparse = [&](const std::string& name, std::uintmax_t bytes) {
        const auto path = store / name;
        write_file(path, "");
        std::filesystem::resize_file(path, bytes);
    };
    // 2^30 bytes. Half of this shows as "0.50", so the card divides by 1024³ to get GB.
    constexpr std::uintmax_t GIB = 1073741824ull;

    struct Step {
        std::uintmax_t add_bytes;
        int limit;
        const char* used_text;
        int bar;
        const char* count;
    };
    const Step steps[] = {
        {GIB / 2, 20, "Backup 0.50 / 20 GB · Ổ còn trống ", 2, "1"},  // 2.5 % -> 2
        {GIB, 20, "Backup 1.50 / 20 GB · Ổ còn trống ", 8, "2"},      // 7.5 % -> 8
        {GIB * 3 / 2, 1, "Backup 3.00 / 1 GB · Ổ còn trống ", 100, "3"},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.used_text);
        // A new name each step, so the file count on the card goes 1, 2, 3.
        sparse("copy" + std::to_string(n++) + ".flp", s.add_bytes);
        // The card measures against the limit in force: applying it (or
        // the same one again) refreshes the card at once.
        w.nav_buttons[2]->click();
        w.max_backup_gb->setValue(s.limit);
        w.apply();
        // The count changes last, once the helper thread's figures have landed, so waiting on it
        // makes the other figures safe to check.
        ASSERT_TRUE(wait_until([&] { return w.backup_count_label->text() == s.count; }));
        EXPECT_TRUE(w.storage_free_label->text().startsWith(s.used_text))
            << w.storage_free_label->text().toStdString();
        EXPECT_TRUE(w.storage_free_label->text().endsWith(" GB"));
        EXPECT_EQ(w.storage_progress->value(), s.bar);
    }
}

// A store of a hundred thousand copies takes most of a second to walk: a
// hidden window never walks it, and a shown one only after its first paint.
TEST_F(MainWindowTest, HiddenWindowNeverWalksTheStoreAndAShownOneAfterItsFirstPaint) {
    // A small store the card could read, so a count of "0" below can only mean it was never read.
    const auto store = root / "Zude Voro Backup" / "FL Studio" / "Beat" / "0123456789";
    write_file(store / "Beat_1.flp", "1");
    write_file(store / "Beat_2.flp", "2");
    MainWindow& w = make_window();
    // Ten seconds on, the five-second limit on unforced readings cannot be what keeps the readings
    // below from running.
    clock.advance(10.0);
    // A forced refresh, a protected save and a direct timer tick: all three ask for a reading
    // while the window is hidden.
    w._refresh_storage(true);
    w.update_status("fl_studio", "Đã bảo vệ", "");
    QMetaObject::invokeMethod(w._storage_timer, "timeout", Qt::DirectConnection);
    settle(w);
    // Hidden, none of them created a scanner, and the timer never started.
    EXPECT_EQ(w._storage_scanner, nullptr);  // no reading was ever asked for
    EXPECT_FALSE(w._storage_timer->isActive());
    EXPECT_EQ(w.backup_count_label->text(), "0");

    // Records, at the label's first paint, whether a scanner already existed. Returning false lets
    // the paint go ahead as normal.
    struct PaintSpy : QObject {
        MainWindow* window = nullptr;
        bool painted = false, walking_at_paint = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !painted) {
                painted = true;
                walking_at_paint = window->_storage_scanner != nullptr;
            }
            return false;
        }
    } spy;
    spy.window = &w;
    w.storage_free_label->installEventFilter(&spy);
    w.show();
    // Showing the window does read the store in the end, since both files are counted.
    ASSERT_TRUE(wait_until([&] { return w.backup_count_label->text() == "2"; }));
    EXPECT_TRUE(spy.painted);
    // No reading had started when the first paint came, so the card appears before the walk
    // begins.
    EXPECT_FALSE(spy.walking_at_paint);
    EXPECT_TRUE(w._storage_timer->isActive());
    w.storage_free_label->removeEventFilter(&spy);
}

// The timer repeats every 10 seconds but runs only while the dashboard is actually on screen: each
// step changes visibility and checks the result.
TEST_F(MainWindowTest, StorageTimerRunsOnlyWhileTheCardIsOnScreen) {
    MainWindow& w = make_window();
    ASSERT_EQ(w._storage_timer->interval(), 10000);
    EXPECT_FALSE(w._storage_timer->isSingleShot());
    struct Step {
        const char* name;
        std::function<void()> act;
        bool running;
    };
    const Step steps[] = {
        {"shown", [&] { w.show(); }, true},
        {"another page", [&] { w.nav_buttons[4]->click(); }, false},
        {"the dashboard again", [&] { w.nav_buttons[0]->click(); }, true},
        {"minimised", [&] { w.showMinimized(); }, false},
        {"restored", [&] { w.showNormal(); }, true},
        {"rebuilt", [&] { w.apply_theme_mode("light"); }, true},
        {"hidden", [&] { w.hide(); }, false},
        {"shown again", [&] { w.show(); }, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        // Waited for, since showing, minimising and rebuilding can take effect through queued
        // events.
        EXPECT_TRUE(wait_until([&] { return w._storage_timer->isActive() == s.running; }));
    }
    // Its turn reads the store again, forced.
    write_file(root / "Zude Voro Backup" / "x" / "a.flp", "x");
    // The fake clock has not moved since the window was shown, so this tick reading the new file
    // shows that the timer forces its reading past the five-second limit.
    QMetaObject::invokeMethod(w._storage_timer, "timeout", Qt::DirectConnection);
    EXPECT_TRUE(wait_until([&] { return w.backup_count_label->text() == "1"; }));
}

// Readings that are not forced are dropped until five seconds have passed since the last one.
TEST_F(MainWindowTest, UnforcedStorageRefreshesWaitFiveSeconds) {
    MainWindow& w = make_window();
    w.show();
    // A folder without a store shows its figures without a walk.
    EXPECT_TRUE(w.storage_free_label->text().startsWith("Backup 0.00 / 20 GB"));
    const auto store = root / "Zude Voro Backup" / "x";
    write_file(store / "a.flp", "x");

    // Only 4 s since the show: the refresh is dropped and the new file stays uncounted.
    clock.advance(4.0);
    w._refresh_storage();
    settle(w);
    EXPECT_EQ(w.backup_count_label->text(), "0");
    // Exactly 5 s is enough, so this limit includes its end.
    clock.advance(1.0);
    w._refresh_storage();
    EXPECT_TRUE(wait_until([&] { return w.backup_count_label->text() == "1"; }));

    // A protected save asks for a refresh too, under the same limit.
    write_file(store / "b.flp", "x");
    // Right after that reading, a protected save's refresh is dropped in the same way; once the
    // clock has moved another 5 s it goes through.
    w.update_status("fl_studio", "Đã bảo vệ", "");
    settle(w);
    EXPECT_EQ(w.backup_count_label->text(), "1");
    clock.advance(5.0);
    w.update_status("fl_studio", "Đã bảo vệ", "");
    EXPECT_TRUE(wait_until([&] { return w.backup_count_label->text() == "2"; }));
}

// What changed while the card was out of sight (a save, a cleanup, a
// restore) is read as soon as it is back, the five seconds or not.
TEST_F(MainWindowTest, ChangesWhileTheCardIsHiddenAreReadWhenItComesBack) {
    // A card that is off screen does not read the store even when a reading is due; it reads once
    // the card comes back.
    const auto store = root / "Zude Voro Backup" / "x";
    write_file(store / "a.flp", "x");
    MainWindow& w = make_window();
    w.show();
    ASSERT_TRUE(wait_until([&] { return w.backup_count_label->text() == "1"; }));

    // The settings page hides the dashboard card.
    w.nav_buttons[4]->click();
    write_file(store / "b.flp", "x");
    // Five seconds have passed and a save asks for a reading, but the hidden card still shows the
    // old count.
    clock.advance(5.0);
    w.update_status("fl_studio", "Đã bảo vệ", "");
    settle(w);
    EXPECT_EQ(w.backup_count_label->text(), "1");

    // Back on the dashboard, the missed change is read at once without any clock movement.
    w.nav_buttons[0]->click();
    EXPECT_TRUE(wait_until([&] { return w.backup_count_label->text() == "2"; }));
}

// The rebuilt card must show the figures read before the rebuild at once, not blanks while it
// waits for a new reading.
TEST_F(MainWindowTest, ARebuiltStorageCardShowsTheLastFiguresAtOnce) {
    write_file(root / "Zude Voro Backup" / "x" / "a.flp", "x");
    MainWindow& w = make_window();
    w.show();
    ASSERT_TRUE(wait_until([&] { return w.backup_count_label->text() == "1"; }));
    const QString figures = w.storage_free_label->text();
    ASSERT_TRUE(figures.startsWith("Backup "));

    w.apply_theme_mode("light");
    EXPECT_EQ(w.backup_count_label->text(), "1");
    EXPECT_EQ(w.storage_free_label->text(), figures);
}

TEST_F(MainWindowTest, StorageCardWithoutFolderOrWithAnUnreadableOne) {
    // A root of blanks counts as no folder at all: the card shows prompts and zeros.
    config.autosave_root = "  ";
    MainWindow& w = make_window();
    EXPECT_EQ(w.storage_path_label->text(), "Chưa chọn thư mục");
    EXPECT_EQ(w.storage_free_label->text(), "Hãy chọn một thư mục lưu");
    EXPECT_EQ(w.backup_count_label->text(), "0");
    EXPECT_EQ(w.storage_progress->value(), 0);

    // A folder below a plain file can never be created. Chosen on the
    // card, it waits on the settings page; in force, the card says so.
    w.show();
    // A plain file named "plain", so a folder below it can never be created.
    write_file(tmp / "plain", "x");
    prompts.answer_path(to_qstring(tmp / "plain" / "Music"));
    // Choosing a folder from the card only edits the settings page: the page switches to settings
    // with its unsaved bar, and the dashboard keeps showing the folder in force.
    w.storage_browse_button->click();
    EXPECT_EQ(w.pages->currentIndex(), 4);
    EXPECT_TRUE(w.settings_unsaved_bar->isVisible());
    EXPECT_EQ(w.storage_path_label->text(), "Chưa chọn thư mục");
    // Stands in for applying the setting: the stored folder changes and the card is told of it,
    // then the dashboard is shown again.
    config.autosave_root = to_qstring(tmp / "plain" / "Music");
    w._sync_storage_path(config.autosave_root);
    w._show_page(0);
    EXPECT_EQ(w.storage_path_label->text(), to_qstring(tmp / "plain" / "Music"));
    // The reading of a folder that cannot exist fails, and the card reports it in words with an
    // empty bar.
    EXPECT_TRUE(wait_until(
        [&] { return w.storage_free_label->text() == "Chưa thể đọc dung lượng thư mục"; }));
    EXPECT_EQ(w.storage_progress->value(), 0);
}

TEST_F(MainWindowTest, LogTakesLinesAsPlainText) {
    MainWindow& w = make_window();
    // Markup and ampersands must come out as typed, so the log does not read lines as HTML.
    w.append_log("10:00:00  <b>Beat</b> & co");
    w.append_log("Đã lưu thiết lập.");
    EXPECT_EQ(w.log->toPlainText(), "10:00:00  <b>Beat</b> & co\nĐã lưu thiết lập.");
}

// The dashboard tells what the engine does now: an edit waits on its page,
// marked there and in the sidebar, until it is applied from that page.
TEST_F(MainWindowTest, DashboardShowsTheValuesInForceUntilTheyAreApplied) {
    // Edits on pages 1 and 2 leave the dashboard showing the stored values and mark those pages in
    // the sidebar with "•" until applied.
    MainWindow& w = make_window();
    w.show();
    // A page counts as marked when its sidebar text ends in the bullet.
    auto marked = [&](int page) { return w.nav_buttons[page]->text().endsWith("•"); };
    EXPECT_EQ(w.dashboard_interval->text(), "3 phút");
    EXPECT_EQ(w.dashboard_keep->text(), "30 bản/project");
    for (int page : {1, 2, 4}) EXPECT_FALSE(marked(page)) << page;

    w.nav_buttons[1]->click();
    w.interval->setCurrentIndex(w.interval->findText("2 phút"));
    w.nav_buttons[2]->click();
    w.keep->setValue(12);
    w.nav_buttons[0]->click();
    EXPECT_EQ(w.dashboard_interval->text(), "3 phút");
    EXPECT_EQ(w.dashboard_keep->text(), "30 bản/project");
    EXPECT_TRUE(marked(1));
    EXPECT_TRUE(marked(2));
    EXPECT_FALSE(marked(4));
    // The mark is also given as an accessible description, for readers that skip the bullet.
    EXPECT_EQ(w.nav_buttons[1]->accessibleDescription(), "Có thay đổi chưa lưu");

    // The page says it too, with the apply act right there.
    w.nav_buttons[1]->click();
    EXPECT_TRUE(w.autosave_unsaved_bar->isVisible());
    // Tests only the bar's own visibility within its page, since the settings page is not shown
    // and isVisible() would be false anyway.
    EXPECT_FALSE(w.settings_unsaved_bar->isVisibleTo(w.settings_unsaved_bar->parentWidget()));
    // Choosing the stored value again is no change.
    w.interval->setCurrentIndex(w.interval->findText("3 phút"));
    EXPECT_FALSE(marked(1));
    EXPECT_FALSE(w.autosave_unsaved_bar->isVisible());
    w.interval->setCurrentIndex(w.interval->findText("2 phút"));
    EXPECT_TRUE(w.autosave_unsaved_bar->isVisible());

    // Applying from the auto-save page also stores the keep count edited on page 2, clears every
    // mark and returns to the dashboard.
    w.autosave_apply_button->click();
    EXPECT_EQ(config.interval_minutes, 2);
    EXPECT_EQ(config.keep_versions, 12);
    EXPECT_EQ(w.dashboard_interval->text(), "2 phút");
    EXPECT_EQ(w.dashboard_keep->text(), "12 bản/project");
    for (int page : {1, 2, 4}) EXPECT_FALSE(marked(page)) << page;
    EXPECT_EQ(w.nav_buttons[1]->text(), "Tự động lưu");
    EXPECT_EQ(w.pages->currentIndex(), 0);
}

TEST_F(MainWindowTest, UndoPutsOnePageBackAndLeavesTheOthersEdits) {
    // Kept to show later that neither undo wrote to the record.
    const AppConfig stored = config;
    MainWindow& w = make_window();
    w.show();
    w.nav_buttons[2]->click();
    w.keep->setValue(40);
    w.version_backup->setChecked(false);
    w.nav_buttons[4]->click();
    w.protect_ableton->setChecked(false);
    prompts.answer_path(to_qstring(tmp / "Elsewhere"));
    w.browse_button->click();
    // The folder edit marks the settings page, but the dashboard still shows the root in force.
    EXPECT_TRUE(w.settings_unsaved_bar->isVisible());
    // The folder in force stays on the dashboard until it is applied.
    EXPECT_EQ(w.storage_path_label->text(), to_qstring(root));

    w.nav_buttons[2]->click();
    // Undo on the backup page restores only that page's controls; the settings page stays marked.
    w.backup_revert_button->click();
    EXPECT_EQ(w.keep->value(), 30);
    EXPECT_TRUE(w.version_backup->isChecked());
    EXPECT_FALSE(w.backup_unsaved_bar->isVisible());
    EXPECT_FALSE(w.nav_buttons[2]->text().endsWith("•"));
    EXPECT_TRUE(w.nav_buttons[4]->text().endsWith("•"));

    w.nav_buttons[4]->click();
    w.settings_revert_button->click();
    EXPECT_EQ(w.root_edit->text(), to_qstring(root));
    EXPECT_TRUE(w.protect_ableton->isChecked());
    EXPECT_FALSE(w.settings_unsaved_bar->isVisible());
    // Both undos leave the stored record exactly as it was before any edit.
    EXPECT_EQ(config, stored);
}

// Stored values the controls cannot show (an interval of 4, a thousand
// versions) are what the engine uses: shown on the dashboard as they are,
// and no page counts as changed for showing the nearest choice.
TEST_F(MainWindowTest, StoredValuesOutsideTheChoicesAreNoUnsavedEdit) {
    // Every value here is one the controls cannot hold exactly, or holds in another form: the
    // interval, the counts, the folder with a trailing slash and the watched list.
    config.interval_minutes = 4;
    config.keep_versions = 1000;
    config.max_backup_gb = 5000;
    config.notifications = false;
    config.notification_mode = "errors";
    config.autosave_root = to_qstring(root) + "/";
    config.watched_roots = {"D:\\A", "E:\\B"};
    MainWindow& w = make_window();
    // The dashboard shows the stored interval and count as they are, not the nearest choice the
    // controls display.
    EXPECT_EQ(w.dashboard_interval->text(), "4 phút");
    EXPECT_EQ(w.dashboard_keep->text(), "1000 bản/project");
    for (int page : {1, 2, 4}) {
        EXPECT_FALSE(w._page_has_changes(page)) << page;
        EXPECT_FALSE(w.nav_buttons[page]->text().endsWith("•")) << page;
    }
    // Blanks around the watched items are no change either.
    w.watched_edit->setText("  D:\\A ;E:\\B;  ");
    EXPECT_FALSE(w._page_has_changes(4));
    w.watched_edit->setText("D:\\A");
    EXPECT_TRUE(w._page_has_changes(4));
}

// last_save_text takes the save and current monotonic seconds plus the wall times. Anything under
// 60 s, including a negative age, is "vừa xong". Minutes are whole, 239 s giving 3. Two hours ago
// shows the clock time, and the 12-hour case, which falls on the day before, adds the day and
// month.
TEST(SaveTimes, LastSaveAndNextSaveInTheCardsWords) {
    const QDateTime now(QDate(2025, 3, 14), QTime(9, 30, 5));
    struct Last {
        double ago;
        QDateTime saved;
        const char* text;
    };
    const Last last[] = {
        {0, now, "Lưu lần cuối vừa xong"},
        {-30, now, "Lưu lần cuối vừa xong"},  // the clock was set back
        {59, now, "Lưu lần cuối vừa xong"},
        {60, now, "Lưu lần cuối 1 phút trước"},
        {3 * 60 + 59, now, "Lưu lần cuối 3 phút trước"},
        {59 * 60, now, "Lưu lần cuối 59 phút trước"},
        {2 * 3600, now.addSecs(-2 * 3600), "Lưu lần cuối lúc 07:30"},
        {12 * 3600, now.addSecs(-12 * 3600), "Lưu lần cuối lúc 21:30 13/03"},
    };
    for (const Last& l : last)
        EXPECT_EQ(last_save_text(1000.0 - l.ago, 1000.0, l.saved, now), l.text) << l.ago;

    struct Next {
        double left;
        const char* text;
    };
    const Next next[] = {
        {-5, "Lần lưu tới trong giây lát"},  // overdue: a load guard holds it
        {0, "Lần lưu tới trong giây lát"},
        {59, "Lần lưu tới trong giây lát"},
        {60, "Lần lưu tới sau 1 phút"},
        {61, "Lần lưu tới sau 2 phút"},  // never sooner than it comes
        {180, "Lần lưu tới sau 3 phút"},
    };
    // Under a minute, including overdue, is "trong giây lát". From 60 s on, minutes round up, so
    // 61 s reads "2 phút".
    for (const Next& n : next) EXPECT_EQ(next_save_text(n.left), n.text) << n.left;
}

// The card says when the project was saved and when it saves next, from
// the engine's schedule, and keeps saying it as the clock moves.
TEST_F(MainWindowTest, DawCardsTellTheLastAndTheNextSaveLive) {
    // The next save comes from the engine's schedule through a callback, and the last save from
    // the status stamp; the timing timer keeps both current.
    const auto beat = project("Beat.flp");
    MainWindow& w = make_window();
    std::optional<double> fl_due;
    // Gives the monotonic time of the next save for FL Studio only, so Ableton's lines have
    // nothing to show.
    w.set_next_due_source(
        [&](const QString& key) { return key == "fl_studio" ? fl_due : std::optional<double>(); });
    auto fl = [&] { return QStringList{w.fl_last_save->text(), w.fl_next_save->text()}; };
    EXPECT_EQ(fl(), (QStringList{"", ""}));  // no DAW, no save known

    w.update_status("fl_studio", "Đang bảo vệ", to_qstring(beat));
    // 15 s ahead is under a minute, so the next-save line reads "trong giây lát" after a refresh.
    fl_due = clock.monotonic() + 15;
    w._refresh_daw_timing();
    EXPECT_EQ(fl(), (QStringList{"Chưa có lần lưu nào", "Lần lưu tới trong giây lát"}));

    // While the save runs, no next save is promised, even though one is already scheduled.
    w.update_status("fl_studio", "Đang lưu", "Tự động lưu");
    fl_due = clock.monotonic() + 180;
    EXPECT_EQ(fl(), (QStringList{"Chưa có lần lưu nào", ""}));
    clock.advance(2);
    // The save stamps the last-save time. The next save was due 180 s on at a point now 2 s past,
    // so 178 s are left, rounded up to 3 minutes.
    w.update_status("fl_studio", "Đã bảo vệ", to_qstring(beat));
    EXPECT_EQ(fl(), (QStringList{"Lưu lần cuối vừa xong", "Lần lưu tới sau 3 phút"}));

    // Shown, the window's own timer keeps the lines current.
    w.show();
    ASSERT_TRUE(w._timing_timer->isActive());
    // 65 s later the save is 67 s old, "1 phút", and 113 s are left, "2 phút".
    clock.advance(65);
    ASSERT_TRUE(QMetaObject::invokeMethod(w._timing_timer, "timeout"));
    EXPECT_EQ(fl(), (QStringList{"Lưu lần cuối 1 phút trước", "Lần lưu tới sau 2 phút"}));
    // After another 60 s the save is 127 s old, "2 phút", and 53 s are left, under a minute.
    clock.advance(60);
    ASSERT_TRUE(QMetaObject::invokeMethod(w._timing_timer, "timeout"));
    EXPECT_EQ(fl(), (QStringList{"Lưu lần cuối 2 phút trước", "Lần lưu tới trong giây lát"}));
    w.hide();
    // Hiding stops the timer, as with the storage timer.
    EXPECT_FALSE(w._timing_timer->isActive());

    // Paused: no next save is promised; the last one stays true.
    w.fl_pause_button->click();
    // Paused, the next-save line is empty while the last-save line keeps its text.
    EXPECT_EQ(fl(), (QStringList{"Lưu lần cuối 2 phút trước", ""}));
    w.fl_pause_button->click();

    // A rebuild replays "Đã bảo vệ": not a new save.
    clock.advance(300);
    // The last save was 427 s ago, 7 minutes: the rebuild replayed "Đã bảo vệ" without stamping a
    // new time.
    w.apply_theme_mode("light");
    EXPECT_EQ(fl().value(0), "Lưu lần cuối 7 phút trước");
    EXPECT_EQ(w.ableton_last_save->text(), "");
    EXPECT_EQ(w.ableton_next_save->text(), "");
}

TEST_F(MainWindowTest, ASaveFromAnEarlierRunShowsOnItsCardAndInTheSummary) {
    MainWindow& w = make_window();
    // Saves from an earlier run are handed in as wall times; each card shows its own age straight
    // away.
    w.set_last_saved("ableton_live", clock.wall() - 10 * 60);
    w.set_last_saved("fl_studio", clock.wall() - 30 * 60);
    EXPECT_EQ(w.ableton_last_save->text(), "Lưu lần cuối 10 phút trước");
    EXPECT_EQ(w.fl_last_save->text(), "Lưu lần cuối 30 phút trước");
    // The summary takes the newest save and the display name of the DAW that made it.
    const ProtectionSummary summary = w.protection_summary();
    ASSERT_TRUE(summary.last_saved);
    EXPECT_DOUBLE_EQ(*summary.last_saved, clock.wall() - 10 * 60);
    EXPECT_EQ(summary.last_saved_daw, "Ableton Live");
    // An older record never replaces a newer save.
    w.set_last_saved("ableton_live", clock.wall() - 50 * 60);
    EXPECT_EQ(w.ableton_last_save->text(), "Lưu lần cuối 10 phút trước");
}

}  // namespace
}  // namespace nolu::test
