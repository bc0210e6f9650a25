#pragma once

// Helpers of the schema-browsing and table-page tests.

#include <filesystem>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "base/json.hpp"
#include "support/fake_host.hpp"

namespace dovra::testing::schema {

// A call that must succeed: its JSON answer.
Json must_call(App& app, const std::string& command, const Json& args);

// A CSV file in `dir` with the given content.
std::string csv_file(const std::filesystem::path& dir, const std::string& name,
                     const std::string& content);

// The arguments of get_table_data; a sort column or direction of nullopt is
// left out, and Json(nullptr) in `sort_dir_json` is sent as null.
Json page_args(const std::string& connection_id, const std::string& database,
               const std::string& table, std::int64_t page, std::int64_t page_size,
               const std::optional<std::string>& sort_col = std::nullopt,
               const std::optional<std::string>& sort_dir = std::nullopt);

// The number of server sessions in the PostgreSQL database `database`, read
// through the open connection `via`, once it has dropped to `expected` or
// after 10 s. A backend leaves the list a moment after its client closed.
std::int64_t pg_sessions_settled(App& app, const std::string& via, const std::string& via_database,
                                 const std::string& database, std::int64_t expected);

}  // namespace dovra::testing::schema
