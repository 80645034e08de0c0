// Window titles, menu labels, file names and Windows paths of arbitrary text.
#include "fuzz_main.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolu::fuzz::require(
        nolu::fuzz::check_names(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
