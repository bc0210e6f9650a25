#include "shell/bridge_responder.hpp"

#include <string>

namespace dovra::shell {

namespace {

struct ReplyJob {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
  BridgeResponder::Kind kind;
};

gboolean run_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  switch (job->kind) {
    case BridgeResponder::Kind::Value: {
      // The JSON text itself: the page parses it, off this thread and
      // keeping every digit of big integers.
      GBytes* bytes = g_bytes_new(job->text.data(), job->text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(job->context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(job->reply, value);
      g_object_unref(value);
      break;
    }
    case BridgeResponder::Kind::Error:
      webkit_script_message_reply_return_error_message(job->reply, job->text.c_str());
      break;
    case BridgeResponder::Kind::Drop:
      // Left unanswered, WebKit would resolve the page's promise with
      // undefined, which reads as success.
      webkit_script_message_reply_return_error_message(job->reply,
                                                       "The call ended without an answer");
      break;
  }
  webkit_script_message_reply_unref(job->reply);
  g_object_unref(job->context);
  delete job;
  return G_SOURCE_REMOVE;
}

}  // namespace

BridgeResponder::BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

BridgeResponder::~BridgeResponder() {
  if (reply_ != nullptr) post(Kind::Drop, {});
}

void BridgeResponder::deliver_value(std::string json_text) {
  post(Kind::Value, std::move(json_text));
}

void BridgeResponder::deliver_error(std::string error_text) {
  post(Kind::Error, std::move(error_text));
}

// The base class lets exactly one delivery through, and the destructor runs
// after it, so the reply is handed over exactly once.
void BridgeResponder::post(Kind kind, std::string text) {
  auto* job = new ReplyJob{reply_, context_, std::move(text), kind};
  reply_ = nullptr;
  context_ = nullptr;
  g_idle_add(run_reply, job);
}

}  // namespace dovra::shell
