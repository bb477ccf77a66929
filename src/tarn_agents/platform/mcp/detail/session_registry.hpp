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
// then starts a new one. A session with a message under way is at work, not
// idle, whatever the time since the message came.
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
          !make_room(share->second, now, out))
        return out;
    }
    if (limits_.max_sessions != 0 && sessions_.size() >= limits_.max_sessions && !make_room(table_, now, out))
      return out;
    Lists& share = shares_[address];
    table_.fresh.push_back(id);
    share.fresh.push_back(id);
    sessions_.emplace(std::move(id), Entry{std::move(value), std::move(address), now, State::fresh, 0,
                                           std::prev(table_.fresh.end()), std::prev(share.fresh.end())});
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
      if (entry.state != State::working) move(entry, State::in_use);
      entry.last_use = now;
    }
    return entry.value;
  }

  // A message of the session is under way until `finish_work`: a session at
  // work is not idle, so it neither expires nor gives way, however long its
  // calls take. False when the session is unknown.
  bool start_work(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return false;
    Entry& entry = found->second;
    if (entry.working++ == 0) move(entry, State::working);
    entry.last_use = Clock::now();
    return true;
  }

  // The end of a message's work, a use of its session too.
  void finish_work(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second.working == 0) return;
    Entry& entry = found->second;
    if (--entry.working == 0) move(entry, State::in_use);
    entry.last_use = Clock::now();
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

  // New, in use and idle since its last message, or at work.
  enum class State { fresh, in_use, working };

  // The sessions of the table, or of one address, by state: new ones oldest
  // first, those in use least recently used first.
  struct Lists {
    Ids fresh;
    Ids in_use;
    Ids working;
    Ids& of(State state) { return state == State::fresh ? fresh : state == State::in_use ? in_use : working; }
    std::size_t size() const { return fresh.size() + in_use.size() + working.size(); }
  };

  struct Entry {
    Value value;
    std::string address;
    Clock::time_point last_use;  // for a new session: when it was opened
    State state;
    std::size_t working;          // messages under way
    Ids::iterator place;          // in the table's list of its state
    Ids::iterator address_place;  // in its share's list of its state
  };

  // To the end of the lists of `state`, in the table and in its share.
  void move(Entry& entry, State state) {
    Lists& share = shares_.at(entry.address);
    table_.of(state).splice(table_.of(state).end(), table_.of(entry.state), entry.place);
    share.of(state).splice(share.of(state).end(), share.of(entry.state), entry.address_place);
    entry.state = state;
  }

  // Frees a place among a full table's (or share's) sessions: the oldest new
  // one, else the one in use idle longest once it has been idle for the
  // crowded time-out. When none may go yet: false, with the wait until then
  // (for sessions all at work, the crowded time-out: none may end sooner).
  bool make_room(Lists& full, Clock::time_point now, Admission& out) {
    if (!full.fresh.empty()) {
      drop(full.fresh.front(), out.dropped);
      return true;
    }
    Clock::duration left = crowded_idle_timeout_;
    if (!full.in_use.empty()) {
      left = sessions_.at(full.in_use.front()).last_use + crowded_idle_timeout_ - now;
      if (left <= Clock::duration::zero()) {
        drop(full.in_use.front(), out.dropped);
        return true;
      }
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
    table_.of(entry.state).erase(entry.place);
    share->second.of(entry.state).erase(entry.address_place);
    if (share->second.size() == 0) shares_.erase(share);
    dropped.push_back(std::move(entry.value));
    sessions_.erase(found);
  }

  void expire(Clock::time_point now, std::vector<Value>& dropped) {
    while (!table_.fresh.empty() && now - sessions_.at(table_.fresh.front()).last_use >= unused_timeout_)
      drop(table_.fresh.front(), dropped);
    while (!table_.in_use.empty() && now - sessions_.at(table_.in_use.front()).last_use >= limits_.idle_timeout)
      drop(table_.in_use.front(), dropped);
  }

  const SessionLimits limits_;
  const std::chrono::milliseconds unused_timeout_;
  const std::chrono::milliseconds crowded_idle_timeout_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_;
  Lists table_;
  std::unordered_map<std::string, Lists> shares_;
};

// A message's work on its session, from construction to destruction (the
// handler's end, however it ends).
template <class Value>
class WorkUnderWay {
 public:
  WorkUnderWay(SessionRegistry<Value>& sessions, std::string id)
      : sessions_(sessions), id_(std::move(id)), started_(sessions_.start_work(id_)) {}
  ~WorkUnderWay() {
    if (started_) sessions_.finish_work(id_);
  }
  WorkUnderWay(const WorkUnderWay&) = delete;
  WorkUnderWay& operator=(const WorkUnderWay&) = delete;

 private:
  SessionRegistry<Value>& sessions_;
  std::string id_;
  bool started_;
};

}  // namespace tarn_agents::mcp
