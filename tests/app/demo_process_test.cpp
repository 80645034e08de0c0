// The demo as a user starts it, with its clock running ten times faster than
// real time so the first interval (load guard, first save, one minute) passes
// in a few seconds.
#include "app/process_fixture.h"

namespace nolu::process_test {
namespace {

// ------------------------------------------------------------ the demo

// Copies in the demo's store whose sidecar names this source and whose
// bytes hash to the sidecar's SHA-256.
inline int verified_copies(const QString& store, const QString& extension) {
    int found = 0;
    QDirIterator it(store, {QStringLiteral("*") + extension}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString copy = it.next();
        const QJsonObject sidecar =
            QJsonDocument::fromJson(read_all(copy + QStringLiteral(".json"))).object();
        const QByteArray sha =
            QCryptographicHash::hash(read_all(copy), QCryptographicHash::Sha256).toHex();
        if (!sidecar.isEmpty() &&
            sidecar.value(QStringLiteral("sha256")).toString().toLatin1() == sha)
            ++found;
    }
    return found;
}

TEST_F(ProgramRun, TheDemoMakesAVerifiedCopyOfEachDawsProjectWithinItsFirstInterval) {
    const QString demo = dir.filePath(QStringLiteral("demo"));
    QProcess* program = launch({QStringLiteral("--demo")}, [&](QProcessEnvironment& env) {
        env.insert(QStringLiteral("NOLU_DEMO_DIR"), demo);
        env.insert(QStringLiteral("NOLU_DEMO_SPEED"), QStringLiteral("10"));
        // The demo's own data root wins over this one.
        env.insert(QStringLiteral("LOCALAPPDATA"), dir.filePath(QStringLiteral("not-used")));
    });
    const QString store = demo + QStringLiteral("/NOLU Projects/Zude Voro Backup");
    QElapsedTimer since_start;
    since_start.start();
    const bool both = wait_until(
        [&] {
            return verified_copies(store, QStringLiteral(".flp")) >= 1 &&
                   verified_copies(store, QStringLiteral(".als")) >= 1;
        },
        20000);  // first due after 15 s, then one interval of 60 s: 7.5 s at ten times
    EXPECT_TRUE(both) << "after " << since_start.elapsed() << " ms; FL copies "
                      << verified_copies(store, QStringLiteral(".flp")) << ", Live copies "
                      << verified_copies(store, QStringLiteral(".als"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("not-used"))));
    EXPECT_TRUE(QFileInfo::exists(demo + QStringLiteral("/AppData/") + kDataFolder +
                                  QStringLiteral("/config.json")));

    program->terminate();
    ASSERT_TRUE(program->waitForFinished(30000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

}  // namespace
}  // namespace nolu::process_test

int main(int argc, char** argv) {
    return nolu::process_test::run_all(argc, argv);
}
