#pragma once

#include <functional>
#include <span>

#include <webkit2/webkit2.h>

#include "shell/asset_table.hpp"

namespace dovra::shell {

// The page's content-security policy: its own scripts, styles and images
// only (inline styles allowed, the editors set them), no connection to any
// other origin, no frames, plugins or form posts anywhere.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; "
    "worker-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// What the scheme answers: GETs from the assets, POSTs to `ipc_path` by
// handing them to `ipc` (set once the bridge exists; until then they fail).
struct AssetScheme {
  std::span<const Asset> assets;
  std::string_view ipc_path;
  std::function<void(WebKitURISchemeRequest*)> ipc;
};

// Serves dovra://localhost/<path> from `assets` (which must outlive the
// context), decompressing each answer as it is asked for. The scheme lives
// as long as the context.
AssetScheme& register_asset_scheme(WebKitWebContext* context, std::span<const Asset> assets,
                                   std::string_view ipc_path);

}  // namespace dovra::shell
