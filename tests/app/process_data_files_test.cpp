// The built program started on a data root whose state file is a pipe
// that nobody writes to: it comes up as with a damaged file, and its state
// is written as a plain file on the way out. It used to hang at the start,
// before any window or tray icon.
#include <sys/stat.h>

#include <filesystem>

#include "app/process_fixture.h"

namespace nolu::process_test {
namespace {

TEST_F(ProgramRun, StartsWithAPipeInPlaceOfItsStateFile) {
    write_finished_config();
    const QString state = data_root + QStringLiteral("/state.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(state).constData(), 0600), 0);
    QProcess* program = launch({QStringLiteral("--minimized")});
    ASSERT_TRUE(program->waitForStarted(5000));
    ASSERT_TRUE(
        wait_until([&] { return log_text().contains(u"Started hidden in the tray"); }, 15000))
        << log_text().toStdString() << program->readAll().toStdString();

    program->terminate();
    ASSERT_TRUE(program->waitForFinished(15000)) << program->readAll().toStdString();
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(QFile::encodeName(state).toStdString()));
}

}  // namespace
}  // namespace nolu::process_test

int main(int argc, char** argv) {
    return nolu::process_test::run_all(argc, argv);
}
