#include "ui/background_task.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QProgressDialog>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <exception>
#include <memory>
#include <thread>

#include "backup/backup.h"
#include "text_util.h"

namespace nolu::ui {

namespace {
int g_running = 0;

// Swallows the user's clicks and keys meant for the windows that were there
// when the work started (the busy box among them). Unlike an event loop that
// excludes user input (which only defers it), a click made during a restore
// must not start another action once the restore is done. A window that
// opens while the work runs (an untitled-project prompt, a folder warning)
// is a question the program asks now and gets its answers: blocking it would
// leave the user no way out but closing it, which counts as "skip".
class InputBlocker : public QObject {
  public:
    InputBlocker() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            blocked_.insert(widget);
            // A widget made later at a freed address is a new window.
            connect(widget, &QObject::destroyed, this, [this, widget] { blocked_.remove(widget); });
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
                return is_blocked(watched);
            default:
                return QObject::eventFilter(watched, event);
        }
    }

  private:
    bool is_blocked(QObject* target) const {
        // Input reaches a widget through its native window first; both ends
        // belong to the same top-level widget.
        if (auto* window = qobject_cast<QWindow*>(target)) {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->windowHandle() == window) return blocked_.contains(widget);
            return false;
        }
        // Shortcuts go to their action or shortcut object; the widget that
        // owns it, else the active window, tells where the user pressed.
        QObject* owner = target;
        while (owner && !owner->isWidgetType()) owner = owner->parent();
        QWidget* widget =
            owner ? static_cast<QWidget*>(owner)->window() : QApplication::activeWindow();
        if (!widget) return true;
        return blocked_.contains(widget);
    }

    QSet<QWidget*> blocked_;
};
int g_delay_ms = BACKGROUND_PROGRESS_DELAY_MS;
}  // namespace

int background_progress_delay_ms() {
    return g_delay_ms;
}
void set_background_progress_delay_ms(int ms) {
    g_delay_ms = ms;
}

bool background_work_running() {
    return g_running > 0;
}

void run_in_background(QWidget* parent, const QString& label, const std::function<void()>& work) {
    ++g_running;
    std::exception_ptr error;
    QEventLoop loop;

    // Built now, shown only if the work outlasts the delay: short work never
    // flashes a box.
    QProgressDialog progress(label, QString(), 0, 0, parent);
    progress.setWindowTitle(label);
    progress.setCancelButton(nullptr);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumWidth(360);
    progress.hide();
    QTimer show_timer;
    show_timer.setSingleShot(true);
    QObject::connect(&show_timer, &QTimer::timeout, &progress, [&progress] { progress.show(); });
    show_timer.start(g_delay_ms);

    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // Queued: lands in `loop` even when the work ends before exec() runs.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    InputBlocker blocker;
    QCoreApplication::instance()->installEventFilter(&blocker);
    loop.exec();
    QCoreApplication::instance()->removeEventFilter(&blocker);
    worker.join();
    show_timer.stop();
    progress.hide();
    --g_running;
    if (error) std::rethrow_exception(error);
}

QString error_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const backup::RestoreError& e) {
        return e.text();
    } catch (const std::exception& e) {
        return from_utf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Lỗi không xác định.");
}

}  // namespace nolu::ui
