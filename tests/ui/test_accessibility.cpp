// Every window of the program as a keyboard and screen-reader user meets
// it: each control that Tab reaches has a name that a screen reader can
// speak, and Tab walks the controls in reading order (top to bottom, left to
// right, a column at a time) and comes back to where it started.
//
// The main window is walked on each of its pages, the dialogs with sample
// data as the program fills them, message boxes as the program builds them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "constants.h"
#include "mnemonic_text.h"
#include "models.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/complete_project_dialog.h"
#include "ui/first_run_dialog.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"
#include "ui/store_check_dialog.h"
#include "ui/untitled_prompt.h"
#include "ui/user_prompts.h"
#include "windows/winapi.h"

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;

// Controls that still have no spoken name, each with the reason it is
// allowed for now. A control is keyed by its window and its object name, or
// by its class and the text it shows where it has no object name. Any
// control missing from this table that has no name fails the walk.
struct KnownGap {
    const char* window;
    const char* control;
    const char* reason;
};
// None left; a new entry needs its reason.
const std::array<KnownGap, 0> KNOWN_GAPS{};

// Steps of the Tab order that go against reading order, allowed for now:
// Tab from `from` to `to` in the window.
struct KnownOrderGap {
    const char* window;
    const char* from;
    const char* to;
    const char* reason;
};
// None left; a new entry needs its reason.
const std::array<KnownOrderGap, 0> KNOWN_ORDER_GAPS{};

// A control's key in KNOWN_GAPS and in failure messages.
QString control_key(const QWidget* w) {
    if (!w->objectName().isEmpty()) return w->objectName();
    QString key = QString::fromLatin1(w->metaObject()->className());
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        if (!button->text().isEmpty())
            key += QLatin1Char(' ') + QString(button->text()).remove(QLatin1Char('&'));
    }
    return key;
}

bool known_gap(const QString& window, const QString& control) {
    return std::any_of(std::begin(KNOWN_GAPS), std::end(KNOWN_GAPS), [&](const KnownGap& gap) {
        return window == QString::fromUtf8(gap.window) && control == QString::fromUtf8(gap.control);
    });
}

bool known_order_gap(const QString& window, const QString& from, const QString& to) {
    return std::any_of(
        std::begin(KNOWN_ORDER_GAPS), std::end(KNOWN_ORDER_GAPS), [&](const KnownOrderGap& gap) {
            return window == QString::fromUtf8(gap.window) && from == QString::fromUtf8(gap.from) &&
                   to == QString::fromUtf8(gap.to);
        });
}

// The controls Tab can reach: shown, enabled, taking focus by Tab, and not
// handing their focus on to another widget.
bool tab_stop(const QWidget* w, const QWidget* window) {
    return w != window && w->window() == window && w->isVisible() && w->isEnabled() &&
           (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->focusProxy() == nullptr;
}

std::vector<QWidget*> tab_stops(QWidget* window) {
    std::vector<QWidget*> stops;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (tab_stop(w, window)) stops.push_back(w);
    }
    return stops;
}

QRect rect_in(const QWidget* w, const QWidget* window) {
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// Reading order from `a` to `b`: further down (a little overlap allowed for
// controls on one line), on the same line further right, or at the top of a
// column to the right of `a`.
bool reads_after(const QRect& a, const QRect& b) {
    constexpr int SLACK = 8;
    const bool same_line = std::abs(a.center().y() - b.center().y()) <= SLACK ||
                           (b.top() < a.bottom() - SLACK && b.bottom() > a.top() + SLACK);
    if (same_line) return b.left() >= a.left() - SLACK;
    if (b.top() >= a.top() - SLACK) return true;
    return b.left() >= a.right() - SLACK;  // a new column
}

QString describe(const QWidget* w, const QWidget* window) {
    const QRect r = rect_in(w, window);
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(control_key(w))
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Walks `window` as it is on screen now; `where` names it in messages and
// in KNOWN_GAPS. Gaps that the table allows are collected in `allowed`.
void walk(QWidget* window, const QString& where, std::set<std::string>* allowed = nullptr) {
    SCOPED_TRACE(where.toStdString());
    settle();
    const std::vector<QWidget*> stops = tab_stops(window);
    ASSERT_FALSE(stops.empty()) << "nothing takes the keyboard";

    // Names a screen reader speaks.
    for (QWidget* w : stops) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(face, nullptr) << describe(w, window).toStdString();
        const QString name = face->text(QAccessible::Name).trimmed();
        if (!name.isEmpty()) continue;
        if (known_gap(where, control_key(w))) {
            if (allowed)
                allowed->insert((where + QStringLiteral(": ") + control_key(w)).toStdString());
            continue;
        }
        ADD_FAILURE() << "no accessible name: " << describe(w, window).toStdString();
    }

    // Reading order of the focus chain.
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        if (reads_after(rect_in(stops[i], window), rect_in(stops[i + 1], window))) continue;
        if (known_order_gap(where, control_key(stops[i]), control_key(stops[i + 1]))) {
            if (allowed)
                allowed->insert((where + QStringLiteral(": ") + control_key(stops[i]) +
                                 QStringLiteral(" → ") + control_key(stops[i + 1]))
                                    .toStdString());
            continue;
        }
        ADD_FAILURE() << "Tab goes from " << describe(stops[i], window).toStdString() << " back to "
                      << describe(stops[i + 1], window).toStdString();
    }

    // Tab itself, from the first control all the way round.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    stops.front()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(window->focusWidget(), stops.front())
        << describe(stops.front(), window).toStdString();
    std::vector<QWidget*> visited{stops.front()};
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QWidget* at = window->focusWidget();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(at, &tab);
        settle();
        QWidget* next = window->focusWidget();
        if (stops.size() > 1) {
            ASSERT_NE(next, at) << "Tab stays in " << describe(at, window).toStdString();
        }
        visited.push_back(next);
    }
    std::vector<QWidget*> expected = stops;
    expected.push_back(stops.front());
    std::vector<QString> seen, wanted;
    for (QWidget* w : visited) seen.push_back(describe(w, window));
    for (QWidget* w : expected) wanted.push_back(describe(w, window));
    EXPECT_EQ(seen, wanted);
}

