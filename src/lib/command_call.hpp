#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "lib/responder.hpp"

namespace dovra {

// Raw bytes sent by the page instead of an argument object.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// One call of the page, as the shell hands it to the dispatcher.
struct CommandCall {
  std::string name;
  std::variant<Json, BytesPayload> payload;
  std::shared_ptr<Responder> responder;
  // The page that made the call (SharedState::page_generation when it came).
  std::uint64_t page_generation = 0;
};

}  // namespace dovra
