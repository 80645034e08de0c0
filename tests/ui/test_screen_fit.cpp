// The screens at the sizes producers' laptops have: 1366 x 768, and the same
// display at 125 % scaling (1093 x 614 logical pixels), with the fonts this
// machine has. No button text wider than its button, no label cut, nothing
// past the window's edge; long names shortened in the middle; ticks drawn;
// text contrast at least 4.5:1 in both colour modes.

#include <QCheckBox>
#include <QHelpEvent>
#include <QImage>
#include <QListWidget>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <set>

#include "backup/backup.h"
#include "font_runtime.h"
#include "test_main_window_fixture.h"
#include "theme.h"
#include "ui/assets.h"
#include "ui/complete_project_dialog.h"
#include "ui/first_run_dialog.h"
#include "ui/layout_audit.h"
#include "ui/main_window_widgets.h"
#include "ui/restore_dialog.h"
#include "ui/untitled_prompt.h"
#include "ui/window_frame.h"

namespace nolu::test {
namespace {

struct Size {
    const char* name;
    int width;
    int height;
};
// Three work areas of one 1366 x 768 laptop: the full screen, the same screen at 125 % scaling,
// and that scaled area less a 32-pixel task bar (614 - 32 = 582).
const Size LAPTOP_SIZES[] = {{"1366x768", 1366, 768},
                             {"1093x614 (125 %)", 1093, 614},
                             {"1093x582 (125 %, task bar)", 1093, 582}};
// Each test runs once per mode, and each name is passed both to apply_theme and to the window's
// apply_theme_mode.
const char* const MODES[] = {"light", "dark"};

// The application as the shell sets it up: its font, then the sheet of the
// mode. The sheet is taken off again afterwards.
class ScreenFitTest : public MainWindowTest {
  protected:
    // Runs once before any test of the suite, so every window and dialog measures its text with
    // the application font rather than the platform default.
    static void SetUpTestSuite() { configure_application_font(qApp); }
    // Clears the mode's sheet after each test, so the plain TESTs of this file and the next
    // fixture test start without a sheet left over.
    ~ScreenFitTest() override { qApp->setStyleSheet(QString()); }

    // Sets the sheet on the application and records the mode in the fixture's config, so the
    // application and the config agree on the mode.
    void use_mode(const QString& mode) {
        apply_theme(qApp, mode);
        config.theme = mode;
    }

    // The window sized as it sizes itself on that work area, shown: its
    // client area with the title bar above it fits the work area.
    MainWindow& fitted_window(const QString& mode, const Size& size) {
        // The window is shown before its frame margins are read, so the margins come from a shown
        // window.
        MainWindow& w = make_window();
        w.apply_theme_mode(mode);
        w.show();
        // The work area is placed at the origin; only its width and height come from the size
        // under test.
        const QRect area(0, 0, size.width, size.height);
        const QMargins frame = ui::window_frame_margins(w);
        const WindowFit fit = ui::fit_framed_window_to(area, frame);
        // The minimum is set before the resize: a larger minimum left over from the window's own
        // setup would clamp resize() and leave the window bigger than the fit.
        w.setMinimumSize(fit.minimum);
        w.resize(fit.size);
        // Lets the resize and the relayout it triggers happen before the size is compared.
        QApplication::processEvents();
        EXPECT_EQ(w.size(), fit.size)
            << size.name << " " << mode.toStdString() << ": the window does not fit the work area";
        // The client size grown by the frame margins, placed at the fitted position, is the whole
        // on-screen window, title bar included; all of it must lie inside the work area.
        EXPECT_TRUE(area.contains(QRect(*fit.position, w.size().grownBy(frame))))
            << size.name << " " << mode.toStdString() << ": the frame leaves the work area";
        return w;
    }

    // Statuses that enable every card button and show the warning card,
    // the tallest the dashboard gets.
    void fill_dashboard(MainWindow& w, const std::filesystem::path& fl,
                        const std::filesystem::path& ableton, bool warning) {
        // The FL Studio detail joins the project path with the name of a copy built from the
        // project's stem plus a timestamp suffix, so the line is long even for a short project
        // name.
        w.update_status("fl_studio", "Đã bảo vệ",
                        to_qstring(fl) + " · Đã tạo bản sao " + to_qstring(fl.stem()) +
                            "_2024-05-14_21-18-00.flp");
        // With warning set, Ableton Live gets the waiting status that shows the warning card;
        // otherwise it gets a protecting status whose detail carries the full project path.
        if (warning) {
            w.update_status("ableton_live", "Chờ lựa chọn",
                            "Ableton Live đang mở một project chưa được lưu.");
        } else {
            w.update_status(
                "ableton_live", "Đang bảo vệ",
                to_qstring(ableton) + " · Có 2 cửa sổ — chỉ bảo vệ cửa sổ đang hoạt động");
        }
        // One log line too, so the log area has content when the pages are audited.
        w.append_log("21:03:00  FL Studio: đã lưu " + to_qstring(fl.filename()));
        QApplication::processEvents();
    }

