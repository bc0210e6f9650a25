#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/argument_reader.hpp"
#include "base/json.hpp"
#include "lib/responder.hpp"
#include "base/result.hpp"

namespace dovra {

struct App;

// What a handler gets of its call: the name, the typed payload and the way
// back to the page (execute_query hands it to its abort handle).
struct Call {
  const std::string& name;
  const Args& args;
  const std::shared_ptr<Responder>& responder;
  std::uint64_t page_generation;  // of the page that made the call
};

using Handler = Result<Json> (*)(App& app, const Call& call);

enum class Mode {
  Inline,  // runs to its end inside the dispatcher call, on the window's thread
  Task,    // runs on the task pool; the dispatcher returns at once
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;  // payload keys in reading order
  Mode mode;
  Handler handler;
};

// Exact, case-sensitive match; nullptr for an unknown name.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

}  // namespace dovra
