#pragma once
// The open sessions of an HTTP endpoint, shared by the server's threads.
// A session stays while it is used: each use renews it, and a session left
// unused for the idle time-out is dropped (looked for from the least
// recently used, at every admission and use). A table full of sessions in
// use refuses a new one rather than push out a session that someone is
// using. What the registry drops is handed back, for the caller to close
// outside its lock.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarn_agents::mcp {

template <class Value>
class SessionRegistry {
 public:
  using Clock = std::chrono::steady_clock;

  SessionRegistry(std::size_t max_sessions, std::chrono::milliseconds idle_timeout)
      : max_(max_sessions), idle_timeout_(idle_timeout) {}

  struct Admission {
    bool admitted = false;
    // When refused: the wait until the least recently used session may go.
    std::chrono::seconds retry_after{0};
    std::vector<Value> dropped;
  };

  Admission add(std::string id, Value value) {
    Admission out;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    expire(now, out.dropped);
    if (max_ != 0 && sessions_.size() >= max_) {
      const Clock::duration left = sessions_.at(by_use_.front()).last_use + idle_timeout_ - now;
      out.retry_after = std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
      return out;
    }
    by_use_.push_back(id);
    sessions_.emplace(std::move(id), Entry{std::move(value), now, std::prev(by_use_.end())});
    out.admitted = true;
    return out;
  }

  // The session's value, its use renewed; nothing when it is unknown or was
  // left idle past the time-out (then dropped, with any other such).
  std::optional<Value> use(const std::string& id, std::vector<Value>& dropped) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    expire(now, dropped);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    found->second.last_use = now;
    by_use_.splice(by_use_.end(), by_use_, found->second.place);
    return found->second.value;
  }

  std::optional<Value> remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    std::optional<Value> value(std::move(found->second.value));
    by_use_.erase(found->second.place);
    sessions_.erase(found);
    return value;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

 private:
  struct Entry {
    Value value;
    Clock::time_point last_use;
    std::list<std::string>::iterator place;  // in by_use_
  };

  void expire(Clock::time_point now, std::vector<Value>& dropped) {
    while (!by_use_.empty()) {
      auto oldest = sessions_.find(by_use_.front());
      if (now - oldest->second.last_use < idle_timeout_) return;
      dropped.push_back(std::move(oldest->second.value));
      sessions_.erase(oldest);
      by_use_.pop_front();
    }
  }

  std::size_t max_;  // 0: no limit
  std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  std::list<std::string> by_use_;  // least recently used first
};

}  // namespace tarn_agents::mcp
