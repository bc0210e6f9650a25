#include "shell/scheme_responder.hpp"

#include <libsoup/soup.h>

namespace dovra::shell {

namespace {

struct Answer {
  WebKitURISchemeRequest* request;
  unsigned status;
  std::string body;
};

gboolean run_answer(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  SchemeResponder::finish(a->request, a->status, std::move(a->body));
  g_object_unref(a->request);
  delete a;
  return G_SOURCE_REMOVE;
}

}  // namespace

void SchemeResponder::finish(WebKitURISchemeRequest* request, unsigned status, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  const char* type = status == kValue ? "application/json; charset=utf-8" : "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

SchemeResponder::SchemeResponder(WebKitURISchemeRequest* request)
    : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))) {}

SchemeResponder::~SchemeResponder() {
  // Left unanswered, the page's promise would wait for ever.
  if (request_ != nullptr) post(kError, "The call ended without an answer");
}

void SchemeResponder::deliver_value(std::string json_text) {
  post(kValue, std::move(json_text));
}

void SchemeResponder::deliver_error(std::string error_text) {
  post(kError, std::move(error_text));
}

// The base class lets exactly one delivery through and the destructor runs
// after it, so the request is finished exactly once.
void SchemeResponder::post(unsigned status, std::string body) {
  auto* a = new Answer{request_, status, std::move(body)};
  request_ = nullptr;
  g_idle_add(run_answer, a);
}

}  // namespace dovra::shell
