#include "shell/scheme_responder.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace dovra::shell {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kUnanswered = "The call ended without an answer";

void respond(WebKitURISchemeRequest* request, unsigned status, const char* type,
             GInputStream* stream, gint64 length) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

struct Answer {
  WebKitURISchemeRequest* request;
  unsigned status;
  std::string body;
  GInputStream* stream;  // a streamed value's pipe, or nullptr
};

gboolean run_answer(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  if (a->stream != nullptr) {
    respond(a->request, SchemeResponder::kValue, kJsonType, a->stream, -1);
    g_object_unref(a->stream);
  } else {
    SchemeResponder::finish(a->request, a->status, std::move(a->body));
  }
  g_object_unref(a->request);
  delete a;
  return G_SOURCE_REMOVE;
}

// At the priority of the streams WebKit reads: at idle priority an answer
// would wait until a large answer being read meanwhile had been read whole.
void to_main_thread(Answer* a) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_answer, a, nullptr);
}

// The writing end of the pipe. Pieces are written by one thread; a failure
// may come from any thread and is written by the writer at its next call,
// or by a thread of its own when the writer is not writing.
class PipeStream : public AnswerStream, public std::enable_shared_from_this<PipeStream> {
 public:
  explicit PipeStream(int fd) : fd_(fd) {}
  ~PipeStream() override {
    // Never blocks: a trailer that does not fit is left out, and the page
    // then reads a cut text, which fails to parse.
    if (fd_ < 0) return;
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    std::string trailer(1, '\0');
    trailer += error_ ? *error_ : kUnanswered;
    [[maybe_unused]] ssize_t n = ::write(fd_, trailer.data(), trailer.size());
    ::close(fd_);
  }

  bool write(std::string_view piece) override {
    std::lock_guard lock(write_mutex_);
    if (fd_ < 0) return false;
    if (auto error = take_error()) {
      end(*error);
      return false;
    }
    return write_all(piece);
  }

  void finish() override {
    std::lock_guard lock(write_mutex_);
    if (fd_ < 0) return;
    if (auto error = take_error()) return end(*error);
    close_fd();
  }

  void fail(std::string error_text) override {
    {
      std::lock_guard lock(error_mutex_);
      if (!error_) error_ = std::move(error_text);
    }
    std::unique_lock lock(write_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || fd_ < 0) return;  // the writer will write it
    lock.unlock();
    // The pipe may be full and its reader is the main thread, which may be
    // this one: the trailer is written from elsewhere.
    std::thread([self = shared_from_this()] { self->finish(); }).detach();
  }

 private:
  std::optional<std::string> take_error() {
    std::lock_guard lock(error_mutex_);
    return std::exchange(error_, std::nullopt);
  }

  void end(const std::string& error) {
    std::string trailer(1, '\0');
    trailer += error;
    write_all(trailer);
    close_fd();
  }

  bool write_all(std::string_view piece) {
    while (!piece.empty() && fd_ >= 0) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        close_fd();  // EPIPE: the page stopped reading
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
  }

  void close_fd() {
    ::close(fd_);
    fd_ = -1;
  }

  std::mutex write_mutex_;
  int fd_;  // under write_mutex_; -1 once closed
  std::mutex error_mutex_;
  std::optional<std::string> error_;
};

}  // namespace

void SchemeResponder::finish(WebKitURISchemeRequest* request, unsigned status, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, status, status == kValue ? kJsonType : kTextType, stream,
          static_cast<gint64>(g_bytes_get_size(bytes)));
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::shared_ptr<AnswerStream> SchemeResponder::open_stream() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    // Without a pipe the page still gets an answer, just not this one.
    auto* a = new Answer{request_, kError, "The answer could not be sent: no pipe", nullptr};
    request_ = nullptr;
    to_main_thread(a);
    stream_ = std::make_shared<PipeStream>(-1);
    return stream_;
  }
  // Pieces of the core's size fit at once; the default 64 KiB would wake
  // the writer for every few rows. Refused above the system's limit: fine.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
  auto* a = new Answer{request_, kValue, {}, in};
  request_ = nullptr;
  to_main_thread(a);
  stream_ = std::make_shared<PipeStream>(fds[1]);
  return stream_;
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
  auto* a = new Answer{request_, status, std::move(body), nullptr};
  request_ = nullptr;
  to_main_thread(a);
}

}  // namespace dovra::shell
