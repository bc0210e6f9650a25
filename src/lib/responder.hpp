#pragma once

#include <atomic>
#include <string>

namespace dovra {

// The way back to the page for one call. Exactly one answer is delivered;
// any later one is dropped (a cancelled query answers "Query cancelled" at
// once and its task's own answer arrives later). Thread-safe.
class Responder {
 public:
  virtual ~Responder() = default;
  // `json_text` is the compact JSON of the answer.
  bool resolve(std::string json_text) {
    if (done_.exchange(true)) return false;
    deliver_value(std::move(json_text));
    return true;
  }
  bool reject(std::string error_text) {
    if (done_.exchange(true)) return false;
    deliver_error(std::move(error_text));
    return true;
  }
  bool answered() const { return done_.load(); }

 protected:
  virtual void deliver_value(std::string json_text) = 0;
  virtual void deliver_error(std::string error_text) = 0;

 private:
  std::atomic<bool> done_{false};
};

}  // namespace dovra
