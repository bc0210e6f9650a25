#pragma once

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

// Serves dovra://localhost/<path> from `assets` (which must outlive the
// context), decompressing each answer as it is asked for.
void register_asset_scheme(WebKitWebContext* context, std::span<const Asset> assets);

}  // namespace dovra::shell
