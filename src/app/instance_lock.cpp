#include "app/instance_lock.h"

#include <QLockFile>

#include "text_util.h"

namespace nolu::app {

InstanceLock take_instance_lock(const std::filesystem::path& path) {
    InstanceLock result;
    auto lock = std::make_unique<QLockFile>(to_qstring(path));
    // A live owner keeps its lock however old the file is: the system lock
    // it holds on the file makes the take-over fail. Only a lock whose owner
    // is gone is removed.
    lock->setStaleLockTime(INSTANCE_LOCK_STALE_MS);
    if (lock->tryLock(INSTANCE_LOCK_WAIT_MS)) {
        result.outcome = InstanceLock::Outcome::acquired;
        result.lock = std::move(lock);
        return result;
    }
    switch (lock->error()) {
        case QLockFile::LockFailedError:
            result.outcome = InstanceLock::Outcome::held;
            break;
        case QLockFile::PermissionError:
            result.outcome = InstanceLock::Outcome::unusable;
            result.error = QStringLiteral("no permission to create %1").arg(to_qstring(path));
            break;
        default:
            result.outcome = InstanceLock::Outcome::unusable;
            result.error = QStringLiteral("cannot create %1").arg(to_qstring(path));
            break;
    }
    return result;
}

}  // namespace nolu::app
