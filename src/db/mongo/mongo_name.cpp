/*
 * Searches the names in order for a NUL byte and fails at the first one found; an empty list
 * passes.
 */
#include "db/mongo/mongo_name.hpp"

namespace dovra::db {

Status check_mongo_names(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (name.find('\0') != std::string_view::npos) return err(kMongoNameWithNul);
  return ok_status();
}

}  // namespace dovra::db
