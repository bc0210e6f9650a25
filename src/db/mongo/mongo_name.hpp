#pragma once

#include <initializer_list>
#include <string_view>

#include "base/result.hpp"

namespace dovra::db {

// Database and collection names reach libmongoc as C strings, which end at
// the first NUL: "users\0x" would act on "users". Every such name from outside
// passes this check before the driver sees it. A field name that libbson
// refuses as a key (a NUL is the only thing it refuses) answers the same text.
inline constexpr const char* kMongoNameWithNul =
    "Invalid MongoDB name: it contains a NUL character";

// Fails with kMongoNameWithNul when any of `names` holds a NUL byte.
Status check_mongo_names(std::initializer_list<std::string_view> names);

}  // namespace dovra::db
