#include "commands/mqtt.hpp"

#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> mqtt_connect(App&, const Call& call) { return not_available(call.name); }

Result<Json> mqtt_disconnect(App&, const Call& call) { return not_available(call.name); }

Result<Json> mqtt_subscribe(App&, const Call& call) { return not_available(call.name); }

Result<Json> mqtt_unsubscribe(App&, const Call& call) { return not_available(call.name); }

Result<Json> mqtt_publish(App&, const Call& call) { return not_available(call.name); }

}  // namespace dovra::commands
