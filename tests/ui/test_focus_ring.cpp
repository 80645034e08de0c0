// Where the keyboard is must be plain to see: every control that Tab
// reaches draws a ring when it has the focus, in light and in dark mode, on
// every page of the main window, in every dialog and in the message boxes.
//
// Each control is pictured with the focus and without it, and the two
// pictures are compared along its border:
// - the ring is at least two pixels thick: along the outermost pixels of the
//   control, at least 1.5 times its perimeter changed (a one-pixel border
//   that only changes colour gives about 1 times, and is too thin to find
//   at a glance);
// - the ring stands out at least 3:1 from the ground right outside the
//   control (non-text contrast for a focus indicator).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "constants.h"
#include "models.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "theme.h"
#include "ui/complete_project_dialog.h"
#include "ui/first_run_dialog.h"
#include "ui/layout_audit.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"
#include "ui/restore_model.h"
#include "ui/store_check_dialog.h"
#include "ui/untitled_prompt.h"
#include "ui/user_prompts.h"
#include "windows/winapi.h"

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;

// The outermost pixels of a control in which its ring is looked for, and
// the pixels outside it that show the ground the ring must stand out from.
constexpr int RING_BAND = 3;
constexpr int GROUND_BAND = 2;
// A pixel counts as changed when a colour channel moved this much: more than
// anti-aliasing noise, far less than any ring colour against a border.
constexpr int CHANGED = 40;
constexpr double MIN_RING_PIXELS_PER_PERIMETER = 1.5;
constexpr double MIN_CONTRAST = 3.0;

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

bool changed(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) >= CHANGED || std::abs(qGreen(a) - qGreen(b)) >= CHANGED ||
           std::abs(qBlue(a) - qBlue(b)) >= CHANGED;
}

QRgb most_common(const QHash<QRgb, int>& counts) {
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return best;
}

QString control_name(const QWidget* w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        name += QStringLiteral(" \"%1\"").arg(button->text());
    else if (!w->accessibleName().isEmpty())
        name += QStringLiteral(" \"%1\"").arg(w->accessibleName());
    return name;
}

// What the focus does to one control's border.
struct Ring {
    int changed = 0;    // pixels of the band that changed
    int perimeter = 0;  // pixels once round the control's edge
    QColor colour;      // the most common new colour among them
    QColor ground;      // the most common colour just outside the control
    bool has_ground = false;
};

QImage picture(QWidget* window, const QRect& area) {
    return window->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

Ring measure(QWidget* window, QWidget* control) {
    const QRect rect(control->mapTo(window, QPoint(0, 0)), control->size());
    const QRect area =
        rect.adjusted(-GROUND_BAND, -GROUND_BAND, GROUND_BAND, GROUND_BAND) & window->rect();

    control->setFocus(Qt::TabFocusReason);
    settle();
    const QImage focused = picture(window, area);
    control->clearFocus();
    settle();
    const QImage unfocused = picture(window, area);

    Ring ring;
    ring.perimeter = 2 * (rect.width() + rect.height());
    const QRect inner = rect.adjusted(RING_BAND, RING_BAND, -RING_BAND, -RING_BAND);
    QHash<QRgb, int> ring_colours, ground_colours;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            const QPoint at = area.topLeft() + QPoint(x, y);
            const QRgb on = focused.pixel(x, y);
            if (!rect.contains(at)) {
                ++ground_colours[on];
                continue;
            }
            if (inner.contains(at) || !changed(on, unfocused.pixel(x, y))) continue;
            ++ring.changed;
            ++ring_colours[on];
        }
    }
    if (!ring_colours.isEmpty()) ring.colour = QColor(most_common(ring_colours));
    ring.has_ground = !ground_colours.isEmpty();
    if (ring.has_ground) ring.ground = QColor(most_common(ground_colours));
    return ring;
}

// The controls Tab reaches in `window`, inside `part` when one is given.
std::vector<QWidget*> tab_stops(QWidget* window, const QWidget* part = nullptr) {
    std::vector<QWidget*> stops;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (w->window() != window || !w->isVisible() || !w->isEnabled() ||
            (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() != nullptr)
            continue;
        if (part != nullptr && !part->isAncestorOf(w)) continue;
        if (std::find(stops.begin(), stops.end(), w) != stops.end()) break;
        stops.push_back(w);
    }
    return stops;
}

