// The parts of the file-system layer that are the same on every system: the
// fault injector the backends consult and the whole-file replacing write,
// built from the backend's primitives.

#include "file_system.h"

#include <array>
#include <mutex>

namespace nolu::fsys {

namespace {

class FileSystemCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "nolu.fsys"; }
    std::string message(int) const override {
        return "not a plain file (a folder, a pipe or a device)";
    }
};

}  // namespace

std::error_code not_a_plain_file() {
    static const FileSystemCategory category;
    return {1, category};
}

namespace testing {
namespace {

constexpr std::size_t kOps = static_cast<std::size_t>(Op::list) + 1;

struct Injector {
    std::mutex mutex;
    bool armed = false;
    bool fired = false;
    FaultPlan plan{};
    std::array<int, kOps> counts{};
};

Injector& injector() {
    static Injector instance;
    return instance;
}

}  // namespace

void inject(const FaultPlan& plan) {
    Injector& in = injector();
    std::lock_guard lock(in.mutex);
    in.plan = plan;
    in.armed = true;
    in.fired = false;
    in.counts.fill(0);
}

void clear() {
    Injector& in = injector();
    std::lock_guard lock(in.mutex);
    in.armed = false;
    in.fired = false;
    in.counts.fill(0);
}

int calls(Op op) {
    Injector& in = injector();
    std::lock_guard lock(in.mutex);
    return in.counts[static_cast<std::size_t>(op)];
}

bool fired() {
    Injector& in = injector();
    std::lock_guard lock(in.mutex);
    return in.fired;
}

}  // namespace testing

namespace detail {

std::error_code injected(testing::Op op) {
    testing::Injector& in = testing::injector();
    std::lock_guard lock(in.mutex);
    const int n = ++in.counts[static_cast<std::size_t>(op)];
    if (!in.armed || in.plan.op != op) return {};
    if (n == in.plan.nth || (in.plan.persistent && n > in.plan.nth)) {
        in.fired = true;
        return in.plan.error;
    }
    return {};
}

}  // namespace detail

std::error_code write_file_replacing(const Path& target, const Path& temp, std::string_view bytes,
                                     bool sync, Path* failed_at) {
    File file;
    const auto give_up = [&](std::error_code ec, const Path& about) {
        file = File();  // Windows removes no file that is still open
        remove_file(temp);
        if (failed_at) *failed_at = about;
        return ec;
    };
    std::error_code ec;
    file = File::open(temp, File::Mode::create_or_truncate, ec);
    if (ec == not_a_plain_file()) {
        // The temporary name is ours alone: whatever else sits there (a
        // pipe, a device node) goes, and the write starts on a plain file.
        remove_file(temp);
        file = File::open(temp, File::Mode::create_or_truncate, ec);
    }
    if (ec) return give_up(ec, temp);
    if ((ec = file.write_all(bytes.data(), bytes.size()))) return give_up(ec, temp);
    if (sync && (ec = file.sync())) return give_up(ec, temp);
    if ((ec = file.close())) return give_up(ec, temp);
    if ((ec = replace_file(temp, target))) return give_up(ec, target);
    return {};
}

}  // namespace nolu::fsys
