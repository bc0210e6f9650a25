/*
 * Hands a URL to the desktop's default handler once its scheme is found in the configured list;
 * the page is answered later, from the launch's callback.
 */
#include "shell/opener.hpp"

#include <string>

#include "config/app_config.hpp"

namespace dovra::shell {

namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  // The launch carries its own heap-allocated share of the responder, which keeps it alive after
  // the handler returns; it is deleted here on success and failure alike.
  auto* responder = static_cast<std::shared_ptr<Responder>*>(data);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    (*responder)->resolve("null");
  } else {
    (*responder)->reject(error->message);
    g_error_free(error);
  }
  delete responder;
}

}  // namespace

bool opener_allows(std::string_view url) {
  std::string u(url);
  gchar* scheme = g_uri_parse_scheme(u.c_str());
  // Text without a scheme, such as a plain file path, is refused.
  if (scheme == nullptr) return false;
  gchar* lower = g_ascii_strdown(scheme, -1);
  bool ok = false;
  for (std::string_view s : config::kOpenerSchemes) ok = ok || s == lower;
  g_free(lower);
  g_free(scheme);
  return ok;
}

void add_opener_facility(Facilities& facilities) {
  facilities.add("plugin:opener|open_url", [](FacilityCall& call) {
    std::string error;
    const std::string* url = text_arg(call, "url", error);
    if (url == nullptr) return void(call.responder->reject(error));
    if (!opener_allows(*url)) {
      return void(call.responder->reject("Not allowed to open " + *url +
                                         ": only http, https, mailto and tel addresses open"));
    }
    g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, on_launched,
                                            new std::shared_ptr<Responder>(call.responder));
  });
}

}  // namespace dovra::shell
