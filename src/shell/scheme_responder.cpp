#include "shell/scheme_responder.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "lib/answer_pieces.hpp"

namespace dovra::shell {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

void respond(WebKitURISchemeRequest* request, unsigned status, const char* type,
             GInputStream* stream, gint64 length, const std::string& more = {}) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!more.empty()) soup_message_headers_append(headers, SchemeResponder::kMoreHeader, more.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Drops a reference on the main thread: WebKit's objects must be finalized
// there, and a worker's reference can be the last one (the page went, or
// WebKit let go of a cancelled load).
void unref_on_main_thread(gpointer object) {
  if (g_main_context_is_owner(g_main_context_default())) {
    g_object_unref(object);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer o) -> gboolean {
        g_object_unref(o);
        return G_SOURCE_REMOVE;
      },
      object, nullptr);
}

// A reference on a request, dropped on the main thread only.
using RequestRef = std::shared_ptr<WebKitURISchemeRequest>;

RequestRef keep(WebKitURISchemeRequest* request) {
  return RequestRef(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
                    unref_on_main_thread);
}

struct Answer {
  RequestRef request;
  unsigned status;
  std::string body;
  std::string more;  // a streamed value's id while pieces remain
};

void finish_with(WebKitURISchemeRequest* request, unsigned status, std::string body,
                 const std::string& more) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, status, status == SchemeResponder::kValue ? kJsonType : kTextType, stream,
          static_cast<gint64>(g_bytes_get_size(bytes)), more);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean run_answer(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  finish_with(a->request.get(), a->status, std::move(a->body), a->more);
  delete a;
  return G_SOURCE_REMOVE;
}

// At the priority of the streams WebKit reads: at idle priority an answer
// would wait until a large answer being read meanwhile had been read whole.
void to_main_thread(Answer* a) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_answer, a, nullptr);
}

Answer* answer_of(RequestRef request, AnswerPieces::Piece piece) {
  unsigned status = piece.kind == AnswerPieces::Piece::Gone ? SchemeResponder::kError
                                                            : SchemeResponder::kValue;
  std::string more = piece.kind == AnswerPieces::Piece::More ? std::move(piece.id) : std::string();
  return new Answer{std::move(request), status, std::move(piece.text), std::move(more)};
}

// Where a piece written on another thread goes: to `request`, on the main
// thread. The reference moves with the piece, so it is dropped there.
AnswerPieces::Deliver deliver_to(WebKitURISchemeRequest* request) {
  return [request = keep(request)](AnswerPieces::Piece piece) mutable {
    to_main_thread(answer_of(std::move(request), std::move(piece)));
  };
}

AnswerPieces& answer_pieces() {
  static auto* pieces = new AnswerPieces;  // written by worker threads until exit
  return *pieces;
}

}  // namespace

void SchemeResponder::serve_next_piece(const std::string& id, WebKitURISchemeRequest* request) {
  if (auto piece = answer_pieces().fetch(id, deliver_to(request))) {
    run_answer(answer_of(keep(request), std::move(*piece)));
  }
}

void SchemeResponder::release_answer(const std::string& id) {
  answer_pieces().release(id);
}

void SchemeResponder::drop_pending_answers() {
  answer_pieces().drop_all();
}

void SchemeResponder::finish(WebKitURISchemeRequest* request, unsigned status, std::string body) {
  finish_with(request, status, std::move(body), {});
}

std::shared_ptr<AnswerStream> SchemeResponder::open_stream() {
  stream_ = answer_pieces().open(deliver_to(request_), page_).second;
  unref_on_main_thread(std::exchange(request_, nullptr));
  return stream_;
}

SchemeResponder::SchemeResponder(WebKitURISchemeRequest* request)
    : request_(static_cast<WebKitURISchemeRequest*>(g_object_ref(request))),
      page_(answer_pieces().page()) {}

SchemeResponder::~SchemeResponder() {
  // Left unanswered, the page's promise would wait for ever.
  if (request_ != nullptr) post(kError, AnswerPieces::kUnanswered);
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
  auto* a = new Answer{keep(request_), status, std::move(body), {}};
  unref_on_main_thread(std::exchange(request_, nullptr));
  to_main_thread(a);
}

}  // namespace dovra::shell
