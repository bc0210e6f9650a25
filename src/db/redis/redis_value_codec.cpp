/*
 * Maps each kind of Redis reply to JSON, recursing through arrays, sets and maps.
 */
#include "db/redis/redis_value_codec.hpp"

#include <cmath>

#include "base/utf8.hpp"

namespace dovra::db {

Json redis_value_to_json(const RedisValue& value) {
  using Kind = RedisValue::Kind;
  switch (value.kind) {
    case Kind::nil:
      return nullptr;
    case Kind::integer:
      return value.integer;
    case Kind::bulk:
    case Kind::status:
    case Kind::verbatim:
      return utf8_lossy(value.text);
    case Kind::big_number:
      return value.text;
    case Kind::number:
      // JSON has no way to write infinity or NaN.
      if (!std::isfinite(value.number)) return nullptr;
      return value.number;
    case Kind::boolean:
      return value.boolean;
    case Kind::array:
    case Kind::set: {
      Json out = Json::array();
      out.get_ref<Json::array_t&>().reserve(value.elements.size());
      for (const auto& e : value.elements) out.push_back(redis_value_to_json(e));
      return out;
    }
    case Kind::map: {
      // A repeated key keeps its first place and takes the later value.
      Json out = Json::object();
      // Elements alternate between key and value, and a last key without a value is left out.
      for (std::size_t i = 0; i + 1 < value.elements.size(); i += 2) {
        Json key = redis_value_to_json(value.elements[i]);
        // Object names must be strings, so the integer key 7 becomes "7". It then shares one entry
        // with a string key "7", and the later value stays.
        std::string name = key.is_string() ? key.get<std::string>() : to_compact(key);
        out[name] = redis_value_to_json(value.elements[i + 1]);
      }
      return out;
    }
    case Kind::attribute:
    case Kind::push:
    case Kind::error:
      return nullptr;
  }
  return nullptr;
}

}  // namespace dovra::db
