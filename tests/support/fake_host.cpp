/*
 * Lets tests run the app's commands and watch its events without a real window. FakeHost records
 * what is emitted, while call_async sends a command through the dispatcher and call waits for its
 * answer. The event list is guarded by one mutex, so a test can wait for events that other threads
 * emit.
 */
#include "support/fake_host.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"

namespace dovra::testing {

void FakeHost::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
  cv_.notify_all();
}

bool FakeHost::emit_droppable(const std::string& event, const Json& payload) {
  // A dropped event returns before emit, so it never shows up in events().
  if (stalled_page && stalled_page->push(to_compact(payload), true) == EventQueue::Pushed::Dropped)
    return false;
  emit(event, payload);
  return true;
}

Result<std::filesystem::path> FakeHost::app_data_dir() {
  // A set error wins even when there is a data directory.
  if (data_dir_error) return err(*data_dir_error);
  if (data_dir_.empty()) return err("no data directory in this test");
  return data_dir_;
}

std::vector<FakeHost::Event> FakeHost::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

bool FakeHost::wait_for_events(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts every event since the host was made, as none are removed: with one already held,
  // waiting for 2 needs just one more.
  return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

std::future<Answer> call_async(App& app, const std::string& name, Json args) {
  auto responder = std::make_shared<CapturingResponder>();
  auto future = responder->future();
  // As a call of the page the window shows now.
  CommandCall c{name, std::move(args), responder, app.state.page_generation.load()};
  // Rejecting through the same responder makes the future ready, so a caller sees an unknown name
  // as an ordinary failed answer.
  if (!dispatch(app, std::move(c))) responder->reject(command_not_found(name));
  return future;
}

Answer call(App& app, const std::string& name, Json args, std::chrono::milliseconds timeout) {
  auto f = call_async(app, name, std::move(args));
  if (f.wait_for(timeout) != std::future_status::ready)
    throw std::runtime_error("no answer to " + name + " in time");
  return f.get();
}

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto p = base / (prefix + "-" + std::to_string(rd()));
    // False means the name is already taken, so another number is tried; other errors throw.
    if (std::filesystem::create_directory(p)) return p;
  }
}

std::string require_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    ADD_FAILURE() << name
                  << " is not set: start the test servers with "
                     "`eval \"$(scripts/test-services start)\"` before running the tests";
    // ADD_FAILURE only records the failure; the throw is what stops the test.
    throw std::runtime_error(std::string("missing test setting ") + name);
  }
  return v;
}

}  // namespace dovra::testing