    // Visits every page of the stacked pages in order and audits each one while it is showing, so
    // faults on hidden pages are not missed; each fault list is reported with its page index.
    void expect_every_page_fits(MainWindow& w, const std::string& where) {
        for (int page = 0; page < w.pages->count(); ++page) {
            w._show_page(page);
            QApplication::processEvents();
            // An empty list from audit_layout means the page passed; otherwise each entry is one
            // fault, printed one per line.
            const QStringList faults = ui::audit_layout(&w);
            EXPECT_TRUE(faults.isEmpty()) << where << ", page " << page << ":\n"
                                          << faults.join('\n').toStdString();
        }
    }
};

// The frame counts: at 125 % the work area of a 1366 x 768 laptop is
// 1093 x 614, and a window sized to all of it as a client area hides its
// footer under the task bar. Size, minimum and frame stay inside, with the
// modelled title bar and with a measured frame.
TEST(WindowFrame, ClientAndFrameStayInsideTheWorkArea) {
    // One work area with the frame margins a window would have there.
    struct Case {
        QRect area;
        QMargins frame;
    };
    // The modelled frame has only a title bar: no side or bottom border.
    const QMargins modelled(0, ui::MODELLED_TITLE_BAR_HEIGHT, 0, 0);
    // Covers the three laptop areas, a work area pushed down 40 px by a task bar at the top, a
    // measured frame with 8 px borders, and a second monitor whose area starts at x = 1920.
    const Case cases[] = {
        {QRect(0, 0, 1366, 768), modelled},
        {QRect(0, 0, 1093, 614), modelled},
        {QRect(0, 0, 1093, 582), modelled},
        {QRect(0, 40, 1366, 728), modelled},
        {QRect(0, 0, 1093, 614), QMargins(8, 31, 8, 8)},
        {QRect(1920, 0, 1920, 1040), QMargins(1, 31, 1, 1)},
    };
    for (const Case& c : cases) {
        const WindowFit fit = ui::fit_framed_window_to(c.area, c.frame);
        // A real area must always yield a position; the next line dereferences it.
        ASSERT_TRUE(fit.position);
        // For the 1093 x 614 area with frame (8, 31, 8, 8), the client size can be at most 1077 x
        // 575 for the framed rectangle to fit.
        const QRect framed(*fit.position, fit.size.grownBy(c.frame));
        EXPECT_TRUE(c.area.contains(framed))
            << c.area.width() << 'x' << c.area.height() << ": window with frame at " << framed.x()
            << ',' << framed.y() << ' ' << framed.width() << 'x' << framed.height();
        // The minimum must fit too, or the user could not shrink the window back inside the area
        // after it had been made larger.
        EXPECT_LE(fit.minimum.height() + c.frame.top() + c.frame.bottom(), c.area.height());
        EXPECT_LE(fit.minimum.width() + c.frame.left() + c.frame.right(), c.area.width());
    }
    // Without a screen there is nothing to fit into: the designed size.
    EXPECT_EQ(ui::fit_framed_window_to(std::nullopt, modelled), fit_window_to(std::nullopt));
    // A window of the offscreen platform has no drawn frame: the model holds.
    QWidget window;
    // The offscreen platform draws no frame, so window_frame_margins must fall back to at least
    // the modelled title bar instead of reporting zero.
    EXPECT_GE(ui::window_frame_margins(window).top(), ui::MODELLED_TITLE_BAR_HEIGHT);
}

// Every page, at every laptop area and in both modes, with the warning card showing, which is the
// tallest dashboard.
TEST_F(ScreenFitTest, EveryPageFitsBothLaptopSizesInBothModes) {
    const auto fl = project("Sunset Drive.flp");
    const auto ableton = project("Night Train.als");
    for (const char* mode : MODES) {
        use_mode(mode);
        for (const Size& size : LAPTOP_SIZES) {
            MainWindow& w = fitted_window(mode, size);
            fill_dashboard(w, fl, ableton, true);
            expect_every_page_fits(w, std::string(size.name) + " " + mode);
            // The card buttons are the first to suffer on a narrow window.
            w._show_page(0);
            QApplication::processEvents();
            // Three FL Studio card buttons and one Ableton Live card button.
            for (QPushButton* b : {w.fl_complete_button, w.ableton_complete_button,
                                   w.fl_pause_button, w.fl_open_button}) {
                // isVisibleTo checks against the window, so a button hidden by its own parent or
                // by the layout fails, not only one off screen.
                EXPECT_TRUE(b->isVisibleTo(&w));
                // A button narrower than its size hint cuts its text.
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            }
            // Resets the fixture's window before the next size or mode, so the next fitted_window
            // starts from a new one.
            window.reset();
        }
    }
}

// Names with no spaces cannot wrap, so the only way to make them fit is to shorten them.
TEST_F(ScreenFitTest, LongNamesWithoutSpacesAreShortenedInTheMiddle) {
    const std::string long_folder = "ProducerSessions_2024_CollabWithDJNightOwl_StemsAndBounces";
    // The store root becomes a folder with a long unbroken name, and the config points at it so
    // the storage card shows it.
    root = tmp / long_folder;
    config.autosave_root = to_qstring(root);
    const auto fl = project("SunsetDrive_FinalMixdown_v12_MasterChain_NoLimiter.flp");
    const auto ableton = project("NightTrainRemix_ExtendedClubVersion_v7_WithVocalChops.als");
    for (const char* mode : MODES) {
        use_mode(mode);
        for (const Size& size : LAPTOP_SIZES) {
            const std::string where = std::string(size.name) + " " + mode;
            MainWindow& w = fitted_window(mode, size);
            fill_dashboard(w, fl, ableton, false);
            expect_every_page_fits(w, where);
            w._show_page(0);
            QApplication::processEvents();

            // The storage card stays as wide as its neighbours.
            auto* storage = w.storage_path_label->parentWidget();
            auto* backup = w.backup_count_label->parentWidget();
            auto* autosave = w.dashboard_interval->parentWidget();
            // A 2 px tolerance allows for layout rounding; anything wider means the long path
            // pushed the storage card wider.
            EXPECT_LE(std::abs(storage->width() - backup->width()), 2) << where;
            EXPECT_LE(std::abs(storage->width() - autosave->width()), 2) << where;

            // The texts keep the whole name; the drawing shortens it in the
            // middle, keeping its start and its end.
            auto* path_label = static_cast<ElidingLabel*>(w.storage_path_label);
            // text() keeps the whole path; only the drawn lines are shortened.
            EXPECT_EQ(path_label->text(), to_qstring(root));
            EXPECT_TRUE(path_label->is_shortened()) << where;
            // The lines are asked for at the label's contents width, the width it actually draws
            // into.
            const QStringList lines = path_label->display_lines(path_label->contentsRect().width());
            ASSERT_FALSE(lines.isEmpty());
            // U+2026 is the horizontal ellipsis that marks the cut; its presence together with the
            // kept ending shows the cut is in the middle.
            EXPECT_TRUE(lines.join(' ').contains(QChar(0x2026))) << where;
            EXPECT_TRUE(lines.join(' ').endsWith("Bounces")) << where;

            auto* fl_line = static_cast<ElidingLabel*>(w.fl_path);
            // The path line's text starts with the file name, while the tooltip carries the full
            // path for hovering.
            EXPECT_TRUE(fl_line->text().startsWith(to_qstring(fl.filename())));
            EXPECT_EQ(fl_line->toolTip(), to_qstring(fl));
            const QStringList fl_lines = fl_line->display_lines(fl_line->contentsRect().width());
            // The start of the name and its extension both survive the shortening.
            EXPECT_TRUE(fl_lines.first().startsWith("SunsetDrive_")) << where;
            EXPECT_TRUE(fl_lines.join(' ').contains(".flp")) << where;
            window.reset();
        }
    }
}

// The longest status texts and details the engine sends.
TEST_F(ScreenFitTest, LongStatusesAreShortenedInsteadOfCut) {
    // Status texts that come with long details, checked on each laptop area in both modes.
    for (const char* mode : MODES) {
        use_mode(mode);
        for (const Size& size : LAPTOP_SIZES) {
            const std::string where = std::string(size.name) + " " + mode;
            MainWindow& w = fitted_window(mode, size);
            // A detail made of many words, long enough that it must wrap and be shortened across
            // lines.
            w.update_status("fl_studio", "Quyền không khớp",
                            "FL Studio đang chạy bằng quyền Administrator nhưng NOLU RAZE DIVE "
                            "TOOL thì không. Hãy mở hai ứng dụng cùng quyền để bật Zude Voro.");
            w.update_status("ableton_live", "Đang chờ DAW tải project",
                            "Chờ 27 giây để project mở ổn định trước khi Zude Voro can thiệp");
            QApplication::processEvents();
            // A single layout audit of the dashboard as it is when the window opens.
            const QStringList faults = ui::audit_layout(&w);
            EXPECT_TRUE(faults.isEmpty()) << where << ":\n" << faults.join('\n').toStdString();
            // The texts stay whole for whoever reads them; the status line
            // under the pill shows the status in full.
            EXPECT_EQ(w.ableton_status->text(), "ĐANG CHỜ DAW TẢI PROJECT");
            EXPECT_EQ(w.ableton_detail->text(), "Đang chờ DAW tải project");
            // The shortening keeps the detail's ending in the text, so the full sentence is still
            // there for tooltips and readers.
            EXPECT_TRUE(w.fl_path->text().endsWith("để bật Zude Voro."));
            window.reset();
        }
    }
}

TEST(ElidingLabel, WrapsAtSpacesAndShortensOnlyWordsWiderThanALine) {
    // Every case below expects at most two lines from this label.
    ElidingLabel label(QString(), 2);
    const QFontMetrics fm(label.font());
    // The width of one sample string: "Sunset Drive.flp" fits on one line, while the longer phrase
    // after it must wrap onto a second.
    const int width = fm.horizontalAdvance(QStringLiteral("Sunset Drive.flp · Đã tạo"));
    struct Case {
        const char* text;
        int lines;
        bool shortened;
    };
    // Fitting text, text that wraps into two lines, one unbroken word too wide for a line, such a
    // word after a short one, and twelve words that would need more lines than the cases allow.
    const Case cases[] = {
        {"Sunset Drive.flp", 1, false},
        {"Sunset Drive.flp · Đã tạo bản sao", 2, false},
        {"A_very_long_file_name_without_any_space_at_all_v12.flp", 1, true},
        {"Beat.flp · A_very_long_file_name_without_any_space_at_all_v12.flp", 2, true},
        {"one two three four five six seven eight nine ten eleven twelve", 2, true},
    };
    for (const Case& c : cases) {
        label.setText(QString::fromUtf8(c.text));
        // Every case lays its text out at this same fixed width.
        const QStringList lines = label.display_lines(width);
        EXPECT_EQ(lines.size(), c.lines) << c.text;
        // No drawn line may be wider than the width it was laid out for, shortened or not.
        for (const QString& line : lines)
            EXPECT_LE(fm.horizontalAdvance(line), width) << c.text << " / " << line.toStdString();
        // Lines are joined with spaces because wrapping breaks at spaces; so the joined lines
        // equal the text exactly when nothing was shortened.
        EXPECT_EQ(lines.join(' ') != label.text(), c.shortened) << c.text;
        EXPECT_EQ(label.text(), QString::fromUtf8(c.text));  // the text itself stays whole
    }
}

TEST(ElidingLabel, HoverShowsTheWholeTextOnlyWhenShortened) {
    // A 160 px wide host, far too narrow for the long path, so the label must shorten it.
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* label = new ElidingLabel("D:/ProducerSessions_2024_CollabWithDJNightOwl_StemsAndBounces");
    layout->addWidget(label);
    host.resize(160, 80);
    host.show();
    QApplication::processEvents();
    ASSERT_TRUE(label->is_shortened());
    // A tooltip help event at a point inside the label, with its global position, as a hover would
    // send it.
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(label, &hover);
    // The shortened label shows its whole text as the tooltip.
    EXPECT_EQ(QToolTip::text(), label->text());
    // Hides the tooltip, so it does not stay up for later tests.
    QToolTip::hideText();

    // A short path fits in the same width, so is_shortened turns false once it is laid out again.
    label->setText("D:/Music");
    QApplication::processEvents();
    EXPECT_FALSE(label->is_shortened());
}

TEST(ButtonRow, OneRowWhenItFitsElseTheEndButtonStaysOnTopAndTheRestWrap) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // No margins, so the row gets the host's full width and the widths below are exact.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new ButtonRow;
    auto* pause = new QPushButton("Tạm dừng");
    auto* complete = new QPushButton("Đánh dấu hoàn thành");
    auto* open = new QPushButton("Mở thư mục");
    row->add_button(pause);
    row->add_button(complete);
    // The open button is added with the extra flag set; the test expects it at the right end and
    // on the top row.
    row->add_button(open, true);
    layout->addWidget(row);
    // The stretch lets the row take only the height it asks for instead of being stretched to the
    // host's.
    layout->addStretch(1);
    host.show();