// Checks the ring of every control in `stops`; gives how many were checked.
int check_rings(QWidget* window, const std::vector<QWidget*>& stops, const QString& where) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    settle();
    int checked = 0;
    for (QWidget* control : stops) {
        const QString name = where + QStringLiteral(": ") + control_name(control);
        // Parts scrolled out of sight cannot show a ring there.
        if (control->visibleRegion().boundingRect() != control->rect()) {
            ADD_FAILURE() << name.toStdString() << " is not wholly in sight";
            continue;
        }
        const Ring ring = measure(window, control);
        ++checked;
        EXPECT_GE(ring.changed, MIN_RING_PIXELS_PER_PERIMETER * ring.perimeter)
            << name.toStdString() << ": the focus changes " << ring.changed
            << " pixels along a border of " << ring.perimeter;
        if (ring.changed == 0) continue;
        if (!ring.has_ground) {
            ADD_FAILURE() << name.toStdString() << " fills its window to the edge";
            continue;
        }
        EXPECT_GE(contrast_ratio(ring.colour, ring.ground), MIN_CONTRAST)
            << name.toStdString() << ": ring " << ring.colour.name().toStdString() << " on "
            << ring.ground.name().toStdString();
    }
    return checked;
}

class FocusRingTest : public ::testing::Test {
  protected:
    FocusRingTest() {
        QApplication::setQuitOnLastWindowClosed(false);
        config.autosave_root = to_qstring(root);
        config.first_run_complete = true;
        config.watched_roots = {to_qstring(root)};
        for (int i = 0; i < 3; ++i) {
            test::write_file(project, std::string(4000 + 100 * i, static_cast<char>('a' + i)));
            damaged =
                backup::create_version_backup(project, root, QStringLiteral("FL Studio"), 30,
                                              QDateTime::fromSecsSinceEpoch(1714571110 + 60 * i))
                    .destination;
        }
        // One copy no longer what it was: the store check lists a finding.
        test::write_file(damaged, std::string(4200, 'x'));
    }
    ~FocusRingTest() override { apply_theme(qApp, QStringLiteral("dark")); }

    // The window in a mode, its pages large enough to show every control
    // without scrolling.
    MainWindow& make_window(const QString& mode, bool shown = true) {
        apply_theme(qApp, mode);
        // Built in its mode, as the program builds it from the setting.
        config.theme = mode;
        window = std::make_unique<MainWindow>(config, QIcon(),
                                              fs::path(":/assets/nolu_zude_voro_tool.png"), clock);
        window->apply_theme_mode(mode);
        window->resize(1480, 860);
        if (shown) window->show();
        settle();
        return *window;
    }

    test::TempDir tmp;
    test::ScopedDataRoot data_root{tmp.path()};
    sim::FakeClock clock;
    sim::SimulatedDesktop desktop{clock};
    win::ScopedPlatform platform{desktop};
    fs::path root = tmp / "Music";
    fs::path project = root / "FL Studio" / "Sunset Drive.flp";
    fs::path damaged;
    AppConfig config;
    std::unique_ptr<MainWindow> window;
};

const QString MODES[] = {QStringLiteral("light"), QStringLiteral("dark")};

TEST_F(FocusRingTest, EveryPageOfTheMainWindow) {
    for (const QString& mode : MODES) {
        MainWindow& w = make_window(mode);
        w.update_status(FL_STUDIO.key, QStringLiteral("Đã bảo vệ"), to_qstring(project));
        w.update_status(ABLETON_LIVE.key, QStringLiteral("Chờ lựa chọn"),
                        QStringLiteral("Ableton Live đang mở một project chưa được lưu."));
        // The sidebar once, then each page's own controls. Tab reaches the
        // current entry of the sidebar, the arrow keys the others.
        std::vector<QWidget*> frame(w.nav_buttons.begin(), w.nav_buttons.end());
        for (QWidget* c : tab_stops(&w))
            if (!w.pages->isAncestorOf(c) &&
                std::find(frame.begin(), frame.end(), c) == frame.end())
                frame.push_back(c);
        EXPECT_EQ(check_rings(&w, frame, QStringLiteral("main %1 frame").arg(mode)), 7);
        for (int page = 0; page < w.pages->count(); ++page) {
            w._show_page(page);
            settle();
            const auto stops = tab_stops(&w, w.pages->currentWidget());
            EXPECT_GT(check_rings(&w, stops, QStringLiteral("main %1 page %2").arg(mode).arg(page)),
                      0);
        }
        w.allow_close();
        w.close();
    }
}

