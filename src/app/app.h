#pragma once
// The application shell.

namespace nolu::app {

// Runs the program; returns the process exit code.
int main(int argc, char** argv);

}  // namespace nolu::app
