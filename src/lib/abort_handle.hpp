#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "lib/responder.hpp"

namespace dovra {

inline constexpr const char* kQueryCancelled = "Query cancelled";

// The handle of one running query. Aborting answers the waiting call with
// "Query cancelled" at once and asks the engine to stop the statement; the
// task itself runs on until the engine returns, and its late answer is
// dropped by the responder.
class AbortHandle {
 public:
  explicit AbortHandle(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}

  void abort();
  bool cancelled() const;

  // The engine installs how to interrupt the statement it is about to run.
  // Returns false (and does not install it) when the query was already
  // cancelled, so the engine does not start the statement at all.
  bool set_interrupt(std::function<void()> interrupt);
  void clear_interrupt();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> interrupt_;
  std::shared_ptr<Responder> responder_;
};

}  // namespace dovra
