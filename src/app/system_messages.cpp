#include "app/system_messages.h"

#include <QCoreApplication>
#include <QWindow>
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#endif

namespace nolu::app {

#ifdef _WIN32
// The filter reads Qt's MSG through WindowsMessageHead; both must agree.
static_assert(offsetof(MSG, hwnd) == offsetof(WindowsMessageHead, hwnd));
static_assert(offsetof(MSG, message) == offsetof(WindowsMessageHead, message));
static_assert(offsetof(MSG, wParam) == offsetof(WindowsMessageHead, wparam));
static_assert(offsetof(MSG, lParam) == offsetof(WindowsMessageHead, lparam));
static_assert(sizeof(MSG::message) == sizeof(WindowsMessageHead::message));
static_assert(sizeof(MSG::wParam) == sizeof(WindowsMessageHead::wparam));
#endif

SystemRequest system_message_request(unsigned message, std::uintptr_t wparam) {
    switch (message) {
        case WM_QUERYENDSESSION_ID:
        case WM_ENDSESSION_ID:
            // Also when the log-off was called off: saving once too often
            // is harmless, missing the real end of a session is not.
            return SystemRequest::SessionEnding;
        case WM_POWERBROADCAST_ID:
            if (wparam == PBT_APMSUSPEND_ID) return SystemRequest::Suspend;
            if (wparam == PBT_APMRESUMESUSPEND_ID || wparam == PBT_APMRESUMEAUTOMATIC_ID)
                return SystemRequest::Resume;
            return SystemRequest::None;
        default:
            return SystemRequest::None;
    }
}

SystemMessages::SystemMessages(QObject* parent)
    : QObject(parent), window_(std::make_unique<QWindow>()) {
    // A top-level window that is never shown: message-only windows get no
    // broadcasts, so it has to be a real one.
    window_->setTitle(QString::fromLatin1(SYSTEM_MESSAGES_WINDOW_TITLE));
    window_->setFlags(Qt::Window);
    window_->create();
    window_id_ = window_->winId();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

SystemMessages::~SystemMessages() {
    if (auto* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

quintptr SystemMessages::window_id() const {
    return window_id_;
}

bool SystemMessages::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
    // Only the window procedure's copy: a posted message also passes the
    // dispatcher's filter ("windows_dispatcher_MSG") on its way there.
    if (!message || event_type != WINDOWS_MESSAGE_EVENT) return false;
    try {
        const auto* msg = static_cast<const WindowsMessageHead*>(message);
        // Every top-level window of the process gets the broadcasts; only
        // ours speaks for the program.
        if (reinterpret_cast<quintptr>(msg->hwnd) != window_id_) return false;
        switch (system_message_request(msg->message, msg->wparam)) {
            case SystemRequest::SessionEnding:
                emit session_ending(msg->message);
                break;
            case SystemRequest::Suspend:
                emit suspend_requested();
                break;
            case SystemRequest::Resume:
                emit resume_requested();
                break;
            case SystemRequest::None:
                break;
        }
    } catch (...) {
        // A message that cannot be handled is left to default processing.
    }
    return false;
}

}  // namespace nolu::app
