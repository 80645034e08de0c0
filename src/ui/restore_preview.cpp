/*
 * Builds the restore dialog's summary text for a copy and reads copies on one helper thread.
 * `request` stores a single pending job under the lock, replacing any job not yet taken, and
 * stamps it with a new id. `run` takes that job, reads the copy (and its older copy) through the
 * reader, and posts the text back to this object's thread. There, `ready` is emitted only if the
 * job's id still equals `latest_`. The destructor sets `stop_`, drops the pending job and joins
 * the thread.
 */
#include "ui/restore_preview.h"

#include <QStringList>
#include <cmath>
#include <exception>
#include <utility>

#include "text_util.h"

namespace nolu::ui {

namespace fs = std::filesystem;

namespace {

// Up to six significant digits with trailing zeros dropped, so 120.0 gives "120" and 128.5 gives
// "128.5".
QString number(double value) {
    return QString::number(value, 'g', 6);
}

}  // namespace

QString preview_text(const preview::CopySummary& summary, bool has_older) {
    if (!summary.preview) return QStringLiteral("Không đọc được nội dung của bản sao này.");
    const preview::ProjectPreview& p = *summary.preview;
    QStringList facts;
    if (p.title && !p.title->isEmpty()) facts << QStringLiteral("“%1”").arg(*p.title);
    if (p.tempo) facts << QStringLiteral("Tempo %1 BPM").arg(number(*p.tempo));
    if (p.time_signature) facts << QStringLiteral("Nhịp %1").arg(p.time_signature->text());
    // A channel count, when present, replaces the per-kind track breakdown entirely.
    if (p.tracks.channels) {
        facts << QStringLiteral("%1 kênh").arg(*p.tracks.channels);
    } else {
        QStringList kinds;
        const std::pair<int, const char*> parts[] = {{p.tracks.audio, "audio"},
                                                     {p.tracks.midi, "MIDI"},
                                                     {p.tracks.return_tracks, "return"},
                                                     {p.tracks.group, "group"}};
        for (const auto& [count, name] : parts) {
            if (count > 0) kinds << QStringLiteral("%1 %2").arg(count).arg(QLatin1String(name));
        }
        QString tracks = QStringLiteral("%1 track").arg(p.tracks.total());
        // The breakdown in brackets appears only when two or more kinds have tracks, e.g. "(3
        // audio, 2 MIDI)".
        if (kinds.size() > 1)
            tracks += QStringLiteral(" (%1)").arg(kinds.join(QStringLiteral(", ")));
        facts << tracks;
    }
    facts << QStringLiteral("%1 plug-in").arg(p.plugins.size());
    if (p.length_beats && *p.length_beats > 0)
        facts << QStringLiteral("Dài %1 phách").arg(std::llround(*p.length_beats));
    QString text = facts.join(QStringLiteral("  ·  "));
    if (p.saved_by && !p.saved_by->isEmpty())
        text += QStringLiteral("\nLưu bằng %1").arg(*p.saved_by);
    if (has_older) {
        text += summary.changes.empty()
                    ? QStringLiteral(
                          "\nSo với bản trước: không thấy khác về tempo, track hay "
                          "plug-in.")
                    : QStringLiteral("\nSo với bản trước: %1.")
                          .arg(QStringList(summary.changes.begin(), summary.changes.end())
                                   .join(QStringLiteral("; ")));
    }
    return text;
}

RestorePreviewer::RestorePreviewer(QObject* parent, Reader reader)
    : QObject(parent), reader_(std::move(reader)) {
    // An empty Reader falls back to the cache's summaries, so `run` always has something to call.
    if (!reader_) reader_ = &preview::PreviewCache::summaries;
    thread_ = std::thread([this] { run(); });
}

RestorePreviewer::~RestorePreviewer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
        job_.reset();
    }
    wake_.notify_all();
    // A reading under way ends by itself: the readers are capped in time and
    // size, and the cache is small.
    thread_.join();
}

void RestorePreviewer::request(const fs::path& copy, const std::optional<fs::path>& older) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Each request gets a larger id than any before it, so a job that `run` has already taken
        // carries a stale id once a newer request arrives.
        job_ = Job{copy, older, ++latest_};
    }
    wake_.notify_one();
}

void RestorePreviewer::cancel() {
    std::lock_guard<std::mutex> hold(lock_);
    job_.reset();
    // Bumping `latest_` also silences a job that `run` has already taken, since its id no longer
    // matches.
    ++latest_;
}

void RestorePreviewer::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The predicate guards against spurious wakeups; `stop_` is checked before the job, so
            // a pending job is dropped on shutdown.
            wake_.wait(hold, [this] { return stop_ || job_.has_value(); });
            if (stop_) return;
            job = std::move(*job_);
            job_.reset();
        }
        QString text;
        try {
            std::vector<fs::path> copies{job.copy};
            if (job.older) copies.push_back(*job.older);
            // Both copies go to the reader in one call. Only the entry for `job.copy` is used, and
            // a missing entry reads as an empty summary.
            const auto summaries = reader_(job.copy.parent_path(), copies);
            const auto it = summaries.find(job.copy);
            text = preview_text(it != summaries.end() ? it->second : preview::CopySummary{},
                                job.older.has_value());
        } catch (const std::exception&) {
            // Any exception shows the unreadable-copy message, without a comparison line.
            text = preview_text(preview::CopySummary{}, false);
        }
        // The result is queued to this object's thread, so the id check and the `ready` emission
        // happen there rather than on the helper thread.
        QMetaObject::invokeMethod(
            this,
            [this, id = job.id, copy = job.copy, text] {
                if (id != latest_) return;  // the user has moved on
                emit ready(to_qstring(copy), text);
            },
            Qt::QueuedConnection);
    }
}

}  // namespace nolu::ui
