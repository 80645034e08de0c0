#pragma once
// What the restore dialog says about the copy chosen: its tempo, tracks and
// plug-ins, and what changed since the copy before it of the same project.
//
// Reading a copy means inflating a Live set or walking an FL Studio project,
// which takes long on a large one: it runs on a helper thread of its own,
// one copy at a time, and the newest request wins, so moving through the
// list never queues work nor holds the window.

#include <QObject>
#include <QString>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "preview/preview_cache.h"

namespace nolu::ui {

// The copy's summary in the dialog's words; `has_older` tells whether a copy
// before it exists to compare with.
QString preview_text(const preview::CopySummary& summary, bool has_older);

class RestorePreviewer : public QObject {
    Q_OBJECT

  public:
    // The summaries of a project's copies, newest first (as
    // preview::PreviewCache::summaries gives them).
    using Reader = std::function<std::map<std::filesystem::path, preview::CopySummary>(
        const std::filesystem::path& project_folder,
        const std::vector<std::filesystem::path>& copies)>;

    explicit RestorePreviewer(QObject* parent = nullptr, Reader reader = {});
    ~RestorePreviewer() override;

    // Reads `copy`, and `older` to compare with; replaces a request not yet
    // begun.
    void request(const std::filesystem::path& copy,
                 const std::optional<std::filesystem::path>& older);
    // Drops a request not yet begun; a reading under way is not reported.
    void cancel();

  signals:
    // In the thread that owns this object.
    void ready(const QString& copy, const QString& text);

  private:
    struct Job {
        std::filesystem::path copy;
        std::optional<std::filesystem::path> older;
        unsigned long long id = 0;
    };
    void run();

    Reader reader_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::optional<Job> job_;
    unsigned long long latest_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nolu::ui
