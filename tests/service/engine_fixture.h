#pragma once
// The engine on the simulated desktop: a real autosave root and data root in
// a temporary folder, the fake clock, and a recorder that keeps every signal
// the engine sends as one readable line, in the order the GUI thread got it.
//
// Time moves only through run_for()/advance_to(): the helper steps from one
// heartbeat deadline to the next, lets the desktop's scripted events fire on
// the way, and calls _tick() at each deadline (the engine's QTimer runs, as
// in the application, but its timeouts are held back).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "config.h"
#include "logging_setup.h"
#include "service/service.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;

inline QString u8(const char* text) {
    return QString::fromUtf8(text);
}

// Every signal as a line: "status|key|status|detail", "event|text",
// "notify|title|body", "prompt|pid", "cancel|pid", "folder|message",
// "suggest|path|key|days". running_changed is counted, not listed.
class SignalRecorder : public QObject {
  public:
    // A line with the virtual time at which it was emitted, in whichever
    // thread emitted it.
    struct Stamped {
        std::int64_t at_ns;
        QString line;
        bool operator==(const Stamped&) const = default;
    };

    SignalRecorder(ZudeVoroService& engine, FakeClock& clock) {
        // Direct connections: these run in the emitting thread, while the
        // virtual time stands still for it.
        connect(&engine, &ZudeVoroService::status_changed,
                [this, &clock](const QString& key, const QString& status, const QString& detail) {
                    stamp(clock, QStringLiteral("status|%1|%2|%3").arg(key, status, detail));
                });
        connect(&engine, &ZudeVoroService::event_logged, [this, &clock](const QString& text) {
            stamp(clock, QStringLiteral("event|") + text);
        });
        connect(&engine, &ZudeVoroService::notification,
                [this, &clock](const QString& title, const QString& body) {
                    stamp(clock, QStringLiteral("notify|%1|%2").arg(title, body));
                });
        connect(&engine, &ZudeVoroService::status_changed, this,
                [this](const QString& key, const QString& status, const QString& detail) {
                    lines << QStringLiteral("status|%1|%2|%3").arg(key, status, detail);
                });
        connect(&engine, &ZudeVoroService::event_logged, this,
                [this](const QString& text) { lines << QStringLiteral("event|") + text; });
        connect(&engine, &ZudeVoroService::notification, this,
                [this](const QString& title, const QString& body) {
                    lines << QStringLiteral("notify|%1|%2").arg(title, body);
                });
        // Queued delivery: every receiver below must run in the GUI thread.
        connect(&engine, &ZudeVoroService::status_changed, this,
                [this](const QString&, const QString&, const QString&) { check_thread(); });
        connect(&engine, &ZudeVoroService::event_logged, this,
                [this](const QString&) { check_thread(); });
        connect(&engine, &ZudeVoroService::running_changed, this,
                [this](const QList<RunningDaw>& daws) {
                    ++running_changes;
                    last_running = daws;
                });
        connect(&engine, &ZudeVoroService::untitled_prompt, this, [this](const RunningDaw& daw) {
            lines << QStringLiteral("prompt|%1").arg(daw.pid);
            prompted << daw;
        });
        connect(&engine, &ZudeVoroService::untitled_prompt_cancelled, this,
                [this](qint64 pid) { lines << QStringLiteral("cancel|%1").arg(pid); });
        connect(&engine, &ZudeVoroService::folder_required, this,
                [this](const QString& message) { lines << QStringLiteral("folder|") + message; });
        connect(&engine, &ZudeVoroService::completion_suggested, this,
                [this](const QString& path, const QString& key, int days) {
                    lines << QStringLiteral("suggest|%1|%2|%3").arg(path, key).arg(days);
                });
    }

    // Emission order per thread with virtual times (all threads mixed).
    std::vector<Stamped> stamped() const {
        std::lock_guard lock(stamp_mutex_);
        return stamped_;
    }
    // The stamped lines that mention `needle`, in emission order.
    std::vector<Stamped> stamped_with(const QString& needle) const {
        std::vector<Stamped> out;
        for (const Stamped& s : stamped())
            if (s.line.contains(needle)) out.push_back(s);
        return out;
    }

    QStringList lines;
    // Receivers that ran outside the GUI thread (must stay 0).
    int off_gui_thread = 0;
    int running_changes = 0;
    QList<RunningDaw> last_running;
    QList<RunningDaw> prompted;

    // Lines that start with `prefix`.
    QStringList starting_with(const QString& prefix) const {
        QStringList out;
        for (const QString& line : lines)
            if (line.startsWith(prefix)) out << line;
        return out;
    }
    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }
    bool has(const QString& line) const { return lines.contains(line); }
    void clear() {
        lines.clear();
        std::lock_guard lock(stamp_mutex_);
        stamped_.clear();
    }

  private:
    void check_thread() {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++off_gui_thread;
    }
    void stamp(FakeClock& clock, QString line) {
        std::lock_guard lock(stamp_mutex_);
        stamped_.push_back({clock.monotonic_ns(), std::move(line)});
    }
    mutable std::mutex stamp_mutex_;
    std::vector<Stamped> stamped_;

  public:
    std::string dump() const { return lines.join(QStringLiteral("\n")).toStdString(); }
};

