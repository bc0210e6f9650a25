#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "lib/responder.hpp"

namespace dovra::shell {

// Answers one IPC call that arrived as a POST on the dovra:// scheme: a
// value as its JSON text (status 200, parsed by the page), an error as its
// exact text (any other status). The answer may come from any thread; it
// reaches WebKit on the GTK main thread through g_idle_add, and its body is
// handed over without a copy and read by WebKit piece by piece, so a large
// answer never holds that thread for long.
//
// A streamed value reaches the page in pieces (lib/answer_pieces): each
// response but the last carries the header kMoreHeader with the answer's id,
// and the page POSTs dovra://localhost/ipc?more=<id> for the next piece once
// it has this one, or dovra://localhost/ipc?release=<id> when it gives up on
// the rest (answered null), which stops the answer's writer. An error after
// the text has begun follows it as a NUL byte and the error text; a JSON text
// never holds a raw NUL, so the page tells the two apart.
class SchemeResponder : public Responder {
 public:
  // Takes a reference on the request.
  explicit SchemeResponder(WebKitURISchemeRequest* request);
  ~SchemeResponder() override;
  SchemeResponder(const SchemeResponder&) = delete;
  SchemeResponder& operator=(const SchemeResponder&) = delete;

  // HTTP statuses of the answer; the page tells a value from an error by
  // the first alone.
  static constexpr unsigned kValue = 200;
  static constexpr unsigned kError = 500;
  static constexpr unsigned kRefused = 403;

  static constexpr const char* kMoreHeader = "X-Dovra-More";

  // Finishes `request` at once, on the main thread.
  static void finish(WebKitURISchemeRequest* request, unsigned status, std::string body);

  // Answers `request` with the next piece of the streamed answer `id`, or
  // with an error when no such answer is pending. Main thread.
  static void serve_next_piece(const std::string& id, WebKitURISchemeRequest* request);

  // The page gave up on the streamed answer `id` (it could not fetch a
  // piece): its pieces are dropped, and its writer stops. Main thread.
  static void release_answer(const std::string& id);

  // The page went: the pieces it did not fetch are dropped, and the writers
  // of those answers stop.
  static void drop_pending_answers();

 protected:
  void deliver_value(std::string json_text) override;
  void deliver_error(std::string error_text) override;
  bool streams() const override { return true; }
  std::shared_ptr<AnswerStream> open_stream() override;

 private:
  void post(unsigned status, std::string body);
  WebKitURISchemeRequest* request_;
  // The page the call came from: a stream that begins after it went is
  // dropped at once.
  std::uint64_t page_;
  // Kept so that a failure after the writer let go still reaches the page.
  std::shared_ptr<AnswerStream> stream_;
};

}  // namespace dovra::shell
