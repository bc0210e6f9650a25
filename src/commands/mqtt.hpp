/*
 * Declares the MQTT handlers; mqtt_connect answers with the id that the other four take as
 * connectionId.
 */
#pragma once

#include "lib/command_types.hpp"

namespace dovra::commands {

Result<Json> mqtt_connect(App& app, const Call& call);
Result<Json> mqtt_disconnect(App& app, const Call& call);
Result<Json> mqtt_subscribe(App& app, const Call& call);
Result<Json> mqtt_unsubscribe(App& app, const Call& call);
Result<Json> mqtt_publish(App& app, const Call& call);

}  // namespace dovra::commands
