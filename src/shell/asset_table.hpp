#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dovra::shell {

// One file of the built page, stored brotli-compressed in the program and
// keyed by its URL path ("/index.html", "/assets/index-<hash>.js", ...). The
// table is generated from the page build, so the hashed names that the page
// refers to and the keys here always agree.
struct Asset {
  std::string_view path;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // uncompressed
};

// The generated table.
std::span<const Asset> asset_table();

// Nullptr when no asset has exactly this key.
const Asset* find_asset(std::span<const Asset> table, std::string_view key);

// The asset that answers a request path: a trailing "/" is ignored,
// percent-escapes are decoded, an empty path means "/index.html", and a path
// that names no asset gets "/index.html" as well (the page is a single page).
// Nullptr only when the table has no "/index.html".
const Asset* resolve_request(std::span<const Asset> table, std::string_view request_path);

// The asset's bytes, decompressed now: nothing is kept between requests.
Result<std::string> decompress(const Asset& asset);

// By extension: .html, .css, .js, .png; anything else is plain bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace dovra::shell
