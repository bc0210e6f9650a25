/*
 * Turns query results and table and column descriptions into JSON objects, replacing whatever the
 * target held before.
 */
#include "models/query_result.hpp"

namespace dovra::models {

void to_json(Json& j, const QueryResult& r) {
  j = Json::object();
  j["columns"] = r.columns;
  Json rows = Json::array();
  for (const auto& row : r.rows) rows.push_back(Json(row));
  j["rows"] = std::move(rows);
  j["row_count"] = r.row_count;
  j["execution_time_ms"] = r.execution_time_ms;
  // The key is left out when no value is set, so readers must test for it.
  if (r.transaction_ended) j["transaction_ended"] = *r.transaction_ended;
}

void to_json(Json& j, const TableInfo& t) {
  j = Json::object();
  j["name"] = t.name;
  j["table_type"] = t.table_type;
}

void to_json(Json& j, const ColumnInfo& c) {
  j = Json::object();
  j["name"] = c.name;
  j["data_type"] = c.data_type;
  j["is_nullable"] = c.is_nullable;
  // A column without a default still gets the key, as null.
  j["column_default"] = c.column_default ? Json(*c.column_default) : Json(nullptr);
}

}  // namespace dovra::models
