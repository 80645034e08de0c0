#pragma once
// Windows announces the end of the log-on and sleep and wake by messages to
// the top-level windows of each process: WM_QUERYENDSESSION and WM_ENDSESSION
// to every one of them, WM_POWERBROADCAST likewise. A process without a
// top-level window hears none of them, and the main window of a program that
// starts with Windows is hidden in the tray and may never get a native window
// at all. So the program keeps a hidden top-level window of its own for these
// messages from start-up to the end, and one filter on the application reads
// them there and only there: whether the main window is shown or not, one
// message makes exactly one request (the main window gets the same
// broadcasts and is ignored).
//
// The filter never handles a message: the end of the log-on is never vetoed
// and power broadcasts go on to default processing. Its signals run their
// slots inside the message, so a save made there is finished before Windows
// gets its answer. GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <memory>

class QWindow;

namespace nolu::app {

// What a message asks of the program.
enum class SystemRequest { None, SessionEnding, Suspend, Resume };

inline constexpr unsigned WM_QUERYENDSESSION_ID = 0x0011;
inline constexpr unsigned WM_ENDSESSION_ID = 0x0016;
inline constexpr unsigned WM_POWERBROADCAST_ID = 0x0218;
inline constexpr std::uintptr_t PBT_APMSUSPEND_ID = 4;
inline constexpr std::uintptr_t PBT_APMRESUMESUSPEND_ID = 7;
inline constexpr std::uintptr_t PBT_APMRESUMEAUTOMATIC_ID = 0x12;

// End of log-on (query or final, whatever wParam says) -> SessionEnding; a
// power broadcast of suspend -> Suspend, of either resume -> Resume; the rest
// None.
SystemRequest system_message_request(unsigned message, std::uintptr_t wparam);

// The event type under which Qt hands a window procedure's message to the
// application's native event filters on Windows.
inline constexpr char WINDOWS_MESSAGE_EVENT[] = "windows_generic_MSG";

// The head of the Windows MSG record that such an event points to: the
// target window, the message and its parameters (checked against
// <windows.h> where it exists).
struct WindowsMessageHead {
    void* hwnd;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

// The title of the hidden window; tools that send it messages find it by
// this title.
inline constexpr char SYSTEM_MESSAGES_WINDOW_TITLE[] = "NOLU RAZE DIVE TOOL system messages";

class SystemMessages : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    // Creates the hidden window and installs the filter on the application.
    explicit SystemMessages(QObject* parent = nullptr);
    // Removes the filter and destroys the window.
    ~SystemMessages() override;

    // The hidden window's native handle (its HWND on Windows).
    quintptr window_id() const;

    bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

  signals:
    // WM_QUERYENDSESSION or WM_ENDSESSION (`message` says which).
    void session_ending(unsigned message);
    void suspend_requested();
    void resume_requested();

  private:
    std::unique_ptr<QWindow> window_;
    quintptr window_id_ = 0;
};

}  // namespace nolu::app
