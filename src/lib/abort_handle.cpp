#include "lib/abort_handle.hpp"

namespace dovra {

Status AbortHandle::abort() {
  std::function<Status()> interrupt;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return ok_status();
    cancelled_ = true;
    interrupt = interrupt_;
  }
  responder_->reject(kQueryCancelled);
  // Outside the lock: an interrupt may take a while (a cancel request to a
  // server, bounded by the engine) and must not hold up the engine clearing
  // its interrupt.
  if (interrupt) return interrupt();
  return ok_status();
}

bool AbortHandle::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool AbortHandle::install(std::function<Status()> interrupt) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  interrupt_ = std::move(interrupt);
  return true;
}

void AbortHandle::clear_interrupt() {
  std::lock_guard lock(mutex_);
  interrupt_ = nullptr;
}

}  // namespace dovra
