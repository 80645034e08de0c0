// Process entry: picks what the shell runs on — this system, or the demo's
// simulated desktop when "--demo" asks for it — and hands over.
#include "app/app.h"
#include "app/shell.h"
#include "demo/demo.h"

int main(int argc, char** argv) {
    return nolu::app::main(
        argc, argv,
        [](const nolu::app::LaunchOptions& options) -> std::unique_ptr<nolu::app::StandIn> {
            if (options.demo) return nolu::demo::make_demo_session();
            return nullptr;
        });
}
