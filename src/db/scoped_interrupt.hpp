#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/abort_handle.hpp"
#include "base/result.hpp"

namespace dovra::db {

// What cancel_query answers when the engine could not ask the server to stop
// the statement; `why` is the client library's text or the time given up after.
inline std::string cancel_not_delivered(std::string_view why) {
  std::string text = "The cancel request could not be delivered (";
  text.append(why).append("); the statement may still be running on the server");
  return text;
}

// Lets cancel_query stop one statement while it runs, and only then: once
// disarmed, the interrupt can no longer fire, so a late cancel never reaches
// the next statement that the connection runs for someone else. Disarm before
// the connection goes back to its pool (declare this after the lease).
class ScopedInterrupt {
 public:
  // `handle` may be null (no cancel possible). `interrupt` gives a Status
  // when it can fail (cancel_query then answers its failure), else nothing.
  template <class F>
  ScopedInterrupt(AbortHandle* handle, F interrupt) : handle_(handle) {
    if (handle_ == nullptr) return;
    state_ = std::make_shared<State>();
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      state_->interrupt = [f = std::move(interrupt)]() mutable {
        f();
        return ok_status();
      };
    } else {
      state_->interrupt = std::move(interrupt);
    }
    cancelled_ = !handle_->set_interrupt([state = state_]() -> Status {
      std::lock_guard lock(state->mutex);
      if (!state->armed) return ok_status();
      return state->interrupt();
    });
    if (cancelled_) state_->armed = false;
  }
  ~ScopedInterrupt() { disarm(); }
  ScopedInterrupt(const ScopedInterrupt&) = delete;
  ScopedInterrupt& operator=(const ScopedInterrupt&) = delete;

  // The query was cancelled before its statement started: do not start it.
  bool cancelled() const { return cancelled_; }

  // Waits for an interrupt already under way to finish.
  void disarm() {
    if (handle_ == nullptr) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->armed = false;
    }
    handle_->clear_interrupt();
    handle_ = nullptr;
  }

 private:
  struct State {
    std::mutex mutex;
    bool armed = true;
    std::function<Status()> interrupt;
  };
  AbortHandle* handle_;
  std::shared_ptr<State> state_;
  bool cancelled_ = false;
};

}  // namespace dovra::db
