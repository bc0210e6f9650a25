#pragma once

#include "db/row_sink.hpp"
#include "lib/command_types.hpp"

namespace dovra::commands {

// Sends a result whose answer text was written while its rows were mapped
// (no second copy of a large result as JSON values), whole or as the end of
// its stream. The responder keeps only the first answer, so the null handed
// back to the dispatcher after it goes nowhere; the page sees the
// QueryResult's exact compact form.
Result<Json> send_streamed(const Call& call, db::AnswerTextSink& sink);

}  // namespace dovra::commands
