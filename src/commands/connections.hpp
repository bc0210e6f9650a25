#pragma once

#include "commands/command_table.hpp"

namespace dovra::commands {

Result<Json> connect(App& app, const Call& call);
Result<Json> test_connection(App& app, const Call& call);
Result<Json> disconnect(App& app, const Call& call);
Result<Json> connect_demo(App& app, const Call& call);

}  // namespace dovra::commands
