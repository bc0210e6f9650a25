#include "shell/scheme_responder.hpp"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace dovra::shell {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kUnanswered = "The call ended without an answer";
constexpr const char* kAnswerGone = "The rest of this answer is no longer kept";
// A streamed answer travels in pieces of this size, each fetched by the page
// once it has the one before. WebKit hands a response to the page in 8 KiB
// messages and reads it as fast as it is written, whatever the page's pace:
// a whole large answer in one response queued thousands of messages ahead
// of every other call's answer and of the page's own timers. One piece at a
// time keeps that queue at about what the page handles in a few tens of ms.
constexpr std::size_t kPieceSize = 256 * 1024;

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

struct Answer {
  WebKitURISchemeRequest* request;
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
  finish_with(a->request, a->status, std::move(a->body), a->more);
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
    // The pipe may be full until the page asks for its next piece, which
    // may wait on this thread: the trailer is written from elsewhere.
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

// The streamed answers whose pieces the page has still to fetch, by id. The
// next piece of each is read ahead off the main thread while the page takes
// the one before, so a fetch finds it ready and is answered at once; the
// writer blocks while its pipe is full, so an answer nobody fetches holds at
// most one piece and a pipe's worth.
struct Pending {
  int fd = -1;        // the pipe's reading end; -1 while a reader holds it or once it ended
  std::string carry;  // the start of a UTF-8 sequence cut by the last piece
  std::optional<std::string> ready;  // the next piece, read ahead
  bool ready_is_last = false;
  WebKitURISchemeRequest* waiting = nullptr;  // a fetch of the piece being read
};

class PendingAnswers {
 public:
  // Registers the answer read from `fd` and answers `request` with its first
  // piece once that is read. Takes a reference on the request.
  void start(int fd, WebKitURISchemeRequest* request) {
    std::lock_guard lock(mutex_);
    std::string id = std::to_string(++last_id_);
    Pending& p = pending_[id];
    p.waiting = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
    read_next(id, fd, {});
  }

  // Answers `request` with the answer's next piece: at once when it is
  // ready, else as soon as it is read. Main thread.
  void serve(const std::string& id, WebKitURISchemeRequest* request) {
    std::string piece;
    std::string more;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      // A second fetch of the same piece is a fault of the page's: it gets
      // what a fetch of a dropped answer gets.
      if (it == pending_.end() || it->second.waiting != nullptr) {
        post(request, SchemeResponder::kError, kAnswerGone, {});
        return;
      }
      Pending& p = it->second;
      if (!p.ready) {
        p.waiting = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
        return;
      }
      piece = std::move(*p.ready);
      p.ready.reset();
      if (p.ready_is_last) {
        pending_.erase(it);
      } else {
        more = id;
        read_next(id, std::exchange(p.fd, -1), std::move(p.carry));
      }
    }
    finish_with(request, SchemeResponder::kValue, std::move(piece), more);
  }

  // The page went: its answers are not fetched any more, and their writers
  // see a closed pipe and stop.
  void drop_all() {
    std::map<std::string, Pending> dropped;
    {
      std::lock_guard lock(mutex_);
      ++epoch_;
      dropped.swap(pending_);
    }
    for (auto& [id, p] : dropped) {
      if (p.fd >= 0) ::close(p.fd);
      if (p.waiting != nullptr) {
        post(p.waiting, SchemeResponder::kError, kAnswerGone, {});
        g_object_unref(p.waiting);
      }
    }
  }

 private:
  // Takes a reference of its own.
  static void post(WebKitURISchemeRequest* request, unsigned status, std::string body,
                   std::string more) {
    g_object_ref(request);
    to_main_thread(new Answer{request, status, std::move(body), std::move(more)});
  }

  // Reads the piece after `carry` off the main thread; it goes to the fetch
  // waiting for it, or is kept until one comes. Under mutex_.
  void read_next(std::string id, int fd, std::string carry) {
    std::thread([this, id = std::move(id), fd, carry = std::move(carry), epoch = epoch_]() mutable {
      std::string piece = std::move(carry);
      bool ended = read_piece(fd, piece);
      if (!ended) carry = cut_at_character(piece);
      std::unique_lock lock(mutex_);
      auto it = pending_.find(id);
      if (epoch != epoch_ || it == pending_.end()) {
        lock.unlock();
        ::close(fd);
        return;
      }
      Pending& p = it->second;
      if (ended) ::close(fd);
      if (p.waiting == nullptr) {
        p.ready = std::move(piece);
        p.ready_is_last = ended;
        if (!ended) {
          p.fd = fd;
          p.carry = std::move(carry);
        }
        return;
      }
      WebKitURISchemeRequest* request = std::exchange(p.waiting, nullptr);
      std::string more;
      if (ended) {
        pending_.erase(it);
      } else {
        more = id;
        read_next(id, fd, std::move(carry));
      }
      to_main_thread(new Answer{request, SchemeResponder::kValue, std::move(piece), std::move(more)});
    }).detach();
  }

  // Appends up to a piece's size; true when the text ended.
  static bool read_piece(int fd, std::string& piece) {
    std::size_t start = piece.size();
    piece.resize(start + kPieceSize);
    std::size_t got = start;
    bool ended = false;
    while (got < piece.size()) {
      ssize_t n = ::read(fd, piece.data() + got, piece.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended = true;
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    piece.resize(got);
    return ended;
  }
  // The page decodes each piece on its own: a character cut at the end goes
  // with the next piece.
  static std::string cut_at_character(std::string& piece) {
    std::size_t n = piece.size();
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
      auto c = static_cast<unsigned char>(piece[n - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length <= back) return {};
      std::string carry = piece.substr(n - back);
      piece.resize(n - back);
      return carry;
    }
    return {};
  }

  std::mutex mutex_;
  std::map<std::string, Pending> pending_;
  std::uint64_t last_id_ = 0;
  std::uint64_t epoch_ = 0;
};

PendingAnswers& pending_answers() {
  static auto* answers = new PendingAnswers;  // used by detached threads until exit
  return *answers;
}

}  // namespace

void SchemeResponder::serve_next_piece(const std::string& id, WebKitURISchemeRequest* request) {
  pending_answers().serve(id, request);
}

void SchemeResponder::drop_pending_answers() {
  pending_answers().drop_all();
}

void SchemeResponder::finish(WebKitURISchemeRequest* request, unsigned status, std::string body) {
  finish_with(request, status, std::move(body), {});
}

std::shared_ptr<AnswerStream> SchemeResponder::open_stream() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    // Without a pipe the page still gets an answer, just not this one.
    auto* a = new Answer{request_, kError, "The answer could not be sent: no pipe", {}};
    request_ = nullptr;
    to_main_thread(a);
    stream_ = std::make_shared<PipeStream>(-1);
    return stream_;
  }
  // Pieces of the core's size fit at once; the default 64 KiB would wake
  // the writer for every few rows. Refused above the system's limit: fine.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  stream_ = std::make_shared<PipeStream>(fds[1]);
  pending_answers().start(fds[0], request_);
  g_object_unref(request_);
  request_ = nullptr;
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
  auto* a = new Answer{request_, status, std::move(body), {}};
  request_ = nullptr;
  to_main_thread(a);
}

}  // namespace dovra::shell
