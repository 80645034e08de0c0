// Runs of the built program: start-up, the single instance and the quit signals.
#include <signal.h>
#include <sys/types.h>

#include "app/process_fixture.h"

namespace nolu::process_test {
namespace {

TEST_F(ProgramRun, StartsHiddenKeepsOneCopyAndQuitsCleanlyOnSigterm) {
    write_finished_config();
    QProcess* first = launch({QStringLiteral("--minimized")});
    ASSERT_TRUE(first->waitForStarted(5000));
    ASSERT_TRUE(
        wait_until([&] { return log_text().contains(u"Started hidden in the tray"); }, 15000))
        << log_text().toStdString() << first->readAll().toStdString();

    // The log's font record, in the file's line format.
    const QString log = log_text();
    EXPECT_TRUE(log.contains(QStringLiteral(" | INFO | UI font configured: ")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(u"Main window shown at start"));
    EXPECT_TRUE(lock_is_held());

    // A second copy, even against a lock file older than the stale time:
    // its notice, exit code 0, and the first keeps running with its lock.
    const QString lock_file = data_root + QStringLiteral("/app.lock");
    {
        QFile touch(lock_file);
        ASSERT_TRUE(touch.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touch.setFileTime(QDateTime::currentDateTime().addSecs(-120),
                                      QFileDevice::FileModificationTime));
    }
    QProcess* second = launch({});
    ASSERT_TRUE(second->waitForFinished(10000)) << "the second copy did not end";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(read_all(prompt_log)),
              QStringLiteral("NOLU RAZE DIVE TOOL\tNOLU RAZE DIVE TOOL đang chạy dưới khay hệ "
                             "thống.\n"));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(lock_is_held());
    EXPECT_EQ(log_text().count(u"UI font configured"), 1) << "the second copy logs nothing";
    // ...but it knocked: the hidden window of the first came forward.
    EXPECT_TRUE(wait_until(
        [&] { return log_text().contains(u"A second start brought the window forward"); }, 5000))
        << log_text().toStdString();

    // SIGTERM: the tray's quit — lock released, state written, code 0.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(15000)) << first->readAll().toStdString();
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(lock_file));
    EXPECT_FALSE(lock_is_held());
    EXPECT_TRUE(QFileInfo::exists(data_root + QStringLiteral("/state.json")));
    // The quit ran to its end, and so did the program.
    const QString end = log_text();
    EXPECT_LT(end.indexOf(u"Quit finished; engine stopped, state saved"),
              end.indexOf(u"Program ended with exit code 0"))
        << end.toStdString();
    EXPECT_TRUE(end.contains(u"Quit finished; engine stopped, state saved")) << end.toStdString();
}

TEST_F(ProgramRun, ShowsTheWindowWithoutTheFlagAndQuitsOnSigint) {
    write_finished_config();
    QProcess* program = launch({});
    ASSERT_TRUE(
        wait_until([&] { return log_text().contains(u"Main window shown at start"); }, 15000))
        << log_text().toStdString();
    // The start-up measurement reads the time of the first picture from it.
    ASSERT_TRUE(
        wait_until([&] { return log_text().contains(u"Main window first painted"); }, 15000))
        << log_text().toStdString();
    EXPECT_EQ(log_text().count(u"Main window first painted"), 1);
    ASSERT_EQ(::kill(static_cast<pid_t>(program->processId()), SIGINT), 0);
    ASSERT_TRUE(program->waitForFinished(15000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(data_root + QStringLiteral("/app.lock")));
}

TEST_F(ProgramRun, SigtermDuringTheFirstRunDialogEndsWithCodeZeroAndWritesNoSettings) {
    // No settings: the first-run dialog waits for a user who never comes.
    QProcess* program = launch({});
    ASSERT_TRUE(wait_until([&] { return log_text().contains(u"UI font configured"); }, 15000));
    QThread::msleep(200);
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(10000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(data_root + QStringLiteral("/config.json")));
}

}  // namespace
}  // namespace nolu::process_test

int main(int argc, char** argv) {
    return nolu::process_test::run_all(argc, argv);
}
