/*
 * Answers the page's requests on the application's own URI scheme. register_asset_scheme gives
 * WebKit a heap-allocated AssetScheme, which comes back as the data pointer of each serve call;
 * its ipc starts empty and is set later through the returned reference. serve hands a POST on the
 * ipc path to that function and takes a request with another method as one for an embedded asset,
 * which it decompresses and sends with its security headers.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "shell/origin.hpp"

namespace dovra::shell {

namespace {

void fail(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const AssetScheme*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) == "POST") {
    // The path must match whole. An ipc that is not set yet is refused here, because calling an
    // empty std::function throws, and the caller is WebKit's C code.
    if (path == nullptr || scheme->ipc_path != path || !scheme->ipc)
      return fail(request, "nothing answers this request");
    return scheme->ipc(request);
  }
  const Asset* asset = resolve_request(scheme->assets, path != nullptr ? path : "");
  if (asset == nullptr) return fail(request, "the page is not embedded");
  auto bytes = decompress(*asset);
  if (!bytes) return fail(request, bytes.error());

  // The bytes move to the heap so that GBytes can borrow them without a copy. The lambda deletes
  // the string with the last reference, which may be after serve has returned.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  std::string type(content_type_for(asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the references held here: the response keeps the stream, and the stream keeps
  // the body, for as long as WebKit reads.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace

AssetScheme& register_asset_scheme(WebKitWebContext* context, std::span<const Asset> assets,
                                   std::string_view ipc_path) {
  std::string scheme(kAppScheme);
  auto* data = new AssetScheme{assets, ipc_path, {}};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer p) { delete static_cast<AssetScheme*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return *data;
}

}  // namespace dovra::shell
