#include <gtest/gtest.h>

#include "ssh_tunnel/revoked_host_keys.hpp"

namespace dovra::ssh_tunnel {
namespace {

// The host field of a known_hosts line, as OpenSSH matches it. (The
// integration tests hold each "@revoked" form against OpenSSH's own client
// and a real sshd; these are the pattern rules they do not reach.)
TEST(RevokedHostKeys, HostFieldsMatchAsOpenSshMatchesThem) {
  const struct {
    const char* field;
    const char* name;
    bool matches;
  } cases[] = {
      {"db.example", "db.example", true},
      {"DB.Example", "db.EXAMPLE", true},
      {"db.example", "db.example.org", false},
      {"other,db.example", "db.example", true},
      {"*.example", "db.example", true},
      {"*.example", "example", false},
      {"db?.example", "db1.example", true},
      {"db?.example", "db.example", false},
      {"*", "[10.0.0.1]:2222", true},
      {"[10.0.0.1]:*", "[10.0.0.1]:2222", true},
      {"[10.0.0.1]:22*", "[10.0.0.1]:2222", true},
      {"[10.0.0.1]:2222", "10.0.0.1", false},
      {"10.0.0.1", "[10.0.0.1]:2222", false},
      // A negated pattern that matches rules the line out, in any position.
      {"*,!db.example", "db.example", false},
      {"!db.example,*", "db.example", false},
      {"*,!db.example", "web.example", true},
      {"!db.example", "web.example", false},
      {"", "db.example", false},
      // ssh-keygen -H of "[127.0.0.1]:52222".
      {"|1|yo5t/qU3UJh9HnZmKhAwMcftMhw=|qOnua2vRF7gf+NcRLJusunzmsTk=", "[127.0.0.1]:52222", true},
      {"|1|yo5t/qU3UJh9HnZmKhAwMcftMhw=|qOnua2vRF7gf+NcRLJusunzmsTk=", "[127.0.0.1]:52223", false},
      {"|1|yo5t/qU3UJh9HnZmKhAwMcftMhw=", "[127.0.0.1]:52222", false},
      {"|1|not base64|at all", "[127.0.0.1]:52222", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_field_matches(c.field, c.name), c.matches)
        << "\"" << c.field << "\" against \"" << c.name << "\"";
  }
}

}  // namespace
}  // namespace dovra::ssh_tunnel
