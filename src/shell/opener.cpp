#include "shell/opener.hpp"

#include <string>

#include "config/app_config.hpp"

namespace dovra::shell {

namespace {

// Listens on window in the bubbling phase, so every handler of the page has
// run (and may have cancelled the click) before the rule looks at it.
constexpr const char* kLinkRule = R"JS((() => {
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find(
      (el) => el instanceof Element && el.localName === "a" && (el.href !== undefined));
    if (!link) return;
    const raw = typeof link.href === "string" ? link.href : link.href.baseVal;
    if (!raw) return;
    const target = link.target && typeof link.target === "object" ? link.target.baseVal : link.target;
    if (!(target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(raw, document.baseURI); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    window.webkit.messageHandlers.ipc
      .postMessage({ cmd: "plugin:opener|open_url", args: { url: url.href } })
      .catch((err) => console.error(err));
  });
})();)JS";

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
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

void install_link_rule(WebKitUserContentManager* content) {
  WebKitUserScript* script =
      webkit_user_script_new(kLinkRule, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace dovra::shell
