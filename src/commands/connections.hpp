/*
 * Declares the handlers that open and close database connections, test settings (MQTT brokers
 * included) and open the demo.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> connect(App& app, const Call& call);
Result<Json> test_connection(App& app, const Call& call);
Result<Json> disconnect(App& app, const Call& call);
Result<Json> connect_demo(App& app, const Call& call);

}  // namespace dovra::commands
