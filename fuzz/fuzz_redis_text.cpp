// The Redis query runner's text handling and the value codec: the
// tokenizer, blank trimming, lossy UTF-8, and replies of any shape turned
// into cells.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/redis/redis_reply.hpp"
#include "db/redis/redis_tokenizer.hpp"
#include "db/redis/redis_value_codec.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace {

using dovra::db::RedisValue;

// Builds a reply from the input: one byte picks the kind, nesting stays
// within what a server's reply reader would hand over.
RedisValue build(std::string_view& in, int depth) {
  RedisValue v;
  if (in.empty()) return v;
  const auto op = static_cast<unsigned char>(in[0]);
  in.remove_prefix(1);
  const auto take = [&in](std::size_t n) {
    n = std::min(n, in.size());
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  };
  v.kind = static_cast<RedisValue::Kind>(op % 14);
  switch (v.kind) {
    case RedisValue::Kind::array:
    case RedisValue::Kind::set:
    case RedisValue::Kind::map:
    case RedisValue::Kind::attribute:
    case RedisValue::Kind::push:
      if (depth < 16) {
        const std::size_t n = (op >> 4) % 6;
        for (std::size_t i = 0; i < n && !in.empty(); ++i) v.elements.push_back(build(in, depth + 1));
      }
      break;
    case RedisValue::Kind::integer:
      v.integer = static_cast<std::int64_t>(op) * 7919 - 1000000;
      break;
    case RedisValue::Kind::number:
      v.number = static_cast<double>(op) / 3.0;
      break;
    case RedisValue::Kind::boolean:
      v.boolean = (op & 1) != 0;
      break;
    default:
      v.text = take((op >> 4) + 1);
      break;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& token : dovra::db::redis_tokenize(text))
    if (token.empty()) __builtin_trap();
  const std::string_view trimmed = dovra::trim_unicode_space(text);
  if (trimmed.size() > text.size()) __builtin_trap();
  const std::string lossy = dovra::utf8_lossy(text);
  if (!dovra::is_valid_utf8(lossy)) __builtin_trap();
  if (dovra::is_valid_utf8(text) && lossy != text) __builtin_trap();

  std::string_view rest = text;
  const RedisValue value = build(rest, 0);
  (void)dovra::to_compact(dovra::db::redis_value_to_json(value));
  return 0;
}
