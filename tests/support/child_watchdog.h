#pragma once
// Runs a check that could hang or fill the memory (a reader meeting a pipe
// or an endless file) in a child process with a real-time alarm and a cap on
// its memory. A regression then fails its test in a few seconds instead of
// hanging the suite, or eating the machine's memory before the alarm rings.
// POSIX only.

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace nolu::test {

struct ChildOutcome {
    bool finished = false;  // returned before the alarm (and did not crash)
    bool passed = false;    // and the check answered true
    std::string what;       // how it ended, for the failure message

    explicit operator bool() const { return finished && passed; }
};

// Runs `check` in a child process that the system ends after `seconds` of
// real time. Under a sanitizer the memory cap is left out (its shadow
// memory is reserved beyond any such cap).
inline ChildOutcome run_in_child(const std::function<bool()>& check, unsigned seconds = 10) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {false, false, "fork failed"};
    if (pid == 0) {
        ::alarm(seconds);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Room for what the process already maps plus 2 GiB: an unbounded
        // read fails here with bad_alloc long before the machine runs short.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
            (rlim_t{2} << 30);
        const struct rlimit limit { cap, cap };
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        bool ok = false;
        try {
            ok = check();
        } catch (...) {
            std::_Exit(3);
        }
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    pid_t ended;
    do {
        ended = ::waitpid(pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended < 0) return {false, false, "the child could not be waited for"};
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return {false, false,
                sig == SIGALRM ? "still running after " + std::to_string(seconds) + " s"
                               : "ended by signal " + std::to_string(sig)};
    }
    switch (WEXITSTATUS(status)) {
        case 0:
            return {true, true, "passed"};
        case 1:
            return {true, false, "returned in time, but the check failed"};
        case 3:
            return {false, false, "an exception escaped (out of memory?)"};
        default:
            return {false, false, "exit code " + std::to_string(WEXITSTATUS(status))};
    }
}

}  // namespace nolu::test
