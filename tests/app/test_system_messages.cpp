// The end-of-session and power messages: which request each one makes, and
// the application-wide filter that hears them only at the program's own
// hidden window. Messages are fed the way Qt hands them to native event
// filters on Windows.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStringList>
#include <QWindow>
#include <cstdint>
#include <vector>

#include "app/system_message_delivery.h"
#include "app/system_messages.h"

namespace nolu::app {
namespace {

TEST(SystemMessageRequest, MapsEndOfSessionAndPowerMessages) {
    struct Case {
        unsigned message;
        std::uintptr_t wparam;
        SystemRequest expected;
    };
    const Case cases[] = {
        {0x0011, 0, SystemRequest::SessionEnding},
        {0x0016, 1, SystemRequest::SessionEnding},
        {0x0016, 0, SystemRequest::SessionEnding},  // log-off called off: still a save
        {0x0218, 4, SystemRequest::Suspend},
        {0x0218, 7, SystemRequest::Resume},
        {0x0218, 0x12, SystemRequest::Resume},
        {0x0218, 10, SystemRequest::None},  // PBT_APMPOWERSTATUSCHANGE
        {0x0010, 0, SystemRequest::None},   // WM_CLOSE
    };
    for (const Case& c : cases)
        EXPECT_EQ(system_message_request(c.message, c.wparam), c.expected)
            << std::hex << c.message << " " << c.wparam;
}

bool deliver(quintptr hwnd, unsigned message, std::uintptr_t wparam,
             const QByteArray& type = WINDOWS_MESSAGE_EVENT) {
    return deliver_system_message(hwnd, message, wparam, type);
}

class SystemMessagesTest : public ::testing::Test {
  protected:
    SystemMessagesTest() {
        QObject::connect(&messages, &SystemMessages::session_ending, [this](unsigned message) {
            heard << QStringLiteral("end %1").arg(message);
        });
        QObject::connect(&messages, &SystemMessages::suspend_requested,
                         [this] { heard << QStringLiteral("suspend"); });
        QObject::connect(&messages, &SystemMessages::resume_requested,
                         [this] { heard << QStringLiteral("resume"); });
    }

    SystemMessages messages;
    QStringList heard;
};

TEST_F(SystemMessagesTest, ItsOwnHiddenTopLevelWindowHearsTheMessagesAndNeverTakesThem) {
    ASSERT_NE(messages.window_id(), 0u);
    const quintptr own = messages.window_id();
    for (auto [message, wparam] : std::vector<std::pair<unsigned, std::uintptr_t>>{
             {0x0011, 0}, {0x0016, 1}, {0x0218, 4}, {0x0218, 10}, {0x0218, 0x12}, {0x0010, 0}})
        EXPECT_FALSE(deliver(own, message, wparam)) << std::hex << message;
    EXPECT_EQ(heard, (QStringList{"end 17", "end 22", "suspend", "resume"}));

    // A top-level window that nobody sees: not shown, not a child.
    QWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->winId() == own) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->parent(), nullptr);
    EXPECT_EQ(window->title(), QString::fromLatin1(SYSTEM_MESSAGES_WINDOW_TITLE));
}

TEST_F(SystemMessagesTest, TheSameBroadcastAtAnotherWindowOrFromTheQueueIsNotHeardAgain) {
    // Windows sends every top-level window of the process its own copy: the
    // main window's (shown or not) must not count a second time.
    QWindow main_window;
    main_window.create();
    ASSERT_NE(main_window.winId(), messages.window_id());
    EXPECT_FALSE(deliver(main_window.winId(), 0x0011, 0));
    EXPECT_FALSE(deliver(main_window.winId(), 0x0218, 4));
    // A posted message passes the dispatcher first, then the window
    // procedure: only the second one counts.
    EXPECT_FALSE(deliver(messages.window_id(), 0x0218, 4, "windows_dispatcher_MSG"));
    // Other platforms' events are left alone.
    EXPECT_FALSE(deliver(messages.window_id(), 0x0011, 0, "xcb_generic_event_t"));
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u',').toStdString();

    EXPECT_FALSE(deliver(messages.window_id(), 0x0218, 4));
    EXPECT_EQ(heard, QStringList{"suspend"});
}

TEST_F(SystemMessagesTest, ADestroyedReceiverLeavesTheFilterChain) {
    const quintptr own = messages.window_id();
    {
        SystemMessages second;
        EXPECT_NE(second.window_id(), own);
    }
    // The filter of the destroyed one is out of the chain; ours still works.
    EXPECT_FALSE(deliver(own, 0x0011, 0));
    EXPECT_EQ(heard, QStringList{"end 17"});
}

}  // namespace
}  // namespace nolu::app
