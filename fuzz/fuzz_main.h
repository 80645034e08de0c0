#pragma once
// What every fuzz target shares: a scratch folder of its own for the life of
// the process (on a memory file system when there is one, so that the files
// each input writes cost little), removed at exit.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "checks.h"

namespace nolu::fuzz {

inline const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("NOLU_FUZZ_SCRATCH")) base = t;
        std::string pattern = base + "/nolu-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return std::filesystem::path(pattern);
    }();
    return dir;
}

// A failed property is a crash as far as the fuzzer is concerned, so the
// input that shows it is kept.
inline void require(const std::string& failure) {
    if (failure.empty()) return;
    std::fprintf(stderr, "property failed: %s\n", failure.c_str());
    std::abort();
}

}  // namespace nolu::fuzz
