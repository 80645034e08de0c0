#pragma once
// One copy of the program per user: a lock file in the data root. A lock
// left behind by a copy that crashed is taken over.
//
// A second start must not leave the user looking for a program that is
// running out of sight, so the running copy also listens on a local channel
// named after its lock file, and a second start knocks there before it says
// that the program is already running; the running copy then brings its
// window forward. An installer that must replace the program knocks with a
// quit request instead, and the running copy quits the way the tray's quit
// does.

#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>

class QLocalServer;
class QLockFile;
class QLocalSocket;

namespace nolu::app {

// A lock older than this whose owner is gone counts as stale.
inline constexpr int INSTANCE_LOCK_STALE_MS = 10000;
// How long a start waits for the lock.
inline constexpr int INSTANCE_LOCK_WAIT_MS = 100;

struct InstanceLock {
    enum class Outcome {
        acquired,  // this copy holds the lock
        held,      // another copy holds it
        unusable,  // the lock file cannot be made (no access, no folder)
    };
    Outcome outcome = Outcome::unusable;
    std::unique_ptr<QLockFile> lock;  // held while it lives (acquired only)
    QString error;                    // unusable: what went wrong
};

InstanceLock take_instance_lock(const std::filesystem::path& path);

// The channel of the copy that holds the lock at `lock_path`: the same for
// every start of one user's program, different for another data root.
QString instance_channel_name(const std::filesystem::path& lock_path);

// What a knock asks of the running copy: one byte on the channel.
enum class KnockRequest : char {
    show = '!',  // bring the window forward (a second start)
    quit = 'Q',  // quit as the tray's quit does ("--quit")
};

// A knock on the running copy's channel; true when the knock was delivered.
// Waits at most `timeout_ms` for the connection.
bool knock_on_running_copy(const QString& channel, int timeout_ms = 1000,
                           KnockRequest request = KnockRequest::show);

// The running copy's end of the channel. Every connection is a knock; one
// that carries no quit request asks for the window.
class InstanceChannel : public QObject {
    Q_OBJECT

  public:
    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Starts listening; only the holder of the lock may, since a channel
    // left by a copy that crashed is removed first. False when the channel
    // cannot be opened (a second start then only gets its notice).
    bool listen(const QString& channel);
    QString error() const;

  signals:
    // A second start knocked (GUI thread).
    void knocked();
    // Someone asked the running copy to quit (GUI thread).
    void quit_requested();

  private:
    void _accept();
    void _read(QLocalSocket* socket);

    QLocalServer* server_ = nullptr;
};

}  // namespace nolu::app
