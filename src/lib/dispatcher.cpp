/*
 * Routes a call to its handler and sends the outcome back through the call's responder. dispatch
 * looks the name up and picks the thread by the command's mode. run_call then reads the arguments,
 * runs the handler and resolves or rejects.
 */
#include "lib/dispatcher.hpp"

#include <exception>

#include "lib/app.hpp"
#include "lib/command_types.hpp"

namespace dovra {

std::string command_not_found(std::string_view name) {
  std::string s = "Command ";
  s.append(name).append(" not found");
  return s;
}

bool is_command(const App& app, std::string_view name) {
  return find_command(app.commands, name) != nullptr;
}

void run_call(App& app, const CommandSpec& spec, CommandCall& call) {
  auto& responder = call.responder;
  try {
    auto args = read_args(spec.name, spec.args, call.payload);
    if (!args) {
      responder->reject(args.error());
      return;
    }
    // Holds references into call and args, so it is valid only until run_call returns.
    Call c{call.name, *args, responder, call.page_generation};
    auto answer = spec.handler(app, c);
    if (answer)
      responder->resolve(to_compact(*answer));
    else
      responder->reject(answer.error());
  } catch (const std::exception& e) {
    // A handler must answer with an error text rather than throw; this keeps
    // a slip from taking the whole window down with it.
    responder->reject(e.what());
  }
}

bool dispatch(App& app, CommandCall call) {
  const CommandSpec* spec = find_command(app.commands, call.name);
  if (spec == nullptr) return false;
  if (spec->mode == Mode::Inline) {
    run_call(app, *spec, call);
    return true;
  }
  // The call moves into the task because dispatch returns without waiting for it; app and the
  // table behind spec are only referred to and must outlive the task.
  app.tasks.spawn([&app, spec, call = std::move(call)]() mutable { run_call(app, *spec, call); });
  return true;
}

}  // namespace dovra
