// Release versions, update manifests and diagnostic redaction of arbitrary bytes.
#include "checks_maint.h"
#include "fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolu::fuzz::require(
        nolu::fuzz::check_maint(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
