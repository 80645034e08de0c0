#include <gtest/gtest.h>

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
    InstanceLock first = take_instance_lock(path);
    ASSERT_EQ(first.outcome, InstanceLock::Outcome::acquired);
    EXPECT_TRUE(fs::exists(path));

    InstanceLock second = take_instance_lock(path);
    EXPECT_EQ(second.outcome, InstanceLock::Outcome::held);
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
    file.write("999999999\nnolu_raze_dive_tool\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    file.close();

    InstanceLock taken = take_instance_lock(path);
    EXPECT_EQ(taken.outcome, InstanceLock::Outcome::acquired);
}

TEST(InstanceLock, AFolderThatCannotHoldTheLockIsNotAnotherCopy) {
    test::TempDir tmp;
    test::write_file(tmp / "not-a-folder", "x");
    InstanceLock taken = take_instance_lock(tmp / "not-a-folder" / "app.lock");
    EXPECT_EQ(taken.outcome, InstanceLock::Outcome::unusable);
    EXPECT_FALSE(taken.error.isEmpty());
}

}  // namespace
}  // namespace nolu::app
