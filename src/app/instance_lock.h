#pragma once
// One copy of the program per user: a lock file in the data root. A lock
// left behind by a copy that crashed is taken over.

#include <QString>
#include <filesystem>
#include <memory>

class QLockFile;

namespace nolu::app {

// A lock older than this whose owner is gone counts as stale.
inline constexpr int INSTANCE_LOCK_STALE_MS = 10000;
// How long a start waits for the lock.
inline constexpr int INSTANCE_LOCK_WAIT_MS = 100;

struct InstanceLock {
    enum class Outcome {
        acquired,  // this copy holds the lock
        held,      // another copy holds it
        unusable,  // the lock file cannot be made (no access, no folder)
    };
    Outcome outcome = Outcome::unusable;
    std::unique_ptr<QLockFile> lock;  // held while it lives (acquired only)
    QString error;                    // unusable: what went wrong
};

InstanceLock take_instance_lock(const std::filesystem::path& path);

}  // namespace nolu::app
