#pragma once

#include <string_view>

namespace dovra::shell {

// The page is served as dovra://localhost/...; only such a page may call
// commands, receive events or be navigated to.
inline constexpr std::string_view kAppScheme = "dovra";
inline constexpr std::string_view kAppStartUri = "dovra://localhost/index.html";
// The page's IPC calls are POSTs to this path of its own origin.
inline constexpr std::string_view kIpcPath = "/ipc";

bool is_app_uri(const char* uri);

}  // namespace dovra::shell
