#include "shell/origin.hpp"

#include <glib.h>

namespace dovra::shell {

bool is_app_uri(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme != nullptr && g_ascii_strcasecmp(scheme, "dovra") == 0 && host != nullptr &&
            g_ascii_strcasecmp(host, "localhost") == 0 && g_uri_get_userinfo(parsed) == nullptr &&
            g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

}  // namespace dovra::shell
