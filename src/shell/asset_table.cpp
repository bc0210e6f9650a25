/*
 * Finds the embedded asset for a request path and unpacks it. resolve_request brings the path into
 * the form of the table's keys and looks it up through find_asset, with the index page as
 * fallback; decompress and content_type_for then work on the asset found. No state is kept, and
 * the lookups return pointers into the caller's table.
 */
#include "shell/asset_table.hpp"

#include <brotli/decode.h>

namespace dovra::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape is kept as written, like a browser does.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while a final "%4"
    // stays as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const Asset* find_asset(std::span<const Asset> table, std::string_view key) {
  for (const Asset& a : table) {
    if (a.path == key) return &a;
  }
  return nullptr;
}

const Asset* resolve_request(std::span<const Asset> table, std::string_view request_path) {
  std::string path = percent_decode(request_path);
  // One slash is dropped before the test for empty, so "/" also ends up as "/index.html".
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (const Asset* a = find_asset(table, path)) return a;
  return find_asset(table, "/index.html");
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = asset.size;
  auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that ends early leaves decoded below asset.size; one that is too long does not fit
  // the buffer and fails.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return err("the embedded asset " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace dovra::shell
