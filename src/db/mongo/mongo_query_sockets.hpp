#pragma once

#include <mutex>
#include <vector>

typedef struct _mongoc_client_t mongoc_client_t;

namespace dovra::db {

// The sockets of one query's own MongoDB client, so that cancel can cut
// them while the driver waits on one. The client's connections are made by
// our stream initiator on plain sockets that this registry knows; `cut`
// shuts every one down (a blocked read or write returns at once) and
// refuses any later connection, so the driver's retry cannot reconnect.
//
// Lifetime: the registry must outlive the client it is installed on. A
// socket leaves the registry before it is closed, so a cut never touches a
// closed (and perhaps reused) descriptor.
class MongoQuerySockets {
 public:
  MongoQuerySockets() = default;
  MongoQuerySockets(const MongoQuerySockets&) = delete;
  MongoQuerySockets& operator=(const MongoQuerySockets&) = delete;

  // Makes every connection of `client` (not pooled) through this registry.
  void install(mongoc_client_t* client);
  void cut();

  // Used by the streams.
  bool add(int fd);  // false once cut
  void remove(int fd);

 private:
  std::mutex mutex_;
  std::vector<int> fds_;
  bool cut_ = false;
};

}  // namespace dovra::db