// Alt and a letter reach one control only: no two controls that show in the
// window share a mnemonic letter (the keys would only move between them).
// In the dialogs every push button has a letter of its own.
enum class Buttons { MayGoWithout, EachMarked };
void check_mnemonics(QWidget* window, const QString& where, Buttons buttons) {
    SCOPED_TRACE(where.toStdString());
    std::map<QChar, QString> letters;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible()) continue;
        QString text;
        if (const auto* button = qobject_cast<QAbstractButton*>(w))
            text = button->text();
        else if (const auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
            text = label->text();
        else
            continue;
        const QChar letter = test::mnemonic_letter(text);
        if (letter.isNull()) {
            if (buttons == Buttons::EachMarked && qobject_cast<QPushButton*>(w))
                ADD_FAILURE() << "no mnemonic: " << text.toStdString();
            continue;
        }
        EXPECT_FALSE(letters.count(letter))
            << text.toStdString() << " and " << letters[letter].toStdString();
        letters[letter] = text;
    }
}

// Whatever modal box opens next is walked, then closed.
void walk_next_modal(const QString& where, std::set<std::string>* allowed) {
    QTimer::singleShot(0, [where, allowed] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) {
            ADD_FAILURE() << "no box for " << where.toStdString();
            return;
        }
        walk(box, where, allowed);
        check_mnemonics(box, where, Buttons::MayGoWithout);
        if (auto* dialog = qobject_cast<QDialog*>(box)) dialog->reject();
    });
}

class AccessibilityTest : public ::testing::Test {
  protected:
    AccessibilityTest() {
        QApplication::setQuitOnLastWindowClosed(false);
        config.autosave_root = to_qstring(root);
        config.first_run_complete = true;
        config.watched_roots = {to_qstring(root)};
        // Two projects with a few copies, made by the store.
        for (const auto& [project, daw] :
             {std::pair{root / "FL Studio" / "Sunset Drive.flp", QStringLiteral("FL Studio")},
              std::pair{root / "Ableton Live" / "Night Train Project" / "Night Train.als",
                        QStringLiteral("Ableton Live")}}) {
            for (int i = 0; i < 3; ++i) {
                test::write_file(project, std::string(4000 + 100 * i, static_cast<char>('a' + i)));
                backup::create_version_backup(project, root, daw, 30,
                                              QDateTime::fromSecsSinceEpoch(1714571110 + 60 * i));
            }
            projects.push_back(project);
        }
    }

    MainWindow& make_window(const QString& mode, bool shown = true) {
        window = std::make_unique<MainWindow>(config, QIcon(),
                                              fs::path(":/assets/nolu_zude_voro_tool.png"), clock);
        window->apply_theme_mode(mode);
        window->resize(1180, 760);
        if (shown) window->show();
        return *window;
    }

    test::TempDir tmp;
    test::ScopedDataRoot data_root{tmp.path()};
    sim::FakeClock clock;
    sim::SimulatedDesktop desktop{clock};
    win::ScopedPlatform platform{desktop};
    fs::path root = tmp / "Music";
    std::vector<fs::path> projects;
    AppConfig config;
    std::unique_ptr<MainWindow> window;
    std::set<std::string> allowed;
};

