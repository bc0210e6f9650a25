#include "commands/streamed_answer.hpp"

namespace dovra::commands {

Result<Json> send_streamed(const Call& call, db::AnswerTextSink& sink) {
  call.responder->resolve(sink.take());
  return Json(nullptr);
}

}  // namespace dovra::commands
