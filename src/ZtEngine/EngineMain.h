#pragma once

// The engine entry shared by every service kind: reads the command line and the environment,
// answers "help" and "version", and runs the service in the console. Returns the process exit
// code: 0 after a normal run and "version", 1 after "help", a parse error and every failure.

#include <functional>

namespace zt {

class Module;

namespace engine {

// Blocks the stop signals in the calling thread; a program calls it first thing in main, before
// any thread exists, so that every thread inherits the block and the signals reach the catchers.
void blockStopSignals();

// `beforeRun` is called once, just before the service runs.
int main(int argc, char** argv, Module& module, std::function<void()> const& beforeRun = {});

} // namespace engine
} // namespace zt