    // The three size hints plus two gaps of 6 px between them: the narrowest width that still
    // holds one row.
    const int one_row =
        pause->sizeHint().width() + complete->sizeHint().width() + open->sizeHint().width() + 2 * 6;
    // Widths of 40 px spare, 1 px short of one row, and barely wider than the widest button, which
    // forces several rows.
    for (int width : {one_row + 40, one_row - 1, complete->sizeHint().width() + 10}) {
        host.resize(width, 200);
        QApplication::processEvents();
        // rows_for returns the rows for the row's actual width, so layout and expectation use the
        // same split.
        const auto rows = row->rows_for(row->width());
        if (width >= one_row) {
            ASSERT_EQ(rows.size(), 1) << width;
            // A rectangle reaching the right edge has right() equal to width - 1.
            EXPECT_EQ(open->geometry().right(), row->width() - 1) << "open sits at the right end";
        } else {
            ASSERT_GE(rows.size(), 2) << width;
            // When the buttons wrap, the open button stays in the first row.
            EXPECT_TRUE(rows.first().contains(open)) << width;
        }
        for (QPushButton* b : {pause, complete, open}) {
            // At every width, each button keeps at least its hinted width and lies wholly inside
            // the row.
            EXPECT_GE(b->width(), b->sizeHint().width()) << width << " " << b->text().toStdString();
            EXPECT_TRUE(row->rect().contains(b->geometry()))
                << width << " " << b->text().toStdString();
        }
        // The row asks for the height of its rows, so nothing below overlaps.
        EXPECT_GE(row->height(), rows.size() * pause->sizeHint().height()) << width;
    }
}

TEST_F(ScreenFitTest, FirstRunDialogFitsAndShowsItsDefaultButtonAsPrimary) {
    for (const char* mode : MODES) {
        use_mode(mode);
        // Folder field empty, short, and a long name without spaces.
        for (const QString& folder : {QString(), to_qstring(tmp / "Music Projects"),
                                      to_qstring(tmp / "ProducerSessions_2024_"
                                                       "CollabWithDJNightOwl_StemsAndBounces")}) {
            // A default-constructed config, as on a first run.
            AppConfig fresh;
            ui::FirstRunDialog dialog(fresh, QIcon(), ui::asset_path(ui::LOGO));
            dialog.folder_edit->setText(folder);
            dialog.show();
            QApplication::processEvents();
            // The dialog must fit the 125 % work area, the largest limit used for dialogs here.
            EXPECT_LE(dialog.width(), 1093) << mode;
            EXPECT_LE(dialog.height(), 614) << mode;
            // Layout faults and contrast faults together; any entry fails the case.
            const QStringList faults = ui::audit_layout(&dialog) + ui::audit_contrast(&dialog);
            EXPECT_TRUE(faults.isEmpty()) << mode << ":\n" << faults.join('\n').toStdString();

            // The default button is painted unlike the other one.
            ASSERT_TRUE(dialog.save_button->isDefault());
            // The whole dialog is grabbed as it is painted, so colours are read from real pixels.
            const QImage image = dialog.grab().toImage();
            auto fill = [&](QWidget* b) {
                // A pixel 4 px in from the button's left edge at mid height lies in the fill, not
                // in the label text.
                const QPoint p = b->mapTo(&dialog, QPoint(4, b->height() / 2));
                return image.pixelColor(p);
            };
            // The default button must be painted in a different fill from the quit button.
            EXPECT_NE(fill(dialog.save_button), fill(dialog.quit_button)) << mode;
            // In the program's purple, not the application sheet's green.
            EXPECT_EQ(
                fill(dialog.save_button).name(),
                palette_color(QString::fromLatin1(mode) == u"light" ? LIGHT_PALETTE : DARK_PALETTE,
                              "accent_dark"))
                << mode;
        }
    }
}

// ------------------------------------------------------------ dialogs

// A store with a few copies of two projects, as the dialogs read it.
void fill_store(const std::filesystem::path& root,
                const std::vector<std::filesystem::path>& projects) {
    // Copies are stamped from this start, 180 s apart.
    const QDateTime start(QDate(2024, 5, 14), QTime(21, 3, 0));
    int n = 0;
    for (const auto& project : projects) {
        // The folder is chosen by extension: .flp goes to the FL Studio folder, anything else to
        // Ableton Live's.
        const QString folder =
            project.extension() == ".flp" ? FL_STUDIO.folder_name : ABLETON_LIVE.folder_name;
        // Three copies per project; n counts across all projects, so two projects give six copies,
        // n = 0 to 5.
        for (int i = 0; i < 3; ++i, ++n) {
            // Each write has its own length (4000 + 100 n bytes) and its own letter, so every copy
            // differs from the one before it.
            write_file(project, std::string(4000 + 100 * n, static_cast<char>('a' + n)));
            // Each backup must report a copy; an unchanged file would not show up as a new
            // version.
            ASSERT_TRUE(
                backup::create_version_backup(project, root, folder, 30, start.addSecs(180 * n))
                    .copied);
        }
    }
}

// Shows the dialog and checks it against the 125 % work area and both audits, labelling failures
// with where.
void expect_dialog_fits(QDialog& dialog, const std::string& where) {
    dialog.show();
    QApplication::processEvents();
    EXPECT_LE(dialog.width(), 1093) << where;
    EXPECT_LE(dialog.height(), 614) << where;
    const QStringList faults = ui::audit_layout(&dialog) + ui::audit_contrast(&dialog);
    EXPECT_TRUE(faults.isEmpty()) << where << ":\n" << faults.join('\n').toStdString();
}

TEST_F(ScreenFitTest, UntitledPromptFitsAndReadsInBothModes) {
    // A running Ableton Live with a fixed process id, enough for the prompt to name it.
    RunningDaw daw;
    daw.key = "ableton_live";
    daw.display_name = "Ableton Live";
    daw.pid = 4242;
    for (const char* mode : MODES) {
        use_mode(mode);
        ui::UntitledPromptDialog dialog(daw, QIcon());
        expect_dialog_fits(dialog, std::string("untitled prompt ") + mode);
    }
}

TEST_F(ScreenFitTest, RestoreAndCompletionDialogsFitWithShortAndLongNames) {
    // The same two projects with short names and with long unbroken names.
    const std::pair<const char*, std::vector<std::string>> samples[] = {
        {"short", {"Sunset Drive.flp", "Night Train.als"}},
        {"long",
         {"SunsetDrive_FinalMixdown_v12_MasterChain_NoLimiter.flp",
          "NightTrainRemix_ExtendedClubVersion_v7_WithVocalChops.als"}},
    };
    for (const auto& [name, files] : samples) {
        // The long sample also gets a long store folder, so paths are long at every level.
        const auto store = tmp / (std::string(name) == "long"
                                      ? "ProducerSessions_2024_CollabWithDJNightOwl_StemsAndBounces"
                                      : "Music Projects");
        std::vector<std::filesystem::path> projects;
        // Projects live in a Songs folder inside the store.
        for (const std::string& file : files) projects.push_back(store / "Songs" / file);
        fill_store(store, projects);
        // The fixture's config points at the store the copies were just written into.
        config.autosave_root = to_qstring(store);
        for (const char* mode : MODES) {
            use_mode(mode);
            const std::string where = std::string(name) + " " + mode;
            // The dialogs are created with this window as their parent, so it has to be themed
            // before they are.
            MainWindow& w = make_window();  // the dialogs' parent gives their mode
            w.apply_theme_mode(mode);
            {
                ui::RestoreDialog dialog(store, &w);
                // Two projects times three copies each gives six rows.
                ASSERT_EQ(dialog.list_widget->count(), 6) << where;
                // Selects the first row before the dialog is laid out and audited.
                dialog.list_widget->setCurrentRow(0);
                expect_dialog_fits(dialog, "restore " + where);
                // Long rows are shortened, never scrolled sideways.
                EXPECT_FALSE(dialog.list_widget->horizontalScrollBar()->isVisible()) << where;
            }
            {
                ui::CompleteProjectDialog dialog(projects.front(), store, &w);
                expect_dialog_fits(dialog, "complete " + where);
            }
            // The window is released before the next mode builds a new one.
            window.reset();
        }
    }
}

// ------------------------------------------------------------ contrast

TEST(Contrast, RatioFollowsTheWcagFormula) {
    // Contrast ratio is (L1 + 0.05) / (L2 + 0.05) of relative luminances: black on white gives
    // 1.05 / 0.05 = 21, and any colour on itself gives 1.
    EXPECT_NEAR(ui::contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ui::contrast_ratio(QColor("#777777"), QColor("#777777")), 1.0, 1e-9);
    // #767676 on white is the well-known grey that just passes 4.5:1.
    EXPECT_NEAR(ui::contrast_ratio(QColor("#767676"), Qt::white), 4.54, 0.01);
}

// Every text colour of both palettes against every surface it is drawn on.
TEST(Contrast, PaletteTextPairsReachFourAndAHalf) {
    // A palette text role with the surface roles it is drawn on.
    struct Pair {
        const char* text;
        std::vector<const char*> surfaces;
    };
    // Not every text role is paired with every surface; accent, red and amber are checked only on
    // card and background.
    const Pair pairs[] = {
        {"text", {"card", "card_alt", "sidebar", "background", "control", "button"}},
        {"muted", {"card", "card_alt", "sidebar", "background"}},
        {"accent", {"card", "background"}},
        {"green", {"card", "card_alt", "background"}},
        {"red", {"card", "background"}},
        {"amber", {"card", "background"}},
    };
    for (const auto& [mode, palette] :
         {std::pair{"dark", &DARK_PALETTE}, std::pair{"light", &LIGHT_PALETTE}}) {
        // The colours not in the palette, chosen by mode: card tints, navigation and the check box
        // border.
        const WindowExtraColors& x = window_extra_colors(mode);
        for (const Pair& pair : pairs) {
            const QColor fg(palette_color(*palette, pair.text));
            for (const char* surface : pair.surfaces) {
                const QColor bg(palette_color(*palette, surface));
                EXPECT_GE(ui::contrast_ratio(fg, bg), 4.5)
                    << mode << ": " << pair.text << " on " << surface;
            }
        }
        // Status colours on the tinted DAW cards, the muted lines there too.
        for (const char* role : {"green", "red", "amber", "muted", "text"}) {
            const QColor fg(palette_color(*palette, role));
            for (const QString& bg :
                 {x.active_card_background, x.danger_card_background, x.warning_card_background})
                EXPECT_GE(ui::contrast_ratio(fg, QColor(bg)), 4.5)
                    << mode << ": " << role << " on " << bg.toStdString();
        }
        // White label text on the primary button's accent_dark fill.
        EXPECT_GE(ui::contrast_ratio(Qt::white, QColor(palette_color(*palette, "accent_dark"))),
                  4.5)
            << mode << ": primary button";
        EXPECT_GE(ui::contrast_ratio(QColor(x.nav_checked_text), QColor(x.nav_checked_background)),
                  4.5)
            << mode << ": checked navigation entry";
        // An empty check box must be seen at all: 3:1 for its border.
        EXPECT_GE(
            ui::contrast_ratio(QColor(x.check_border), QColor(palette_color(*palette, "card"))),
            3.0)
            << mode << ": unticked check box";
    }
}

// Contrast of every page at the first laptop size only; the colours do not change with the
// window's size.
TEST_F(ScreenFitTest, EveryTextOnEveryPageReachesFourAndAHalf) {
    const auto fl = project("Sunset Drive.flp");
    const auto ableton = project("Night Train.als");
    for (const char* mode : MODES) {
        use_mode(mode);
        // The warning card is filled in so its tinted background and texts are audited too.
        MainWindow& w = fitted_window(mode, LAPTOP_SIZES[0]);
        fill_dashboard(w, fl, ableton, true);
        for (int page = 0; page < w.pages->count(); ++page) {
            w._show_page(page);
            QApplication::processEvents();
            const QStringList faults = ui::audit_contrast(&w);
            EXPECT_TRUE(faults.isEmpty()) << mode << ", page " << page << ":\n"
                                          << faults.join('\n').toStdString();
        }
        window.reset();
    }
}

// A placeholder is the only hint an empty field gives; the sheets would draw
// it at half the text's strength, about 3:1 on white.
TEST_F(ScreenFitTest, PlaceholdersOfEmptyFieldsAreReadable) {
    // An empty store root, so the root field shows its placeholder.
    config.autosave_root.clear();
    for (const char* mode : MODES) {
        use_mode(mode);
        MainWindow& w = fitted_window(mode, LAPTOP_SIZES[0]);
        // Shows page 4 of the window before the fields are read.
        w._show_page(4);
        AppConfig fresh;
        // The first-run dialog's folder field is checked alongside the two window fields.
        ui::FirstRunDialog dialog(fresh, QIcon(), ui::asset_path(ui::LOGO));
        dialog.show();
        QApplication::processEvents();
        for (QLineEdit* edit : {w.root_edit, w.watched_edit, dialog.folder_edit}) {
            // Every checked field must have a placeholder; an empty one would make the contrast
            // check meaningless.
            ASSERT_FALSE(edit->placeholderText().isEmpty());
            const QPalette& p = edit->palette();
            // Painted over the field: a half-transparent colour counts as
            // what it becomes there.
            const QColor base = p.color(QPalette::Base);
            const QColor hint = p.color(QPalette::PlaceholderText);
            // Blends the hint over the base per channel: alpha 1 keeps the hint colour, alpha 0
            // gives the base itself and a ratio of 1.
            const double a = hint.alphaF();
            const QColor seen = QColor::fromRgbF(a * hint.redF() + (1 - a) * base.redF(),
                                                 a * hint.greenF() + (1 - a) * base.greenF(),
                                                 a * hint.blueF() + (1 - a) * base.blueF());
            EXPECT_GE(ui::contrast_ratio(seen, base), 4.5)
                << mode << ": " << edit->placeholderText().toStdString();
        }
        window.reset();
    }
}

// A grey background with one faint and one dark label; the audit must report exactly the faint
// one.
TEST(Contrast, AuditFlagsFaintText) {
    QWidget host;
    // #999999 on #888888 is close to 1:1, while black on it passes easily.
    host.setStyleSheet("background:#888888;");
    auto* layout = new QVBoxLayout(&host);
    auto* faint = new QLabel("Chưa chọn thư mục");
    faint->setStyleSheet("color:#999999;");
    auto* clear = new QLabel("Chưa chọn thư mục");
    clear->setStyleSheet("color:#000000;");
    layout->addWidget(faint);
    layout->addWidget(clear);
    host.resize(300, 100);
    host.show();
    QApplication::processEvents();
    const QStringList faults = ui::audit_contrast(&host);
    ASSERT_EQ(faults.size(), 1) << faults.join('\n').toStdString();
    // The fault names the faint colour, so a failure can be traced to its widget.
    EXPECT_TRUE(faults[0].contains("#999999"));
}

// ------------------------------------------------------------ check boxes

// The colours painted inside a check box's indicator.
std::set<QRgb> indicator_colours(QCheckBox& box, QWidget& host) {
    // Initialised from the box itself, so the style reports the indicator's rectangle for this
    // box's state and direction.
    QStyleOptionButton opt;
    opt.initFrom(&box);
    // The rectangle is in the box's coordinates; each point is mapped into the host before its
    // pixel is read.
    const QRect r = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, &box);
    // The host is grabbed, not the box, so the colours come from the box as it is painted inside
    // its host.
    const QImage image = host.grab().toImage();
    std::set<QRgb> colours;
    // Inside the border only: the fill and whatever is drawn on it.
    for (int y = r.top() + 3; y <= r.bottom() - 3; ++y)
        for (int x = r.left() + 3; x <= r.right() - 3; ++x)
            colours.insert(image.pixel(box.mapTo(&host, QPoint(x, y))));
    return colours;
}

