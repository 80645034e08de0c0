/*
 * Tests the single-instance lock and the local channel through which a later start reaches the
 * running copy. take_instance_lock reports acquired, held or unusable for a lock path, and only an
 * acquired result carries a lock object; resetting that object releases the lock and removes the
 * file. instance_channel_name turns the lock path into a channel name that one InstanceChannel
 * listens on, emitting knocked or quit_requested for each request. knock_on_running_copy sends a
 * request with a timeout in milliseconds and returns whether it was delivered. Delivery is
 * asynchronous, so the channel tests pump the Qt event loop by hand.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <filesystem>

#include "app/instance_lock.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::app {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, TheFirstCopyTakesItAndASecondFindsItHeld) {
    test::TempDir tmp;
    const fs::path path = tmp / "app.lock";
    // The first lock lives in `first` for the whole test; dropping it early would free the path
    // and the second attempt would not find it held.
    InstanceLock first = take_instance_lock(path);
    ASSERT_EQ(first.outcome, InstanceLock::Outcome::acquired);
    EXPECT_TRUE(fs::exists(path));

    InstanceLock second = take_instance_lock(path);
    EXPECT_EQ(second.outcome, InstanceLock::Outcome::held);
    // A held result carries no lock object, so destroying `second` cannot release the first copy's
    // lock.
    EXPECT_EQ(second.lock, nullptr);

    // Released with the first copy; the next start gets it.
    first.lock.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(take_instance_lock(path).outcome, InstanceLock::Outcome::acquired);
}

TEST(InstanceLock, ALockLeftByACrashedCopyIsTakenOver) {
    test::TempDir tmp;
    const fs::path path = tmp / "app.lock";
    // What a copy that died leaves behind: its (now unused) process id.
    QFile file(to_qstring(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The content follows QLockFile's layout of process id, application name and host name, one
    // per line. The host name is this machine's so the process id is checked locally and the lock
    // is judged stale.
    file.write("999999999\nnolu_raze_dive_tool\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    file.close();

    InstanceLock taken = take_instance_lock(path);
    EXPECT_EQ(taken.outcome, InstanceLock::Outcome::acquired);
}

TEST(InstanceLock, AFolderThatCannotHoldTheLockIsNotAnotherCopy) {
    test::TempDir tmp;
    // A regular file stands where the lock's folder should be, so the lock can never be created.
    // This must come back as unusable with a message, not as held, so a broken path is never
    // mistaken for a running copy.
    test::write_file(tmp / "not-a-folder", "x");
    InstanceLock taken = take_instance_lock(tmp / "not-a-folder" / "app.lock");
    EXPECT_EQ(taken.outcome, InstanceLock::Outcome::unusable);
    EXPECT_FALSE(taken.error.isEmpty());
}

// A knock carries what it asks: a second start's brings the window, the
// installer's "--quit" asks for a quit, and neither passes for the other.
TEST(InstanceChannel, EachKnockIsHeardAsWhatItAsks) {
    test::TempDir tmp;
    const QString channel = instance_channel_name(tmp / "app.lock");
    InstanceChannel listening;
    ASSERT_TRUE(listening.listen(channel)) << listening.error().toStdString();
    int shown = 0;
    int quits = 0;
    QObject::connect(&listening, &InstanceChannel::knocked, [&] { ++shown; });
    QObject::connect(&listening, &InstanceChannel::quit_requested, [&] { ++quits; });
    // Pumps events for up to 3 seconds until both counters reach their targets. It then runs ten
    // more passes so that a stray extra signal shows up as an overshoot. It returns true only on
    // an exact match.
    auto heard = [&](int want_shown, int want_quits) {
        QElapsedTimer waited;
        waited.start();
        while ((shown < want_shown || quits < want_quits) && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        return shown == want_shown && quits == want_quits;
    };

    struct Case {
        const char* name;
        KnockRequest request;
        int shown, quits;  // totals after this knock
    };
    // Totals are cumulative. After the quit request, shown stays 1 while quits becomes 1, which
    // shows that a quit is not also heard as a show request.
    const Case cases[] = {{"plain knock", KnockRequest::show, 1, 0},
                          {"quit request", KnockRequest::quit, 1, 1},
                          {"plain knock again", KnockRequest::show, 2, 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(knock_on_running_copy(channel, 1000, c.request)) << c.name;
        EXPECT_TRUE(heard(c.shown, c.quits))
            << c.name << ": shown " << shown << ", quits " << quits;
    }
}

TEST(InstanceChannel, AKnockWithNobodyListeningIsNotDelivered) {
    test::TempDir tmp;
    // With no listener, the 200 ms knock has to come back false within its timeout rather than
    // report delivery.
    EXPECT_FALSE(
        knock_on_running_copy(instance_channel_name(tmp / "app.lock"), 200, KnockRequest::quit));
}

}  // namespace
}  // namespace nolu::app
