#pragma once

#include <span>

#include "lib/command_types.hpp"
#include "lib/host.hpp"
#include "lib/shared_state.hpp"
#include "lib/task_pool.hpp"

namespace dovra {

// Everything a handler can reach: the program around the core, the shared
// state and the pool that runs tasks. One per process (one per test).
// The command table is handed in by whoever puts the program together, so
// this library never depends on the handlers.
struct App {
  App(Host& h, std::span<const CommandSpec> table) : host(h), commands(table) {}
  Host& host;
  std::span<const CommandSpec> commands;
  SharedState state;
  // Declared last: destroyed first, so no task outlives the state it uses.
  TaskPool tasks;
};

}  // namespace dovra
