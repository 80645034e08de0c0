// Settings and state files of arbitrary bytes, loaded, saved and loaded again.
#include "fuzz_main.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nolu::fuzz::use_data_root(nolu::fuzz::scratch());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nolu::fuzz::require(
        nolu::fuzz::check_config_state(std::string(reinterpret_cast<const char*>(data), size)));
    return 0;
}
