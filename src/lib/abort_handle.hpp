#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "lib/responder.hpp"
#include "base/result.hpp"

namespace dovra {

inline constexpr const char* kQueryCancelled = "Query cancelled";

// The handle of one running query. Aborting answers the waiting call with
// "Query cancelled" at once and asks the engine to stop the statement; the
// task itself runs on until the engine returns, and its late answer is
// dropped by the responder.
class AbortHandle {
 public:
  explicit AbortHandle(std::shared_ptr<Responder> responder) : responder_(std::move(responder)) {}

  // The engine's interrupt's outcome: a failure says the statement could not
  // be asked to stop (the server did not take the cancel in time). The query
  // is answered "Query cancelled" either way.
  Status abort();
  bool cancelled() const;

  // The engine installs how to interrupt the statement it is about to run:
  // a callable giving a Status, or nothing when it cannot fail. Returns false
  // (and does not install it) when the query was already cancelled, so the
  // engine does not start the statement at all.
  template <class F>
  bool set_interrupt(F interrupt) {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      return install([f = std::move(interrupt)]() mutable {
        f();
        return ok_status();
      });
    } else {
      return install(std::function<Status()>(std::move(interrupt)));
    }
  }
  void clear_interrupt();

 private:
  bool install(std::function<Status()> interrupt);

  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<Status()> interrupt_;
  std::shared_ptr<Responder> responder_;
};

}  // namespace dovra
