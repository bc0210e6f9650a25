#pragma once

#include <optional>
#include <string>

namespace dovra::testing {

// A session bus address where nothing listens: how a desktop without a
// keyring looks to the secret store.
inline constexpr const char* kNoSessionBus = "unix:path=/nonexistent/dovra-test-no-session-bus";

// Points DBUS_SESSION_BUS_ADDRESS at `address` for as long as it lives, then
// puts back what was there (or nothing).
class SessionBusAddress {
 public:
  explicit SessionBusAddress(const std::string& address);
  ~SessionBusAddress();
  SessionBusAddress(const SessionBusAddress&) = delete;
  SessionBusAddress& operator=(const SessionBusAddress&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace dovra::testing
