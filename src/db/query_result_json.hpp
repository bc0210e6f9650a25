#pragma once

#include "base/json.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// The answer form of a QueryResult, moving the cells instead of copying them:
// a large result would otherwise be held three times on its way out.
Json query_result_json(models::QueryResult&& r);

}  // namespace dovra::db
