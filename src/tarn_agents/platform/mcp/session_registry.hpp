#pragma once
// The open sessions of an HTTP endpoint, shared by the server's threads:
// random ids, bounded in number (the oldest is forgotten first).

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarn_agents::mcp {

template <class Value>
class SessionRegistry {
 public:
  explicit SessionRegistry(std::size_t max_sessions) : max_(max_sessions) {}

  void add(const std::string& id, Value value) {
    std::lock_guard lock(mutex_);
    sessions_[id] = std::move(value);
    order_.push_back(id);
    while (sessions_.size() > max_ && !order_.empty()) {
      sessions_.erase(order_.front());
      order_.pop_front();
    }
    // Ids removed earlier may linger in the order list; keep it bounded too.
    if (order_.size() > 2 * max_ + 16) {
      std::deque<std::string> live;
      for (const std::string& known : order_)
        if (sessions_.contains(known)) live.push_back(known);
      order_ = std::move(live);
    }
  }

  std::optional<Value> find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    return found->second;
  }

  bool remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    return sessions_.erase(id) > 0;
  }

 private:
  std::size_t max_;
  mutable std::mutex mutex_;
  std::map<std::string, Value> sessions_;
  std::deque<std::string> order_;
};

}  // namespace tarn_agents::mcp
