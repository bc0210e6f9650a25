#pragma once

#include "lib/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::mqtt {

// Checks that the broker of `config` accepts a connection; used by the
// test_connection command for "mqtt" records.
Status test_connection(const models::ConnectionConfig& config);

}  // namespace dovra::mqtt
