#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "lib/host.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "mqtt/event_loop.hpp"
#include "mqtt/request_queue.hpp"

namespace dovra::mqtt {

// Requests a connection's queue holds before a command has to wait for room.
inline constexpr std::size_t kConnectionQueueCapacity = 256;
// How long mqtt_disconnect lets the loop send what is queued and the
// DISCONNECT before it ends the connection without them.
inline constexpr auto kDisconnectBound = std::chrono::milliseconds(2000);
// How often at most a connection tells the page how many of its messages were
// dropped on the way.
inline constexpr auto kDroppedNoticeInterval = std::chrono::milliseconds(250);

// One open MQTT connection, stored in the MQTT connection map under its id.
// Dropping it aborts the event loop (the TCP connection closes without
// DISCONNECT) without blocking for long; only disconnect() says goodbye.
class MqttConnection {
 public:
  MqttConnection(std::string client_id, std::shared_ptr<RequestQueue> client,
                 std::unique_ptr<EventLoopTask> event_loop_task);

  // The MQTT client identifier this connection connects with.
  const std::string& client_id() const { return client_id_; }

  // The request handle: publish, subscribe and unsubscribe go in here.
  RequestQueue& client() { return *client_; }

  // Has the loop send what is queued and then DISCONNECT, and waits for it to
  // end; after `bound` (a stalled broker) the loop is ended without them. The
  // loop has ended or been told to end when this returns.
  void disconnect(std::chrono::milliseconds bound = kDisconnectBound);

 private:
  std::string client_id_;
  std::shared_ptr<RequestQueue> client_;
  // Declared last: destroyed first, so the loop is aborted while the queue it
  // reads is still ours.
  std::unique_ptr<EventLoopTask> event_loop_task_;
};

// Queues the subscription to "#" at QoS 0 and starts the event loop, which
// connects in the background and turns every incoming PUBLISH into an
// "mqtt-message" event carrying `connection_id`; a loop that ends by itself
// after the broker accepted it sends "mqtt-connection-ended". Touches no
// network itself;
// fails ("MQTT connection failed: ...") only when the client cannot be set up.
// `host` must outlive the connection.
Result<std::shared_ptr<MqttConnection>> connect(Host& host, const std::string& connection_id,
                                                const models::ConnectionConfig& config);

}  // namespace dovra::mqtt
