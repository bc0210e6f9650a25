/*
 * Finds out whether a broker accepts a connection by running a short-lived event loop against it
 * and waiting for one verdict. test_connection turns a record into options and hands them to
 * probe_broker, whose handlers run on the loop's thread and pass their result through a shared
 * Outcome to the waiting caller. The wait ends at the deadline, and the loop is dropped before its
 * verdict or the timeout is returned.
 */
#include "mqtt/probe.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "mqtt/event_loop.hpp"
#include "mqtt/request_queue.hpp"

namespace dovra::mqtt {

namespace {

constexpr std::size_t kProbeQueueCapacity = 16;

// The page shows these names after "MQTT broker rejected the connection: ".
const char* refusal_name(int code) {
  switch (code) {
    case 1:
      return "RefusedProtocolVersion";
    case 2:
      return "BadClientId";
    case 3:
      return "ServiceUnavailable";
    case 4:
      return "BadUserNamePassword";
    case 5:
      return "NotAuthorized";
    default:
      return nullptr;
  }
}

// Owned jointly by both handlers and the waiting probe, so it lives as long as a handler that may
// still write to it.
struct Outcome {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Status> status;

  // After CONNACK code 5, a later on_failure cannot replace "NotAuthorized" with its own text.
  void decide(Status s) {
    {
      std::lock_guard lock(mutex);
      if (status) return;  // the first decision stands
      status = std::move(s);
    }
    cv.notify_all();
  }
};

}  // namespace

Status probe_broker(const MqttOptions& options, std::chrono::milliseconds deadline) {
  const std::string failed = "MQTT connection failed: ";
  // Started before the client, so it bounds everything that follows.
  const auto until = std::chrono::steady_clock::now() + deadline;

  auto queue = RequestQueue::create(kProbeQueueCapacity);
  if (!queue) return err(failed + queue.error());

  auto outcome = std::make_shared<Outcome>();
  EventLoopHandlers handlers;
  handlers.on_connack = [outcome, failed](int code) {
    if (code == 0) {
      outcome->decide(ok_status());
    } else if (const char* name = refusal_name(code)) {
      outcome->decide(err(std::string("MQTT broker rejected the connection: ") + name));
    } else {
      outcome->decide(err(failed + "the broker answered with the unknown CONNACK return code " +
                          std::to_string(code)));
    }
  };
  handlers.on_failure = [outcome, failed](const std::string& text) {
    outcome->decide(err(failed + text));
  };

  auto task = EventLoopTask::start(options, *queue, std::move(handlers));
  if (!task) return err(failed + task.error());

  // The verdict is copied out and the lock released before the loop is dropped, so a handler still
  // inside decide() can take the mutex and finish.
  std::optional<Status> result;
  {
    std::unique_lock lock(outcome->mutex);
    // The predicate is tested before the first sleep, so a verdict reached before this line is not
    // missed.
    if (outcome->cv.wait_until(lock, until, [&] { return outcome->status.has_value(); }))
      result = *outcome->status;
  }
  // Dropping the loop closes the TCP connection without DISCONNECT.
  task->reset();
  if (!result) return err("Timed out waiting for the MQTT broker");
  return *result;
}

Status test_connection(const models::ConnectionConfig& config,
                       const std::set<std::string>& live_client_ids) {
  MqttOptions options = mqtt_options(config);
  if (live_client_ids.contains(options.client_id)) options.client_id = generated_client_id();
  return probe_broker(options, kProbeDeadline);
}

}  // namespace dovra::mqtt
