/*
 * Swaps the process's session bus variable on construction and restores it on destruction, so
 * objects that overlap must be destroyed in reverse order of creation.
 */
#include "support/session_bus.hpp"

#include <cstdlib>

namespace dovra::testing {

namespace {
constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";
}  // namespace

SessionBusAddress::SessionBusAddress(const std::string& address) {
  if (const char* bus = std::getenv(kVariable)) saved_ = bus;
  ::setenv(kVariable, address.c_str(), 1);
}

SessionBusAddress::~SessionBusAddress() {
  if (saved_) {
    ::setenv(kVariable, saved_->c_str(), 1);
  } else {
    ::unsetenv(kVariable);
  }
}

}  // namespace dovra::testing
