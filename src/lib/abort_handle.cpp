#include "lib/abort_handle.hpp"

namespace dovra {

void AbortHandle::abort() {
  std::function<void()> interrupt;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    interrupt = interrupt_;
  }
  responder_->reject(kQueryCancelled);
  // Outside the lock: an interrupt may block briefly (a cancel request to a
  // server) and must not hold up the engine clearing its interrupt.
  if (interrupt) interrupt();
}

bool AbortHandle::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool AbortHandle::set_interrupt(std::function<void()> interrupt) {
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