TEST_F(ScreenFitTest, TickedBoxesShowATickAndEmptyBoxesStandOut) {
    for (const char* mode : MODES) {
        use_mode(mode);
        // Once under the application sheet (dialogs), once inside the main
        // window (its own sheet).
        MainWindow& w = make_window();
        // The window gets the mode first; its own sheet then styles its check boxes.
        w.apply_theme_mode(mode);
        // A bare host under only the application sheet, as the dialogs' check boxes are.
        QWidget dialog_host;
        auto* layout = new QVBoxLayout(&dialog_host);
        auto* ticked = new QCheckBox("Bảo vệ FL Studio");
        auto* empty = new QCheckBox("Bảo vệ Ableton Live");
        ticked->setChecked(true);
        layout->addWidget(ticked);
        layout->addWidget(empty);
        dialog_host.resize(300, 120);
        dialog_host.show();
        w.show();
        // Page 4 is shown, and one of its boxes is ticked and the other cleared.
        w._show_page(4);
        w.protect_fl->setChecked(true);
        w.protect_ableton->setChecked(false);
        QApplication::processEvents();

        // Each host with its ticked box first and its empty box second.
        const std::pair<QWidget*, std::pair<QCheckBox*, QCheckBox*>> places[] = {
            {&dialog_host, {ticked, empty}}, {&w, {w.protect_fl, w.protect_ableton}}};
        for (const auto& [host, boxes] : places) {
            const std::string where = std::string(mode) + (host == &w ? " window" : " dialog");
            // A tick on the fill: far more than the one flat colour of a
            // solid square.
            EXPECT_GE(indicator_colours(*boxes.first, *host).size(), 3u) << where;

            // The empty box's border against what surrounds it.
            QStyleOptionButton opt;
            opt.initFrom(boxes.second);
            const QRect r = boxes.second->style()->subElementRect(QStyle::SE_CheckBoxIndicator,
                                                                  &opt, boxes.second);
            const QImage image = host->grab().toImage();
            // Reads along the indicator's vertical middle, where its left border is a straight
            // line.
            const int y = r.center().y();
            // The pixel on the indicator's left edge is taken as the border; the one 2 px to its
            // left is taken as the background around it.
            const QColor border = image.pixelColor(boxes.second->mapTo(host, QPoint(r.left(), y)));
            const QColor outside =
                image.pixelColor(boxes.second->mapTo(host, QPoint(r.left() - 2, y)));
            // The empty box's border must stand 3:1 off what surrounds it.
            EXPECT_GE(ui::contrast_ratio(border, outside), 3.0)
                << where << ": border " << border.name().toStdString() << " on "
                << outside.name().toStdString();
        }
        // The window is released before the next mode; the dialog host is a local and goes out of
        // scope at the end of the loop body.
        window.reset();
    }
}

}  // namespace
}  // namespace nolu::test
