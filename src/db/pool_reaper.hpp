#pragma once

#include <memory>

namespace dovra::db {

// A pool whose idle connections expire. The reaper holds it weakly: a pool
// that nobody else holds is simply forgotten.
class Reapable {
 public:
  virtual ~Reapable() = default;
  // Closes the idle connections past their idle or lifetime limit.
  virtual void reap() = 0;
};

// One process-wide thread visits every registered pool every few seconds, so
// an idle connection is closed even when its pool is never used again.
void register_for_reaping(std::weak_ptr<Reapable> pool);

}  // namespace dovra::db
