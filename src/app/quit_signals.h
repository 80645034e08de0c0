#pragma once
// SIGTERM and SIGINT on a POSIX system end the program the way the tray's
// "Thoát" does. The handler only writes the signal's number into a pipe; a
// socket notifier reads it in the event loop, where the quit may save, stop
// threads and touch widgets. On Windows nothing is installed.

#include <QObject>

class QSocketNotifier;

namespace nolu::app {

class QuitSignalWatcher : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers; only one watcher may be installed at a time.
    explicit QuitSignalWatcher(QObject* parent = nullptr);
    // Puts the previous handlers back.
    ~QuitSignalWatcher() override;

    // The handlers are in place.
    bool installed() const { return installed_; }

  signals:
    // In the GUI thread, once per signal received.
    void quit_requested(int signal_number);

  private:
    void _read_pipe();

    QSocketNotifier* notifier_ = nullptr;
    bool installed_ = false;
};

}  // namespace nolu::app
