#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace dovra {

// A shared map from text keys to values behind one mutex. Handlers that must
// hold the lock across several steps lock `mutex` and use `map` directly; the
// helpers take the lock for one operation.
template <class V>
struct GuardedMap {
  std::mutex mutex;
  std::map<std::string, V> map;

  std::optional<V> get(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void insert(const std::string& key, V value) {
    std::lock_guard lock(mutex);
    map.insert_or_assign(key, std::move(value));
  }
  // Removes and hands back the value so that the caller decides where it is
  // dropped (outside the lock, unless an order says otherwise).
  std::optional<V> take(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    V v = std::move(it->second);
    map.erase(it);
    return v;
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return map.size();
  }
};

}  // namespace dovra
