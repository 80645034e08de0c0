#pragma once
// The one place that picks the platform surface for the system the program
// runs on. The shell calls it once at start-up and installs the result with
// set_platform before any thread uses it.

#include <memory>

#include "windows/winapi.h"

namespace nolu::win {

std::unique_ptr<WinApi> make_system_platform();

}  // namespace nolu::win
