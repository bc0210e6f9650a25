/*
 * Converts cell values to forms JSON can carry, with hex text for raw bytes and a tagged binary
 * value for exact numbers, and measures elapsed time.
 */
#include "db/cell_text.hpp"

namespace dovra::db {

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 + bytes.size() * 2);
  s += "0x";
  // The unsigned type keeps b >> 4 within 0 to 15: byte 0xAF gives "AF".
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0x0F];
  }
  return s;
}

namespace {
// The binary value's subtype that marks an exact number ('N').
constexpr std::uint64_t kExactNumber = 0x4E;
}  // namespace

Json exact_number(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kExactNumber);
}

std::optional<std::string_view> exact_number_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& b = value.get_binary();
  if (!b.has_subtype() || b.subtype() != kExactNumber) return std::nullopt;
  // The view borrows value's bytes, so it must not outlive value.
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

}  // namespace dovra::db
