#pragma once
// Hands one Windows message to the application's native event filters the
// way Qt's window procedure does on Windows, so that the program's handling
// of end-of-session and power messages runs on any platform.

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <cstdint>

#include "app/system_messages.h"

namespace nolu::app {

// True when a filter took the message (the program never does).
inline bool deliver_system_message(quintptr hwnd, unsigned message, std::uintptr_t wparam,
                                   const QByteArray& type = WINDOWS_MESSAGE_EVENT) {
    WindowsMessageHead msg{reinterpret_cast<void*>(hwnd), message, wparam, 0};
    qintptr result = 0;
    return QAbstractEventDispatcher::instance()->filterNativeEvent(type, &msg, &result);
}

}  // namespace nolu::app
