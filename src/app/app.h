#pragma once
// The application shell's entry. The shell runs on this system's platform
// surface and clock, or on a stand-in for both that the process entry picks
// from the command line; the shell never knows which.

#include <functional>
#include <memory>

namespace nolu {
class Clock;
namespace win {
class WinApi;
}
}  // namespace nolu

namespace nolu::app {

class Shell;
struct ShellParts;
struct LaunchOptions;

// A desktop and a clock that the shell runs on in place of this system's,
// with hooks around the shell's life.
class StandIn {
  public:
    virtual ~StandIn() = default;
    // Installed as the platform surface before any engine thread exists.
    virtual win::WinApi& platform() = 0;
    // The clock the engine, the window and the stand-in share.
    virtual Clock& clock() = 0;
    // Fills in the shell's parts before the shell is made.
    virtual void prepare(ShellParts& parts) = 0;
    // The shell has started; its event loop runs next.
    virtual void started(Shell& shell) = 0;
    // The event loop has ended: whatever the stand-in runs stops.
    virtual void finish() = 0;
};

// Gives the stand-in for a command line, or none for this system. Called once,
// after the command line is read and before the Qt application exists, so a
// stand-in may still point the data root elsewhere.
using StandInChoice = std::function<std::unique_ptr<StandIn>(const LaunchOptions&)>;

// Runs the program; returns the process exit code.
int main(int argc, char** argv, const StandInChoice& choose_stand_in = {});

}  // namespace nolu::app
