#include "db/cell_text.hpp"

namespace dovra::db {

std::string hex_text(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(2 + bytes.size() * 2);
  s += "0x";
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 0x0F];
  }
  return s;
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

}  // namespace dovra::db
