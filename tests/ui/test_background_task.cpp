// Work on a helper thread with the busy box up: the windows that were open
// when it started ignore clicks and keys, a dialog that opens meanwhile takes
// them. Real widgets, real events through the application's filters.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "models.h"
#include "ui/background_task.h"
#include "ui/untitled_prompt.h"
#include "ui/user_prompts.h"

namespace nolu::ui {
namespace {

// How long a test waits for what it expects before it gives up on it.
constexpr int GIVE_UP_MS = 3000;

// A left click as the window system delivers it: press and release in the
// middle of the button.
void click(QAbstractButton* button) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

void press_key(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

template <typename T>
T* shown_top_level() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible()) return found;
    return nullptr;
}

RunningDaw fl_studio() {
    RunningDaw daw;
    daw.key = QStringLiteral("fl_studio");
    daw.display_name = QStringLiteral("FL Studio");
    daw.pid = 7001;
    return daw;
}

// A main window with one button, and background work that lasts until the
// test lets it end (or gives up).
class BackgroundTaskTest : public ::testing::Test {
  protected:
    BackgroundTaskTest() {
        set_background_progress_delay_ms(0);  // the busy box is up at once
        auto* layout = new QVBoxLayout(&main);
        main_button = new QPushButton(QStringLiteral("Khôi phục"), &main);
        layout->addWidget(main_button);
        QObject::connect(main_button, &QPushButton::clicked, [this] { ++main_clicks; });
        main.show();
    }
    ~BackgroundTaskTest() override {
        set_background_progress_delay_ms(BACKGROUND_PROGRESS_DELAY_MS);
    }

    // Runs the work with `during` called on every turn of the event loop
    // until the test calls finish().
    void run_until_finished(const std::function<void()>& during) {
        QTimer driver;
        driver.setInterval(5);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (!done) during();
        });
        driver.start();
        QElapsedTimer clock;
        clock.start();
        run_in_background(&main, QStringLiteral("Đang khôi phục…"), [&] {
            while (!done && clock.elapsed() < GIVE_UP_MS * 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        });
        driver.stop();
    }
    void finish() { done = true; }

    QWidget main;
    QPushButton* main_button = nullptr;
    int main_clicks = 0;
    std::atomic<bool> done{false};
};

TEST_F(BackgroundTaskTest, AnUntitledPromptThatOpensMeanwhileTakesTheUsersAnswer) {
    // The user answers by a click on the save button, or by Return, which
    // presses the default button; either way the answer is "save" (accepted),
    // never "skip" (rejected).
    const std::vector<std::pair<std::string, std::function<void(UntitledPromptDialog&)>>> ways = {
        {"click", [](UntitledPromptDialog& d) { click(d.save_button); }},
        {"return key", [](UntitledPromptDialog& d) { press_key(&d, Qt::Key_Return); }},
    };
    for (const auto& [way, answer] : ways) {
        done = false;
        QElapsedTimer waited;
        int result = -1;
        run_until_finished([&] {
            if (result != -1) return;
            waited.start();
            // The prompt queue runs the dialog from the event loop while the
            // work goes on, as it does when the engine asks meanwhile.
            UntitledPromptDialog dialog(fl_studio(), QIcon(), &main);
            QTimer user;
            user.setInterval(5);
            QObject::connect(&user, &QTimer::timeout, [&] {
                if (!dialog.isVisible()) return;
                // Where input is swallowed the user's only way out is
                // closing the dialog, which counts as a skip.
                if (waited.elapsed() > GIVE_UP_MS) return dialog.reject();
                answer(dialog);
            });
            user.start();
            result = dialog.exec();
            user.stop();
            finish();
        });
        EXPECT_EQ(result, QDialog::Accepted) << way;
        EXPECT_LT(waited.elapsed(), GIVE_UP_MS) << way;
        EXPECT_FALSE(background_work_running());
    }
}

TEST_F(BackgroundTaskTest, AFolderWarningThatOpensMeanwhileClosesOnItsButton) {
    QtUserPrompts boxes;  // the program's real message boxes
    QElapsedTimer waited;
    int pressed = -2;
    run_until_finished([&] {
        if (pressed != -2) return;
        waited.start();
        // The box runs its own loop inside this turn; the click comes from
        // a timer while it shows.
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = shown_top_level<QMessageBox>();
            if (!box) return;
            // Where input is swallowed the user can only close the box.
            if (waited.elapsed() > GIVE_UP_MS) return box->reject();
            click(box->buttons().front());
        });
        answer.start();
        pressed = boxes.message(&main, {PromptIcon::Warning,
                                        QStringLiteral("Cần chọn lại thư mục"),
                                        QStringLiteral("Thư mục không còn"),
                                        {},
                                        {PromptButton::ok()},
                                        0});
        answer.stop();
        finish();
    });
    EXPECT_EQ(pressed, 0) << "the OK button was pressed";
}

TEST_F(BackgroundTaskTest, TheWindowsOpenBeforeTheWorkIgnoreClicksAndKeys) {
    int turns = 0;
    run_until_finished([&] {
        click(main_button);
        press_key(main_button, Qt::Key_Space);
        if (++turns >= 5) finish();
    });
    EXPECT_EQ(main_clicks, 0);
    // Once the work is done the same click and key count.
    click(main_button);
    press_key(main_button, Qt::Key_Space);
    EXPECT_EQ(main_clicks, 2);
}

}  // namespace
}  // namespace nolu::ui
