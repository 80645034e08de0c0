#pragma once
// The demo: the real program against a simulated desktop, where a scripted
// FL Studio and Ableton Live work on real project files in a temporary
// folder. Only the "--demo" command-line flag starts it.

#include <memory>

#include "clock.h"
#include "windows/winapi.h"

namespace nolu::app {

class Shell;
struct ShellParts;

class DemoSession {
  public:
    virtual ~DemoSession() = default;
    // The simulated desktop, installed as the platform surface.
    virtual win::WinApi& platform() = 0;
    // The clock the engine, the window and the desktop share.
    virtual Clock& clock() = 0;
    // Fills in the shell's parts (the window's demo marks).
    virtual void prepare(ShellParts& parts) = 0;
    // The program is up: the DAWs start.
    virtual void started(Shell& shell) = 0;
    // The program has quit: the DAWs and the clock stop.
    virtual void finish() = 0;
};

// Creates the demo's folders, points LOCALAPPDATA at them and writes the
// settings the demo runs with. Call before the Qt application exists.
std::unique_ptr<DemoSession> make_demo_session();

}  // namespace nolu::app
