#pragma once

#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace dovra {

// What the core needs of the program around it. The window implements it; the
// tests implement it in-process.
class Host {
 public:
  virtual ~Host() = default;
  // Sends an event to the page. Callable from any thread; events of one
  // thread reach the page in the order they were emitted.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // As emit, for an event the page can do without (an MQTT message): while
  // too many events or bytes wait for the page, it is dropped and false
  // answered. A host that never falls behind keeps every one.
  virtual bool emit_droppable(const std::string& event, const Json& payload) {
    emit(event, payload);
    return true;
  }
  // The per-user data directory joined with the application identifier. It
  // need not exist yet.
  virtual Result<std::filesystem::path> app_data_dir() = 0;
};

// The user's home directory: $HOME when set, else the password database's.
// Read on every call, unlike GLib's cached value, so a test (or a caller) that
// changes $HOME is honoured. Empty when neither is known.
std::string home_directory();

// The XDG rule: $XDG_DATA_HOME if set and absolute, else $HOME/.local/share,
// joined with the application identifier.
Result<std::filesystem::path> default_app_data_dir();

}  // namespace dovra
