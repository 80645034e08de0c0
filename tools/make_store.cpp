// Fills an autosave root with a backup store of the given size, for
// measuring the program against large stores:
//
//     make_store [--copies N] [--projects P] [--bytes B] AUTOSAVE_ROOT
//
// Defaults: 10,000 copies over 100 projects, 64 bytes each.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "store_generator.h"

int main(int argc, char** argv) {
    nolu::tools::StoreShape shape;
    std::string root;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&]() -> std::int64_t {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a number\n", arg.c_str());
                std::exit(2);
            }
            return std::strtoll(argv[++i], nullptr, 10);
        };
        if (arg == "--copies") {
            shape.copies = number();
        } else if (arg == "--projects") {
            shape.projects = number();
        } else if (arg == "--bytes") {
            shape.copy_bytes = number();
        } else if (!arg.empty() && arg[0] != '-' && root.empty()) {
            root = arg;
        } else {
            std::fprintf(stderr,
                         "usage: make_store [--copies N] [--projects P] [--bytes B] "
                         "AUTOSAVE_ROOT\n");
            return 2;
        }
    }
    if (root.empty()) {
        std::fprintf(stderr,
                     "usage: make_store [--copies N] [--projects P] [--bytes B] "
                     "AUTOSAVE_ROOT\n");
        return 2;
    }
    try {
        const auto written = nolu::tools::make_store(root, shape);
        std::printf("%lld copies in %s\n", static_cast<long long>(written), root.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_store: %s\n", e.what());
        return 1;
    }
    return 0;
}
