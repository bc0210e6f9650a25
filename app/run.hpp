#pragma once

namespace dovra {

// Builds and runs the application: the shared state, the window and its
// event loop. Returns the process's exit status once the window is closed;
// 101 when the window could not be started.
int run(int argc, char** argv);

}  // namespace dovra
