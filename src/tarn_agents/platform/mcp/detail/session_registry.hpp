#pragma once
// The open sessions of an HTTP endpoint, shared by the server's threads.
//
// A session is new until its client sends a message beyond the handshake
// ("initialize", "notifications/initialized"); from then on it is in use.
// A session in use stays while it is used: each use renews it, and one left
// unused for the idle time-out is dropped. A new session that is not put to
// use goes after a shorter time-out of its own, and gives way at once when
// its address's share or the whole table is full, so that a flood of
// handshakes holds no place for long. A table (or share) full of sessions in
// use lets the one idle longest give way once it has been idle for a shorter
// time-out (a minute, where the idle time-out is ten), so that a flood of
// sessions in use that goes quiet keeps new clients out for no longer; until
// then it refuses a new one, with the wait until that session may go. A
// session that goes this way is unknown to its client's next message, which
// then starts a new one.
//
// Each client address has a share of the table, so that a flood from one
// address cannot keep out the clients of another. Expired sessions are found
// from the oldest, at every admission and use. What the registry drops is
// handed back, for the caller to close outside its lock.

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

struct SessionLimits {
  std::size_t max_sessions = 0;              // 0: no limit
  std::size_t max_sessions_per_address = 0;  // 0: no share of its own
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds unused_timeout{0};  // at most the idle time-out
  // How long a session in use must have been idle to give way to a new one
  // when the table (or share) holds only sessions in use; at most the idle
  // time-out.
  std::chrono::milliseconds crowded_idle_timeout{0};
};

// What a message does to its session: a message of the handshake neither
// renews it nor puts a new one in use.
enum class SessionUse { handshake, work };

template <class Value>
class SessionRegistry {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SessionRegistry(const SessionLimits& limits)
      : limits_(limits),
        unused_timeout_(std::min(limits.unused_timeout, limits.idle_timeout)),
        crowded_idle_timeout_(std::min(limits.crowded_idle_timeout, limits.idle_timeout)) {}

  struct Admission {
    bool admitted = false;
    // When refused: the wait until a place may free.
    std::chrono::seconds retry_after{0};
    std::vector<Value> dropped;
  };

  Admission add(std::string id, std::string address, Value value) {
    Admission out;
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    expire(now, out.dropped);
    if (limits_.max_sessions_per_address != 0) {
      auto share = shares_.find(address);
      if (share != shares_.end() && share->second.size() >= limits_.max_sessions_per_address &&
          !make_room(share->second.fresh, share->second.in_use, now, out))
        return out;
    }
    if (limits_.max_sessions != 0 && sessions_.size() >= limits_.max_sessions && !make_room(fresh_, in_use_, now, out))
      return out;
    Share& share = shares_[address];
    fresh_.push_back(id);
    share.fresh.push_back(id);
    sessions_.emplace(std::move(id), Entry{std::move(value), std::move(address), now, false, std::prev(fresh_.end()),
                                           std::prev(share.fresh.end())});
    out.admitted = true;
    return out;
  }

  // The session's value; nothing when it is unknown or has expired (then
  // dropped, with any other such). A use puts a new session in use and
  // renews it; a message of the handshake does neither.
  std::optional<Value> use(const std::string& id, std::vector<Value>& dropped, SessionUse kind = SessionUse::work) {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    expire(now, dropped);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    Entry& entry = found->second;
    if (kind == SessionUse::work) {
      Share& share = shares_.at(entry.address);
      in_use_.splice(in_use_.end(), entry.in_use ? in_use_ : fresh_, entry.place);
      share.in_use.splice(share.in_use.end(), entry.in_use ? share.in_use : share.fresh, entry.address_place);
      entry.in_use = true;
      entry.last_use = now;
    }
    return entry.value;
  }

  std::optional<Value> remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<Value> dropped;
    drop(id, dropped);
    if (dropped.empty()) return std::nullopt;
    return std::move(dropped.front());
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
  }

 private:
  using Ids = std::list<std::string>;

  struct Entry {
    Value value;
    std::string address;
    Clock::time_point last_use;  // for a new session: when it was opened
    bool in_use;
    Ids::iterator place;          // in fresh_ or in_use_
    Ids::iterator address_place;  // in its share's fresh or in_use
  };

  // One address's sessions, in the same orders as the whole table's.
  struct Share {
    Ids fresh;
    Ids in_use;
    std::size_t size() const { return fresh.size() + in_use.size(); }
  };

  // Frees a place among a full table's (or share's) sessions: the oldest new
  // one, else the one in use idle longest once it has been idle for the
  // crowded time-out. When none may go yet: false, with the wait until then.
  bool make_room(const Ids& fresh, const Ids& in_use, Clock::time_point now, Admission& out) {
    if (!fresh.empty()) {
      drop(fresh.front(), out.dropped);
      return true;
    }
    const Clock::duration left = sessions_.at(in_use.front()).last_use + crowded_idle_timeout_ - now;
    if (left <= Clock::duration::zero()) {
      drop(in_use.front(), out.dropped);
      return true;
    }
    out.retry_after = std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(left));
    return false;
  }

  // Takes the session out of every list; its value goes to `dropped`. `id`
  // is copied first: it may be an element of the lists it is erased from.
  void drop(std::string id, std::vector<Value>& dropped) {
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return;
    Entry& entry = found->second;
    auto share = shares_.find(entry.address);
    (entry.in_use ? in_use_ : fresh_).erase(entry.place);
    (entry.in_use ? share->second.in_use : share->second.fresh).erase(entry.address_place);
    if (share->second.size() == 0) shares_.erase(share);
    dropped.push_back(std::move(entry.value));
    sessions_.erase(found);
  }

  void expire(Clock::time_point now, std::vector<Value>& dropped) {
    while (!fresh_.empty() && now - sessions_.at(fresh_.front()).last_use >= unused_timeout_)
      drop(fresh_.front(), dropped);
    while (!in_use_.empty() && now - sessions_.at(in_use_.front()).last_use >= limits_.idle_timeout)
      drop(in_use_.front(), dropped);
  }

  const SessionLimits limits_;
  const std::chrono::milliseconds unused_timeout_;
  const std::chrono::milliseconds crowded_idle_timeout_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  Ids fresh_;   // new sessions, oldest first
  Ids in_use_;  // sessions in use, least recently used first
  std::unordered_map<std::string, Share> shares_;
};

}  // namespace tarn_agents::mcp