TEST_F(AccessibilityTest, EveryPageOfTheMainWindow) {
    for (const char* mode : {"light", "dark"}) {
        MainWindow& w = make_window(QString::fromLatin1(mode));
        w.update_status(FL_STUDIO.key, QStringLiteral("Đã bảo vệ"), to_qstring(projects[0]));
        w.update_status(ABLETON_LIVE.key, QStringLiteral("Chờ lựa chọn"),
                        QStringLiteral("Ableton Live đang mở một project chưa được lưu."));
        for (int page = 0; page < w.pages->count(); ++page) {
            w._show_page(page);
            walk(&w, QStringLiteral("main %1").arg(page), &allowed);
            check_mnemonics(&w, QStringLiteral("main %1").arg(page), Buttons::MayGoWithout);
        }
        w.allow_close();
        w.close();
    }
}

TEST_F(AccessibilityTest, FirstRunDialogBeforeAndAfterAFolderIsChosen) {
    for (const QString& folder : {QString(), to_qstring(root)}) {
        AppConfig fresh;
        FirstRunDialog dialog(fresh, QIcon(), QStringLiteral(":/assets/nolu_zude_voro_tool.png"));
        dialog.folder_edit->setText(folder);
        dialog.show();
        walk(&dialog, QStringLiteral("first run"), &allowed);
        check_mnemonics(&dialog, QStringLiteral("first run"), Buttons::EachMarked);
    }
}

TEST_F(AccessibilityTest, UntitledPrompt) {
    RunningDaw daw;
    daw.key = QStringLiteral("ableton_live");
    daw.display_name = QStringLiteral("Ableton Live");
    daw.pid = 4242;
    UntitledPromptDialog dialog(daw, QIcon());
    dialog.show();
    walk(&dialog, QStringLiteral("untitled prompt"), &allowed);
    check_mnemonics(&dialog, QStringLiteral("untitled prompt"), Buttons::EachMarked);
}

TEST_F(AccessibilityTest, CompletionAndStoreDialogs) {
    // The parent gives the dialogs their colours; it stays hidden, as the
    // completion dialog cannot yet be built over a window that paints.
    MainWindow& w = make_window(QStringLiteral("dark"), false);
    {
        CompleteProjectDialog dialog(projects[0], root, &w);
        dialog.show();
        walk(&dialog, QStringLiteral("completion"), &allowed);
        check_mnemonics(&dialog, QStringLiteral("completion"), Buttons::EachMarked);
    }
    {
        StoreCheckDialog dialog(root, &w);
        dialog.show();
        // The check runs on its own thread and changes the buttons when it
        // ends: walk the dialog as it stays, not while it may change under
        // the walk.
        QElapsedTimer waited;
        waited.start();
        while (dialog.running() && waited.elapsed() < 60000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(dialog.running());
        walk(&dialog, QStringLiteral("store check"), &allowed);
        check_mnemonics(&dialog, QStringLiteral("store check"), Buttons::EachMarked);
    }
}

TEST_F(AccessibilityTest, RestoreDialogWithCopiesWithACopyChosenAndEmpty) {
    MainWindow& w = make_window(QStringLiteral("light"));
    {
        RestoreDialog dialog(root, &w);
        dialog.show();
        walk(&dialog, QStringLiteral("restore"), &allowed);
        // With a copy chosen both restore buttons join the walk.
        dialog.list_widget->setCurrentRow(0);
        EXPECT_TRUE(dialog.restore_original_button->isEnabled());
        walk(&dialog, QStringLiteral("restore"), &allowed);
        check_mnemonics(&dialog, QStringLiteral("restore"), Buttons::EachMarked);
    }
    {
        RestoreDialog dialog(tmp / "Empty", &w);
        dialog.show();
        walk(&dialog, QStringLiteral("restore"), &allowed);
    }
}

// The boxes the program shows go through one builder; a question with
// three buttons, a warning and a plain one.
TEST_F(AccessibilityTest, MessageBoxes) {
    QtUserPrompts prompts;
    MessageRequest ask;
    ask.icon = PromptIcon::Warning;
    ask.title = QStringLiteral("Project đang được mở");
    ask.text = QStringLiteral("Project đang được mở trong DAW:\n") + to_qstring(projects[0]);
    ask.informative_text = QStringLiteral(
        "Không được ghi đè file đang sử dụng. Bạn có thể yêu cầu DAW đóng bình thường hoặc "
        "khôi phục thành một file mới.");
    ask.buttons = {
        PromptButton::custom(QStringLiteral("Đóng DAW và khôi phục"), PromptRole::Accept),
        PromptButton::custom(QStringLiteral("Khôi phục thành bản sao"), PromptRole::Action),
        PromptButton::custom(QStringLiteral("Hủy"), PromptRole::Reject)};
    walk_next_modal(QStringLiteral("message"), &allowed);
    prompts.message(nullptr, ask);

    walk_next_modal(QStringLiteral("message"), &allowed);
    prompts.information(nullptr, QStringLiteral("Hoàn tất"),
                        QStringLiteral("Đã khôi phục tới:\n") + to_qstring(projects[0]));
}

}  // namespace
}  // namespace nolu::ui
