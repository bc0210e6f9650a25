#include "db/mongo/mongo_driver.hpp"

#include <mongoc/mongoc.h>

#include <mutex>

namespace dovra::db {

namespace {

// The driver's own messages at warning level and above go to its default
// handler as before; its debug and trace chatter (one line per failed
// server check, twice a second while a server is down) is dropped.
void log_warnings(mongoc_log_level_t level, const char* domain, const char* message, void* data) {
  if (level <= MONGOC_LOG_LEVEL_WARNING) mongoc_log_default_handler(level, domain, message, data);
}

}  // namespace

void ensure_mongoc_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_log_set_handler(log_warnings, nullptr);
    mongoc_init();
  });
}

}  // namespace dovra::db
