#pragma once

#include <string>
#include <string_view>

#include "lib/command_call.hpp"

namespace dovra {

struct App;

// Matches the name and hands the call over; answers through the call's
// responder, now (inline commands) or later (tasks). Returns false, without
// answering, for a name that is not a command: the shell then refuses the
// call with command_not_found.
bool dispatch(App& app, CommandCall call);

std::string command_not_found(std::string_view name);

// Whether `name` is exactly one of the commands (a NUL or anything after it
// counts).
bool is_command(const App& app, std::string_view name);

// Reads the arguments, runs the handler and answers. Used by dispatch, on
// whichever thread the command's mode says.
void run_call(App& app, const struct CommandSpec& spec, CommandCall& call);

}  // namespace dovra
