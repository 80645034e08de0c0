// Backup sidecars of arbitrary bytes: reading, protection and pinning.
#include "fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolu::fuzz::require(nolu::fuzz::check_sidecar(
        std::string(reinterpret_cast<const char*>(data), size), nolu::fuzz::scratch()));
    return 0;
}
