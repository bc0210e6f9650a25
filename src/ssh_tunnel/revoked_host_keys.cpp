#include "ssh_tunnel/revoked_host_keys.hpp"

#include <glib.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>

namespace dovra::ssh_tunnel {

namespace {

constexpr std::string_view kBlanks = " \t\r";
// What OpenSSH writes for a hashed name: "|1|" + base64(salt) + "|" +
// base64(HMAC-SHA1 of the name keyed by the salt), both 20 bytes.
constexpr std::string_view kHashMagic = "|1|";
constexpr std::size_t kSha1Bytes = 20;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// OpenSSH's host patterns know only "*" (any run, empty included) and "?"
// (any one character): "[" and "]" are plain characters, as in
// "[host]:port".
bool wildcard_match(std::string_view s, std::string_view p) {
  std::size_t si = 0;
  std::size_t pi = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) {
      ++si;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

struct GFree {
  void operator()(guchar* p) const { g_free(p); }
};

std::string base64_decode(std::string_view text) {
  const std::string nul_terminated(text);
  gsize len = 0;
  std::unique_ptr<guchar, GFree> bytes(g_base64_decode(nul_terminated.c_str(), &len));
  return std::string(reinterpret_cast<const char*>(bytes.get()), len);
}

bool hashed_name_matches(std::string_view field, std::string_view name) {
  const std::string_view rest = field.substr(kHashMagic.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string salt = base64_decode(rest.substr(0, bar));
  const std::string hash = base64_decode(rest.substr(bar + 1));
  if (salt.size() != kSha1Bytes || hash.size() != kSha1Bytes) return false;
  GHmac* hmac =
      g_hmac_new(G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(salt.data()), salt.size());
  g_hmac_update(hmac, reinterpret_cast<const guchar*>(name.data()),
                static_cast<gssize>(name.size()));
  guint8 digest[kSha1Bytes] = {};
  gsize digest_len = sizeof digest;
  g_hmac_get_digest(hmac, digest, &digest_len);
  g_hmac_unref(hmac);
  return digest_len == kSha1Bytes && std::memcmp(digest, hash.data(), kSha1Bytes) == 0;
}

// The next blank-separated field of `line` from `pos` on; empty at the end.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  const auto start = line.find_first_not_of(kBlanks, pos);
  if (start == std::string_view::npos) {
    pos = line.size();
    return {};
  }
  auto end = line.find_first_of(kBlanks, start);
  if (end == std::string_view::npos) end = line.size();
  pos = end;
  return line.substr(start, end - start);
}

}  // namespace

bool host_field_matches(std::string_view field, std::string_view name) {
  const std::string host = lower(name);
  if (field.starts_with(kHashMagic)) return hashed_name_matches(field, host);
  // A negated pattern that matches rules the line out, whatever else does.
  bool matched = false;
  std::size_t start = 0;
  while (start <= field.size()) {
    auto comma = field.find(',', start);
    if (comma == std::string_view::npos) comma = field.size();
    std::string_view pattern = field.substr(start, comma - start);
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    if (wildcard_match(host, lower(pattern))) {
      if (negated) return false;
      matched = true;
    }
    start = comma + 1;
  }
  return matched;
}

std::optional<Revocation> find_revocation(const std::string& path, std::string_view host_name,
                                          std::string_view key_base64) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  // Compared decoded: two spellings of one key are one key.
  const std::string wanted = base64_decode(key_base64);
  if (wanted.empty()) return std::nullopt;
  std::string text;
  std::size_t number = 0;
  while (std::getline(in, text)) {
    ++number;
    const std::string_view line(text);
    std::size_t pos = 0;
    if (next_field(line, pos) != "@revoked") continue;
    const std::string_view hosts = next_field(line, pos);
    const std::string_view type = next_field(line, pos);
    const std::string_view key = next_field(line, pos);
    if (hosts.empty() || type.empty() || key.empty()) continue;
    if (!host_field_matches(hosts, host_name)) continue;
    // The key's type is inside its wire form as well, so comparing the
    // decoded key covers it.
    if (base64_decode(key) == wanted) return Revocation{path, number};
  }
  return std::nullopt;
}

}  // namespace dovra::ssh_tunnel
