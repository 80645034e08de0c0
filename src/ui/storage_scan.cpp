#include "ui/storage_scan.h"

#include <QEvent>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <filesystem>

#include "file_system.h"
#include "path_safety.h"
#include "text_util.h"

namespace nolu::ui {

namespace fs = std::filesystem;

namespace {

// Makes the folder when missing and reads the free space of its volume.
// False when either fails.
bool folder_and_free_space(const QString& root_text, StorageFigures& figures) {
    try {
        const fs::path root = to_path(root_text);
        if (!fs::exists(root)) fs::create_directories(root);
        figures.free_bytes = fs::space(root).available;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

StorageFigures read_storage_figures(const QString& root_text) {
    StorageFigures figures;
    figures.root_text = root_text;
    if (!folder_and_free_space(root_text, figures)) return figures;
    try {
        figures.usage = backup::backup_store_usage(to_path(root_text));
        figures.readable = true;
    } catch (const std::exception&) {
    }
    return figures;
}

std::optional<StorageFigures> storage_figures_without_walk(const QString& root_text) {
    const fs::path root = to_path(root_text);
    for (const QString& name : {BACKUP_FOLDER_NAME, LEGACY_BACKUP_FOLDER_NAME}) {
        fsys::Facts facts;
        // Anything of that name, or a name that cannot be examined, may be
        // a store: the walk decides.
        if (fsys::classify(fsys::examine(root / to_path(name), facts)) != fsys::Fault::not_found)
            return std::nullopt;
    }
    StorageFigures figures;
    figures.root_text = root_text;
    figures.readable = folder_and_free_space(root_text, figures);
    return figures;
}

// ------------------------------------------------------------ scanner

StorageScanner::StorageScanner(QObject* parent) : QObject(parent) {}

StorageScanner::~StorageScanner() {
    {
        std::lock_guard lock(mutex_);
        waiting_.reset();
    }
    if (worker_.joinable()) worker_.join();
}

void StorageScanner::request(const QString& root_text) {
    const std::uint64_t generation = ++generation_;
    outstanding_ = 1;
    std::lock_guard lock(mutex_);
    waiting_.emplace(generation, root_text);
    if (running_) return;  // the helper takes it when its reading ends
    // The last helper has said it is done; only its exit is left to wait for.
    if (worker_.joinable()) worker_.join();
    running_ = true;
    worker_ = std::thread([this] { run(); });
}

void StorageScanner::cancel() {
    ++generation_;
    outstanding_ = 0;
    std::lock_guard lock(mutex_);
    waiting_.reset();
}

bool StorageScanner::busy() const {
    return outstanding_ > 0;
}

void StorageScanner::run() {
    for (;;) {
        std::pair<std::uint64_t, QString> job;
        {
            std::lock_guard lock(mutex_);
            if (!waiting_) {
                running_ = false;
                return;
            }
            job = std::move(*waiting_);
            waiting_.reset();
        }
        StorageFigures figures;
        try {
            figures = read(job.second);
        } catch (...) {
            figures = StorageFigures();
            figures.root_text = job.second;  // unreadable
        }
        const std::uint64_t generation = job.first;
        QMetaObject::invokeMethod(
            this, [this, generation, figures] { deliver(generation, figures); },
            Qt::QueuedConnection);
    }
}

void StorageScanner::deliver(std::uint64_t generation, const StorageFigures& figures) {
    if (generation != generation_) return;  // overtaken
    outstanding_ = 0;
    emit figures_ready(figures);
}

// ------------------------------------------------------------ watcher

StorageCardWatcher::StorageCardWatcher(QWidget* label, std::function<void(bool)> on_change,
                                       std::function<void()> after_paint, QObject* parent)
    : QObject(parent),
      label_(label),
      on_change_(std::move(on_change)),
      after_paint_(std::move(after_paint)) {
    label->installEventFilter(this);
    label->window()->installEventFilter(this);
    shown_ = on_screen();
}

bool StorageCardWatcher::on_screen() const {
    return label_ && label_->isVisible() && !label_->window()->isMinimized();
}

bool StorageCardWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (!label_) return false;
    const bool own_label = watched == label_.data();
    switch (event->type()) {
        case QEvent::Show:
            // The paint that follows may come before the check below.
            if (own_label) awaiting_paint_ = true;
            [[fallthrough]];
        case QEvent::Hide:
            if (own_label) schedule_check();
            break;
        case QEvent::WindowStateChange:
            if (!own_label) schedule_check();
            break;
        case QEvent::Paint:
            // After the paint has reached the screen, not inside it.
            if (own_label && awaiting_paint_) QTimer::singleShot(0, this, [this] { paint_seen(); });
            break;
        default:
            break;
    }
    return false;
}

void StorageCardWatcher::schedule_check() {
    if (check_pending_) return;
    check_pending_ = true;
    // Asked once the event has done its work: a label shown within a page
    // is on screen only once the page is, and a minimised window may still
    // count as visible while its hide arrives.
    QTimer::singleShot(0, this, [this] {
        check_pending_ = false;
        const bool now = on_screen();
        if (now == shown_) return;
        shown_ = now;
        if (now) {
            awaiting_paint_ = true;
            // A window shown but never painted (covered at once, say) still
            // gets its figures.
            QTimer::singleShot(500, this, [this] { paint_seen(); });
        } else {
            awaiting_paint_ = false;
        }
        on_change_(now);
    });
}

void StorageCardWatcher::paint_seen() {
    if (!awaiting_paint_ || !on_screen()) return;
    awaiting_paint_ = false;
    after_paint_();
}

}  // namespace nolu::ui
