#pragma once

#include <webkit2/webkit2.h>

#include "lib/responder.hpp"

namespace dovra::shell {

// Answers one message posted by the page: a value as its JSON text in a
// string, an error as exactly its text. The answer may come from any thread: it
// is carried to the GTK main thread with g_idle_add, which also holds the
// WebKit reply alive until then (WebKit objects are used on that thread
// only). A reply dropped unanswered is released there too.
class BridgeResponder : public Responder {
 public:
  // Takes a reference on both.
  BridgeResponder(WebKitScriptMessageReply* reply, JSCContext* context);
  ~BridgeResponder() override;
  BridgeResponder(const BridgeResponder&) = delete;
  BridgeResponder& operator=(const BridgeResponder&) = delete;

  enum class Kind { Value, Error, Drop };

 protected:
  void deliver_value(std::string json_text) override;
  void deliver_error(std::string error_text) override;

 private:
  void post(Kind kind, std::string text);

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace dovra::shell
