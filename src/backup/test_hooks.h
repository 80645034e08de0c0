#pragma once
// A seam inside the store's verified copies, so that tests can change a file
// or fill a disk at an exact moment of a copy instead of racing a thread.
// Production code never installs a hook.

#include <filesystem>
#include <functional>

namespace nolu::backup::testing {

enum class CopyStep {
    before_copy,    // the temporary file is about to be written
    before_verify,  // the temporary file is written, its size and hash not yet checked
    after_replace,  // a restore renamed its temporary file over the destination,
                    // before the destination is checked again
};

// `from` is the file being copied; `to` the temporary file (before_copy,
// before_verify) or the destination (after_replace).
using CopyHook = std::function<void(CopyStep step, const std::filesystem::path& from,
                                    const std::filesystem::path& to)>;

// Installs the process-wide hook; an empty function removes it.
void set_copy_hook(CopyHook hook);

// Removes the hook when the scope ends.
class ScopedCopyHook {
  public:
    explicit ScopedCopyHook(CopyHook hook) { set_copy_hook(std::move(hook)); }
    ~ScopedCopyHook() { set_copy_hook({}); }
    ScopedCopyHook(const ScopedCopyHook&) = delete;
    ScopedCopyHook& operator=(const ScopedCopyHook&) = delete;
};

}  // namespace nolu::backup::testing
