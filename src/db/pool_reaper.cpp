#include "db/pool_reaper.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace dovra::db {

namespace {

constexpr auto kReapPeriod = std::chrono::seconds(5);

struct Reaper {
  std::mutex mutex;
  std::vector<std::weak_ptr<Reapable>> pools;
  bool started = false;

  void run() {
    for (;;) {
      std::this_thread::sleep_for(kReapPeriod);
      std::vector<std::shared_ptr<Reapable>> live;
      {
        std::lock_guard lock(mutex);
        std::erase_if(pools, [](const auto& w) { return w.expired(); });
        for (auto& w : pools)
          if (auto p = w.lock()) live.push_back(std::move(p));
      }
      // Outside the lock: closing a server connection takes a round trip.
      // When this was the last holder, the pool closes here.
      for (auto& p : live) p->reap();
    }
  }
};

// Never destroyed: the thread runs until the process ends and must not
// outlive the object it reads.
Reaper& reaper() {
  static Reaper* r = new Reaper();
  return *r;
}

}  // namespace

void register_for_reaping(std::weak_ptr<Reapable> pool) {
  Reaper& r = reaper();
  std::lock_guard lock(r.mutex);
  r.pools.push_back(std::move(pool));
  if (!r.started) {
    r.started = true;
    std::thread([&r] { r.run(); }).detach();
  }
}

}  // namespace dovra::db
