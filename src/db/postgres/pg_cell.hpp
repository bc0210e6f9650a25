#pragma once

#include <string_view>

#include <libpq-fe.h>

#include "base/json.hpp"

namespace dovra::db {

// One cell. Integers, booleans, floats and JSON keep their JSON reading; every
// other type comes back as its text output, and so do NaN and the infinities,
// which JSON cannot hold. Only SQL NULL gives null.
Json pg_value_to_json(const PGresult* result, int row, int column);
// The same from the text output of a value of the type `type_oid`.
Json pg_text_to_json(Oid type_oid, std::string_view text);

}  // namespace dovra::db
