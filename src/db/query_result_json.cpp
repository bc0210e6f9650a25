/*
 * Turns a QueryResult into its JSON answer by moving the rows and columns out of it, so the
 * argument is spent afterwards; transaction_ended becomes a key only when set.
 */
#include "db/query_result_json.hpp"

namespace dovra::db {

Json query_result_json(models::QueryResult&& r) {
  Json rows = Json::array();
  auto& arr = rows.get_ref<Json::array_t&>();
  arr.reserve(r.rows.size());
  for (auto& row : r.rows) arr.emplace_back(std::move(row));
  r.rows.clear();
  Json j = Json::object();
  j["columns"] = std::move(r.columns);
  j["rows"] = std::move(rows);
  j["row_count"] = r.row_count;
  j["execution_time_ms"] = r.execution_time_ms;
  if (r.transaction_ended) j["transaction_ended"] = std::move(*r.transaction_ended);
  return j;
}

}  // namespace dovra::db