TEST_F(FocusRingTest, FirstRunDialogAndUntitledPrompt) {
    for (const QString& mode : MODES) {
        apply_theme(qApp, mode);
        {
            AppConfig fresh;
            FirstRunDialog dialog(fresh, QIcon(),
                                  QStringLiteral(":/assets/nolu_zude_voro_tool.png"));
            dialog.folder_edit->setText(to_qstring(root));
            dialog.show();
            settle();
            EXPECT_EQ(check_rings(&dialog, tab_stops(&dialog), QStringLiteral("first run ") + mode),
                      4);
        }
        {
            RunningDaw daw;
            daw.key = QStringLiteral("ableton_live");
            daw.display_name = QStringLiteral("Ableton Live");
            daw.pid = 4242;
            UntitledPromptDialog dialog(daw, QIcon());
            dialog.show();
            settle();
            EXPECT_EQ(
                check_rings(&dialog, tab_stops(&dialog), QStringLiteral("untitled prompt ") + mode),
                2);
        }
    }
}

TEST_F(FocusRingTest, DialogsOverTheMainWindow) {
    for (const QString& mode : MODES) {
        // The dialogs take their colours from the window; it stays hidden,
        // as the completion dialog is built over it while it reads.
        MainWindow& w = make_window(mode, false);
        {
            CompleteProjectDialog dialog(project, root, &w);
            dialog.show();
            settle();
            EXPECT_EQ(
                check_rings(&dialog, tab_stops(&dialog), QStringLiteral("completion ") + mode), 3);
        }
        {
            StoreCheckDialog dialog(root, &w);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (dialog.running() && std::chrono::steady_clock::now() < limit) {
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_FALSE(dialog.running());
            dialog.show();
            settle();
            // With a finding chosen, its folder can be opened.
            ASSERT_GT(dialog.results_tree->topLevelItemCount(), 0);
            dialog.results_tree->setCurrentItem(dialog.results_tree->topLevelItem(0));
            EXPECT_EQ(
                check_rings(&dialog, tab_stops(&dialog), QStringLiteral("store check ") + mode), 4);
        }
        {
            RestoreDialog dialog(root, &w);
            dialog.show();
            settle();
            // With a copy chosen, both restore buttons take the focus too.
            dialog.list_widget->setCurrentIndex(dialog.list_widget->restore_model()->copy_index(0));
            settle();
            EXPECT_GE(check_rings(&dialog, tab_stops(&dialog), QStringLiteral("restore ") + mode),
                      6);
        }
    }
}

TEST_F(FocusRingTest, MessageBoxes) {
    for (const QString& mode : MODES) {
        apply_theme(qApp, mode);
        MessageRequest ask;
        ask.icon = PromptIcon::Warning;
        ask.title = QStringLiteral("Project đang được mở");
        ask.text = QStringLiteral("Project đang được mở trong DAW:\n") + to_qstring(project);
        ask.buttons = {
            PromptButton::custom(QStringLiteral("Đóng DAW và khôi phục"), PromptRole::Accept),
            PromptButton::custom(QStringLiteral("Khôi phục thành bản sao"), PromptRole::Action),
            PromptButton::cancel()};
        ask.default_button = 1;
        int checked = 0;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr) {
                ADD_FAILURE() << "no message box";
                return;
            }
            checked = check_rings(box, tab_stops(box), QStringLiteral("message ") + mode);
            qobject_cast<QDialog*>(box)->reject();
        });
        QtUserPrompts().message(nullptr, ask);
        EXPECT_EQ(checked, 3) << mode.toStdString();
    }
}

}  // namespace
}  // namespace nolu::ui
