#include <gtest/gtest.h>

#include "ssh_tunnel/effective_config.hpp"

namespace dovra::ssh_tunnel {
namespace {

models::ConnectionConfig record() {
  models::ConnectionConfig c;
  c.id = "saved";
  c.name = "n";
  c.db_type = "postgresql";
  c.host = "db.example";
  c.port = 5432;
  c.username = "u";
  c.password = "p";
  c.database = "d";
  return c;
}

// Without an enabled tunnel nothing reaches the network: the settings point
// at a server that does not exist, and no error comes back.
TEST(EffectiveConfig, WithoutAnEnabledTunnelIsAnUnchangedCopy) {
  models::SshTunnelConfig disabled{false, "192.0.2.1", 22, "someone", "key", "pw", "/no/key", "pp"};
  models::ConnectionConfig absent = record();
  models::ConnectionConfig off = record();
  off.ssh_tunnel = disabled;
  for (const auto& config : {absent, off}) {
    auto effective = resolve_effective_config(config);
    ASSERT_TRUE(effective.ok()) << effective.error();
    EXPECT_EQ(effective->config, config);
    EXPECT_EQ(effective->tunnel, nullptr);
  }
}

}  // namespace
}  // namespace dovra::ssh_tunnel
