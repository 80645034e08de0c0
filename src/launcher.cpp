// Process entry: picks what the shell runs on — this system, or the demo's
// simulated desktop when "--demo" asks for it — and hands over.
#include "app/app.h"
#include "app/shell.h"
#include "demo/demo.h"

// On Windows Qt's entry point calls qMain, and Qt's headers rename every
// `main` after them to it, the shell's nolu::app::main below among them. So
// the renaming goes, and the entry takes the name Qt's entry point calls.
#ifdef QT_NEEDS_QMAIN
#undef main
#define NOLU_PROCESS_ENTRY qMain
#else
#define NOLU_PROCESS_ENTRY main
#endif

int NOLU_PROCESS_ENTRY(int argc, char** argv) {
    return nolu::app::main(
        argc, argv,
        [](const nolu::app::LaunchOptions& options) -> std::unique_ptr<nolu::app::StandIn> {
            if (options.demo) return nolu::demo::make_demo_session();
            return nullptr;
        });
}
