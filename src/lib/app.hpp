#pragma once

#include "lib/host.hpp"
#include "lib/shared_state.hpp"
#include "lib/task_pool.hpp"

namespace dovra {

// Everything a handler can reach: the program around the core, the shared
// state and the pool that runs tasks. One per process (one per test).
struct App {
  explicit App(Host& h) : host(h) {}
  Host& host;
  SharedState state;
  // Declared last: destroyed first, so no task outlives the state it uses.
  TaskPool tasks;
};

}  // namespace dovra
