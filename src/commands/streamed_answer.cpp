/*
 * Sends the sink's answer through the call's responder, which must be set.
 */
#include "commands/streamed_answer.hpp"

namespace dovra::commands {

Result<Json> send_streamed(const Call& call, db::AnswerTextSink& sink) {
  sink.answer(*call.responder);
  return Json(nullptr);
}

}  // namespace dovra::commands
