#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/command_call.hpp"
#include "lib/event_queue.hpp"
#include "lib/host.hpp"
#include "base/json.hpp"

namespace dovra::testing {

// A host that keeps emitted events and uses a private data directory.
class FakeHost : public Host {
 public:
  explicit FakeHost(std::filesystem::path data_dir = {}) : data_dir_(std::move(data_dir)) {}

  void emit(const std::string& event, const Json& payload) override;
  // Kept like emit, unless `stalled_page` is set: then the event also goes
  // into that queue, which nobody takes from (a page that stopped reading),
  // and is dropped when it does not fit.
  bool emit_droppable(const std::string& event, const Json& payload) override;
  Result<std::filesystem::path> app_data_dir() override;

  struct Event {
    std::string name;
    Json payload;
  };
  std::vector<Event> events();
  // Waits until at least `n` events arrived or `timeout` passed.
  bool wait_for_events(std::size_t n, std::chrono::milliseconds timeout);

  std::optional<std::string> data_dir_error;  // makes app_data_dir fail
  std::shared_ptr<EventQueue> stalled_page;

 private:
  std::filesystem::path data_dir_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The answer of one call as the page would see it.
struct Answer {
  bool ok = false;
  std::string text;  // compact JSON on success, the error text otherwise
  Json json() const { return Json::parse(text); }
};

class CapturingResponder : public Responder {
 public:
  std::future<Answer> future() { return promise_.get_future(); }

 protected:
  void deliver_value(std::string json_text) override { promise_.set_value({true, std::move(json_text)}); }
  void deliver_error(std::string error_text) override { promise_.set_value({false, std::move(error_text)}); }

 private:
  std::promise<Answer> promise_;
};

// Sends one call through the dispatcher, the way the shell does (an unknown
// name is refused with "Command {} not found"), and hands back its future.
std::future<Answer> call_async(App& app, const std::string& name, Json args = Json::object());
// As call_async, waiting at most `timeout` for the answer.
Answer call(App& app, const std::string& name, Json args = Json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A fresh empty directory under the system temp dir, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& prefix);

// The value of a test-service setting. A missing setting fails the test run
// (it is never skipped), naming the variable and how to start the servers.
std::string require_env(const char* name);

}  // namespace dovra::testing
