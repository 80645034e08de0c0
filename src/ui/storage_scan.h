#pragma once
// The storage card's figures (copies in the store, their total size, the
// free space of the folder's volume) are read on a helper thread: a store of
// a hundred thousand copies takes the better part of a second to walk, and
// the GUI thread must never wait for that.
//
// One walk gives both the count and the size. At most one reading runs at a
// time; a request made meanwhile waits for it, and of the requests that
// wait only the newest is read. A reading whose request was overtaken is
// never shown: its figures may be of another folder, or of the store before
// the change that asked for the newer one.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "backup/backup.h"

namespace nolu::ui {

struct StorageFigures {
    QString root_text;      // the folder, as the card's field gives it (trimmed)
    bool readable = false;  // false: the folder could not be made or read
    std::uint64_t free_bytes = 0;
    backup::StoreUsage usage;

    bool operator==(const StorageFigures&) const = default;
};

// One reading as the helper thread makes it: creates the folder (and its
// parents) when missing, reads the free space of its volume and walks the
// store once. Never throws.
StorageFigures read_storage_figures(const QString& root_text);

// The figures when they need no walk, because the folder holds no store
// (neither "Zude Voro Backup" nor "_NOLU_BACKUPS"): the folder is made when
// missing and the free space read, as read_storage_figures does. Absent
// when there is a store to walk.
std::optional<StorageFigures> storage_figures_without_walk(const QString& root_text);

class StorageScanner : public QObject {
    Q_OBJECT

  public:
    explicit StorageScanner(QObject* parent = nullptr);
    // Waits for a reading under way (its figures are dropped).
    ~StorageScanner() override;

    // Reads the figures for the folder; `figures_ready` follows in this
    // object's thread unless a newer request or cancel() comes first.
    void request(const QString& root_text);
    // Drops the waiting request and the figures of the one under way.
    void cancel();
    // A request is waiting or being read.
    bool busy() const;

    // The reading itself; tests replace it to hold a reading mid-way.
    std::function<StorageFigures(const QString&)> read = read_storage_figures;

  signals:
    void figures_ready(const nolu::ui::StorageFigures& figures);

  private:
    void run();
    void deliver(std::uint64_t generation, const StorageFigures& figures);

    mutable std::mutex mutex_;
    std::optional<std::pair<std::uint64_t, QString>> waiting_;  // generation, folder
    bool running_ = false;
    std::thread worker_;
    // The newest request's number; only this object's thread changes it.
    std::uint64_t generation_ = 0;
    // Requests waiting or being read, counted in this object's thread.
    int outstanding_ = 0;
};

// Tells the storage card when it comes on screen and when it leaves it: the
// card's label is shown or hidden with the dashboard page and the window,
// and a minimised window counts as hidden. `on_first_paint` runs once after
// the label was painted following a show, so that the first walk never
// holds back the window's first picture.
class StorageCardWatcher : public QObject {
    Q_OBJECT

  public:
    StorageCardWatcher(QWidget* label, std::function<void(bool on_screen)> on_change,
                       std::function<void()> after_paint, QObject* parent);
    // The label is visible and its window not minimised.
    bool on_screen() const;
    const QWidget* label() const { return label_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void schedule_check();
    void paint_seen();

    QPointer<QWidget> label_;
    std::function<void(bool)> on_change_;
    std::function<void()> after_paint_;
    bool shown_ = false;
    bool awaiting_paint_ = false;
    bool check_pending_ = false;
};

}  // namespace nolu::ui
