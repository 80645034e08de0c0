#pragma once
// The demo: the real program against a simulated desktop, where a scripted
// FL Studio and Ableton Live work on real project files in a temporary
// folder. The process entry starts the shell on it for "--demo" only.

#include <memory>

#include "app/app.h"

namespace nolu::demo {

// Creates the demo's folders, points LOCALAPPDATA at them and writes the
// settings the demo runs with. Call before the Qt application exists.
std::unique_ptr<app::StandIn> make_demo_session();

}  // namespace nolu::demo