// Gives a file the modification time `wall` (seconds since the epoch), to
// the nanosecond the system keeps (std::filesystem sets whole seconds on the
// Windows build, which would hide a file being rewritten within a second).
inline void set_file_wall_time(const std::filesystem::path& path, double wall) {
    const std::int64_t ns = std::llround(wall * 1e9);
    std::int64_t sec = ns / 1000000000;
    long nsec = static_cast<long>(ns % 1000000000);
    if (nsec < 0) {
        --sec;
        nsec += 1000000000;
    }
    set_file_time(path, sec, nsec);
}

// True when `wanted` occur in `lines` in this order (others may lie between).
inline ::testing::AssertionResult in_order(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& w : wanted) {
        bool found = false;
        for (; at < lines.size(); ++at) {
            if (lines[at] == w) {
                found = true;
                ++at;
                break;
            }
        }
        if (!found)
            return ::testing::AssertionFailure()
                   << "missing (in order): " << w.toStdString() << "\n--- lines:\n"
                   << lines.join(QStringLiteral("\n")).toStdString();
    }
    return ::testing::AssertionSuccess();
}

class EngineTest : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedDataRoot data_root{dir.path()};
    // Driven from the test's thread: workers sleeping on it wait for run_for.
    FakeClock clock{FakeClock::driven};
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};
    Logger logger{QStringLiteral("engine-test")};
    AppConfig config;
    RuntimeState state;
    std::unique_ptr<ZudeVoroService> engine;
    std::unique_ptr<SignalRecorder> rec;
    double last_tick = 0.0;

    std::filesystem::path root() const { return dir.path() / "Projects"; }

    void SetUp() override {
        std::filesystem::create_directories(root());
        config.autosave_root = to_qstring(root());
        config.first_run_complete = true;
    }

    void TearDown() override {
        if (engine) {
            // Stop first: a job still waiting on the clock then gives up
            // when the clock lets it go, and the engine joins its threads.
            engine->stop();
            clock.stop();
            pump();
            engine.reset();
        }
    }

    // A project file as a DAW would have left it, written at fake wall time.
    std::filesystem::path make_project(const std::filesystem::path& path,
                                       const std::string& bytes = "project v1\n") {
        write_file(path, bytes);
        set_mtime(path, clock.wall() - 60.0);
        return path;
    }
    static void set_mtime(const std::filesystem::path& path, double wall) {
        set_file_wall_time(path, wall);
    }

    void make_engine() {
        engine = std::make_unique<ZudeVoroService>(config, state, logger, clock);
        // Ticks come from run_for() only; a timer tick during a pump would
        // land at whatever virtual time a slow machine happens to be at.
        engine->hold_heartbeat_timer(true);
        rec = std::make_unique<SignalRecorder>(*engine, clock);
    }
    void start() {
        if (!engine) make_engine();
        engine->start();
        last_tick = clock.monotonic();
        pump();
    }

    // Delivers the signals queued by the workers.
    static void pump() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

    // Lets the jobs run until each is asleep on the clock or done, then
    // delivers what they sent.
    void settle() {
        clock.run_until_idle();
        pump();
    }

    // Moves time to `t` deadline by deadline: the desktop's scripted events
    // fire and sleeping jobs wake on the way.
    void advance_to(double t) {
        const double now = clock.monotonic();
        if (t > now) clock.run_for(t - now);
        pump();
    }

    // Runs until no job is queued or running (at most `limit` seconds).
    bool finish_jobs(double limit = 120.0) {
        const double end = clock.monotonic() + limit;
        settle();
        while (engine->jobs_in_flight() > 0 && clock.monotonic() < end) {
            const std::optional<double> next = clock.next_deadline();
            advance_to(next ? std::min(*next, end) : end);
            settle();
        }
        return engine->jobs_in_flight() == 0;
    }

    // Runs the heartbeat for `seconds` of virtual time.
    void run_for(double seconds) {
        const double end = clock.monotonic() + seconds;
        for (;;) {
            const double next = last_tick + engine->heartbeat_interval_ms() / 1000.0;
            if (next > end + 1e-9) {
                advance_to(end);
                return;
            }
            advance_to(next);
            last_tick = next;
            engine->_tick();
            settle();
        }
    }

    // Ticks until `pred` holds or `limit` seconds passed; true when it held.
    template <typename Pred>
    bool run_until(Pred pred, double limit) {
        const double end = clock.monotonic() + limit;
        while (clock.monotonic() < end) {
            if (pred()) return true;
            run_for(engine->heartbeat_interval_ms() / 1000.0);
        }
        return pred();
    }

    QString status_line(const QString& key, const char* status, const QString& detail) const {
        return QStringLiteral("status|%1|%2|%3").arg(key, u8(status), detail);
    }
};

// Both DAWs running, each with a dirty project of its own.
class TwoDawTest : public EngineTest {
  protected:
    std::filesystem::path song;
    std::filesystem::path set;
    SimDaw fl;
    SimDaw al;

    void add_both() {
        song = make_project(dir.path() / "Music" / "Song.flp");
        set = make_project(dir.path() / "Music" / "Set Project" / "Set.als");
        fl = desktop.add_fl_studio({.project = song, .dirty = true});
        al = desktop.add_ableton_live({.project = set, .dirty = true});
    }
};

}  // namespace nolu::test
