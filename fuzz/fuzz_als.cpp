// Live sets of arbitrary bytes, as files and as the XML inside one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "checks_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string failure =
        nolu::fuzz::check_als(std::string(reinterpret_cast<const char*>(data), size));
    if (!failure.empty()) {
        std::fprintf(stderr, "property failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
