// FL Studio projects of arbitrary bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "checks_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure =
        nolu::fuzz::check_flp(std::string(reinterpret_cast<const char*>(data), size));
    // Any failed property aborts, which the fuzzer counts as a crash and so keeps the input; empty
    // text means every property held.
    if (!failure.empty()) {
        std::fprintf(stderr, "property failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
