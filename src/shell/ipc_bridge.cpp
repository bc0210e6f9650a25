#include "shell/ipc_bridge.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "lib/app.hpp"
#include "lib/argument_reader.hpp"
#include "lib/dispatcher.hpp"
#include "shell/bridge_message.hpp"
#include "shell/origin.hpp"
#include "shell/process_clock.hpp"
#include "shell/scheme_responder.hpp"

namespace dovra::shell {

namespace {

// The body of one POST, read without blocking the main thread.
struct BodyRead {
  GInputStream* stream;
  std::string text;
  std::function<void(Result<std::string>)> done;
};

constexpr gsize kBodyChunk = 256 * 1024;

void on_chunk(GObject* source, GAsyncResult* result, gpointer data);

void read_next(BodyRead* read) {
  g_input_stream_read_bytes_async(read->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk,
                                  read);
}

void finish_read(BodyRead* read, Result<std::string> outcome) {
  auto done = std::move(read->done);
  g_object_unref(read->stream);
  delete read;
  done(std::move(outcome));
}

void on_chunk(GObject*, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(read->stream, result, &error);
  gsize size = bytes != nullptr ? g_bytes_get_size(bytes) : 0;
  if (size > 0 && read->text.size() + size > kMaxCallBody) {
    g_bytes_unref(bytes);
    return finish_read(read, err(kCallTooLarge));
  }
  if (size > 0) {
    read->text.append(static_cast<const char*>(g_bytes_get_data(bytes, nullptr)), size);
    g_bytes_unref(bytes);
    return read_next(read);
  }
  if (bytes != nullptr) g_bytes_unref(bytes);
  if (error != nullptr) {
    std::string text = std::string("The call could not be read: ") + error->message;
    g_error_free(error);
    return finish_read(read, err(std::move(text)));
  }
  finish_read(read, std::move(read->text));
}

}  // namespace

void read_call_body(GInputStream* body, std::function<void(Result<std::string>)> done) {
  read_next(new BodyRead{G_INPUT_STREAM(g_object_ref(body)), {}, std::move(done)});
}

IpcBridge::IpcBridge(App& app, Facilities& facilities, WebKitWebView* view, bool report_first_call,
                     PageEnded page_ended)
    : app_(app),
      facilities_(facilities),
      view_(view),
      report_first_call_(report_first_call),
      page_ended_(std::move(page_ended)) {}

void IpcBridge::install() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

// Committed: the page before is gone and the new one has run no script yet,
// so nothing it opens can be taken for the old page's.
void IpcBridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* self = static_cast<IpcBridge*>(data);
  if (self->page_open_) self->end_page();
  self->page_open_ = is_app_uri(webkit_web_view_get_uri(view));
}

// Whether the window loads the page again or not, what the page opened goes
// now: a page that is not loaded again would otherwise keep it until the app
// exits.
void IpcBridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer data) {
  auto* self = static_cast<IpcBridge*>(data);
  if (!self->page_open_) return;
  self->page_open_ = false;
  self->end_page();
}

void IpcBridge::end_page() {
  std::fprintf(stderr, "dovra: closing what the page had opened\n");
  SchemeResponder::drop_pending_answers();
  if (page_ended_) page_ended_();
}

// WebKit does not say which frame made a call, only which page the view
// shows; the navigation lock keeps every frame on the application's origin.
bool IpcBridge::from_app_page(WebKitWebView* view) const {
  return view == view_ && is_app_uri(webkit_web_view_get_uri(view_));
}

void IpcBridge::handle_request(WebKitURISchemeRequest* request) {
  if (!from_app_page(webkit_uri_scheme_request_get_web_view(request))) {
    SchemeResponder::finish(request, SchemeResponder::kRefused, kForeignOrigin);
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (const char* more = uri != nullptr ? std::strstr(uri, "?more=") : nullptr) {
    SchemeResponder::serve_next_piece(more + 6, request);
    return;
  }
  if (const char* released = uri != nullptr ? std::strstr(uri, "?release=") : nullptr) {
    SchemeResponder::release_answer(released + 9);
    SchemeResponder::finish(request, SchemeResponder::kValue, "null");
    return;
  }
  auto responder = std::make_shared<SchemeResponder>(request);
  // Taken as the call arrives: the page may go while its body is read.
  std::uint64_t generation = app_.state.page_generation.load();
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    handle_text("", responder, generation);
    return;
  }
  read_call_body(body, [this, request = g_object_ref(request), responder,
                        generation](Result<std::string> text) {
    if (text) {
      handle_text(std::move(*text), responder, generation);
    } else {
      responder->reject(text.error());
    }
    g_object_unref(request);
  });
  g_object_unref(body);
}

void IpcBridge::handle_text(std::string text, std::shared_ptr<Responder> responder,
                            std::uint64_t page_generation) {
  if (report_first_call_) {
    report_first_call_ = false;
    std::fprintf(stderr, "dovra: first IPC call %.0f ms after process start\n",
                 ms_since_process_start());
  }
  auto bytes = take_call_bytes(text);
  auto message = read_bridge_message(text);
  if (!message) {
    responder->reject(kBadMessage);
    return;
  }
  const std::string& cmd = message->cmd;
  bool facility = is_facility_name(cmd);
  if (!facility && !is_command(app_, cmd)) {
    responder->reject(command_not_found(cmd));
    return;
  }
  // Only facilities take bytes; a command's arguments are all in its text.
  if (bytes && !facility) {
    responder->reject(kBadMessage);
    return;
  }
  if (message->bad_key) {
    responder->reject(invalid_args(*message->bad_key, cmd, message->bad_why));
    return;
  }
  if (facility) {
    facilities_.handle(
        FacilityCall{cmd, std::move(message->args), std::move(bytes), std::move(responder),
                     page_generation});
    return;
  }
  CommandCall call{cmd, std::move(message->args), std::move(responder), page_generation};
  dispatch(app_, std::move(call));
}

}  // namespace dovra::shell
