#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace dovra::db {

// What a PRAGMA changes for the rest of a connection's life, as the
// connection has it at one moment. A connection that is never replaced (the
// demo's, a CSV file's) is read when it opens and set back after a user's
// text gave a pragma a value, so the next call finds it as it opened. A
// pragma each schema holds for itself is read and set back for main and
// temp alike.
// Settings of the database itself (user_version, page_size, auto_vacuum)
// are its data and stay.
class SqliteSettings {
 public:
  static SqliteSettings read(sqlite3* db);
  // Sets back each setting that differs now. Outside a transaction only:
  // some settings cannot change inside one.
  void restore(sqlite3* db) const;

 private:
  struct Setting {
    std::string pragma;  // qualified by its schema where it has one per schema
    std::string value;
  };
  std::vector<Setting> values_;
  // Only ever written: LIKE's answer tells.
  bool case_sensitive_like_ = false;
  // Process-wide, and a pragma can only lower it.
  std::int64_t hard_heap_limit_ = 0;
};

}  // namespace dovra::db
