#pragma once
// The connections a server holds, in all and for each client address, and
// where a new one finds its place (see ServerOptions, "Connections"). Every
// accepted socket counts from its accept until it is closed, whatever it is
// doing: waiting for a request, reading one, being answered, streaming,
// lingering. A connection is counted by a ConnectionSlot, which travels with
// its socket (into the session made of it) and gives its place back when the
// socket is closed.
//
// At the server's bound one connection is closed for each new one, chosen
// among all connections whatever their address (no number of addresses can
// hide one), as nginx reuses its connections; every connection not busy
// with a request waits in one queue of its kind, by time:
// 1. a request read slowly (READING): its head still arriving HEAD_WITHIN
//    after its first byte, or its body behind SLOW_BODY_RATE over the last
//    SLOW_BODY_WINDOW; slow longest first, answered 408 and closed at once;
// 2. one lingering after its answer, once it has lingered SETTLED (its
//    client may still be reading the answer), longest first;
// 3. one idle, between requests or never used, for STALE or longer (no
//    client that polls leaves its connection so long, and none writes its
//    request so late: an attacker's held connections, or abandoned ones),
//    longest first, whatever its address; a never-used one of the
//    newcomer's own address once held BURST (an address may be shared: a
//    proxy, a NAT, a host's own clients);
// 4. one never used for FRESH or more, longest first, as nginx does (an
//    honest client sends its request with its connection, so a younger
//    one's request may be on its way, and one whose request has arrived
//    is kept); never for a new connection of the same address: a loaded
//    client connects a burst first and writes its requests late, by a
//    second or more, and closing its older connection for its newer one
//    serves no one. While the newcomer's own address holds never-used ones
//    held less than BURST, it waits for them to be used or held BURST,
//    never closing another client's connection for its own client's burst;
//    once MOST_WAITING wait, only while they are younger than STALE, then
//    it is answered 503 (Retry-After), so that a flood from one address
//    never holds every wait;
// 5. one idle between requests, of those that served the fewest requests
//    (a flood's one request before a pool's many), the most recently
//    answered first: its client has just read its answer and sees the close
//    long before its next request, while the longest idle one's next
//    request is nearest.
// While new connections wait for a place with none to close (crowded),
// every answer says `Connection: close`, so that no client reuses a
// connection and its place frees as soon as its answer is out, as an
// overload manager that disables keep-alive does; while an attacker's
// connection may be closed instead, a client keeps its own.
//
// A connection claimed is closed by its session on its own loop, the only
// thread that touches its socket: it closes it when nothing has arrived
// (its place is given back then), or keeps it, busy, when a request has
// begun to arrive (Slot::wake) or the slow request came whole or caught up
// (Slot::reading, Slot::read_on); then the next is claimed. Each new
// connection waiting has at most one claim being answered, so that room is
// made as fast as connections arrive and never two closed for one. With
// none to close a new connection waits. At an address's share (when one is
// set) a new connection takes the place of its address's own idle or
// lingering one once that has waited SETTLED, else it is answered 503.

#include "tarn_agents/platform/net/server/detail/admission.hpp"
#include "tarn_agents/platform/net/server/detail/connection_limits.hpp"

#include <boost/intrusive/set.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

class Session;

class Connections {
 public:
  using Address = Admission::Address;
  using clock = std::chrono::steady_clock;
  // How long a lingering connection is left before it may be closed to
  // make room (at an address's share, an idle or never-used one too): its
  // client may be reading its answer, or about to send on it.
  static constexpr std::chrono::milliseconds SETTLED{250};
  // An idle connection older than this is held rather than used: a client
  // that polls sends on its connection sooner.
  static constexpr std::chrono::seconds STALE{1};
  // How long a never-used connection is left before it may be closed to
  // make room for another address's: its client writes its request as it
  // connects, and a busy client's loop a little later.
  static constexpr std::chrono::milliseconds FRESH{50};
  // A never-used connection is closed for a newcomer of its own address
  // only once held this long: a loaded client's event loop connects a
  // burst first and writes its requests late, by a second or more (while
  // an attacker's held ones, from an address it shares, soon pass it).
  static constexpr std::chrono::seconds BURST{3};
  // What a request being read must do to keep its place at the bound: its
  // head arrive whole within HEAD_WITHIN of its first byte (an honest head
  // comes in one or two packets), its body at SLOW_BODY_RATE bytes a second
  // or more, over the last SLOW_BODY_WINDOW (the first bytes within
  // SLOW_BODY_WINDOW of the head).
  static constexpr std::chrono::seconds HEAD_WITHIN{1};
  static constexpr std::size_t SLOW_BODY_RATE = 16 * 1024;
  static constexpr std::chrono::seconds SLOW_BODY_WINDOW{3};
  // How long a claim's answer is waited for before another is claimed in
  // its stead (its session's loop is busy).
  static constexpr std::chrono::milliseconds CLAIM_ANSWER_WAIT{500};
  // How many accepted connections may wait for a place at once: each holds
  // a descriptor past the bound (which leaves the application a quarter of
  // them and 64 more), and each has a claim answered on its own, so that
  // room is made as fast as connections arrive rather than one loop's
  // round trip at a time.
  static constexpr std::size_t MOST_WAITING = 16;
  // A connection waiting for a place looks again after this long at the
  // latest, should a change go untold.
  static constexpr std::chrono::seconds RECHECK{1};

 private:
  struct Entry;

 public:
  // What became of a claimed connection, as its session finds it once its
  // wait for a request ends.
  enum class Wake {
    on,     // it was not claimed: the session goes on
    kept,   // it was claimed, but bytes had arrived: it goes on, busy
    close,  // claimed with nothing arrived: the session closes it
  };

  // One accepted connection's place, given back when its socket is closed
  // (release) or the slot destroyed. Its state changes on the connection's
  // own loop, but for the claim, which the accept loop makes.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), entry_(std::move(other.entry_)) {}
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { release(); }
    explicit operator bool() const noexcept { return entry_ != nullptr; }

    // The socket is closed: the place is given back (and a claim on it
    // answered: closed to make room).
    void release() noexcept;
    // The session made of the connection, told when it is claimed.
    void attach(const std::shared_ptr<Session>& session);
    // The connection waits for a request with nothing of one arrived (read
    // or buffered), its first with `first`: it may be claimed (see above).
    void idle(bool first) noexcept;
    // It lingers after its answer.
    void lingering() noexcept;
    // Its request is being read, and may be claimed at the server's bound
    // from `slow_from` on (see HEAD_WITHIN): called again as it arrives.
    // A claim not yet answered is withdrawn (kept) once `slow_from` is
    // later than now: the request caught up.
    void reading(clock::time_point slow_from) noexcept;
    // Its request has been read, or its reading ended: busy again; a claim
    // not yet answered is withdrawn (kept).
    void read_on() noexcept;
    // Its wait for a request has ended, `arrived` telling whether bytes came
    // (read, or waiting in the socket).
    Wake wake(bool arrived) noexcept;
    // It was claimed, and its session has not answered yet.
    bool claimed() const noexcept;
    // It was counted to be answered 503: its address held its share, or
    // only its own address's never-used connections could make room at the
    // server's bound (refused_at_bound: answered and closed at once).
    bool refused() const noexcept;
    bool refused_at_bound() const noexcept;

   private:
    friend class Connections;
    // Under no lock: moves a busy connection into `state`, told as a change.
    void become_closable(std::uint8_t state) noexcept;

    Connections* owner_ = nullptr;
    std::unique_ptr<Entry> entry_;
  };

  // One step of a new connection's admission.
  struct Step {
    enum class Kind {
      taken,    // counted (the slot given)
      refused,  // counted, to be answered 503 (Slot::refused)
      claim,    // `session` is to answer a claim; then admit again
      wait,     // none to close: admit again after a change, or at `until`
    };
    Kind kind = Kind::taken;
    std::weak_ptr<Session> session;
    clock::time_point until = clock::time_point::max();
  };

  // Why connections were answered 503, or closed to make room.
  struct ClosedToMakeRoom {
    std::size_t at_bound = 0;  // for a connection at the server's bound
    std::size_t at_share = 0;  // for a connection from its own address, at its share
    std::size_t own_unused = 0;  // answered 503 at the server's bound: only its address's never-used to close
  };

  // Sets the bounds, before the first connection, and what is called when
  // a new connection may find its place after a step that did not give
  // one (a place given back, a connection turned closable, a claim
  // answered): once, under the lock, on whatever thread made the change; it
  // must only post.
  void configure(ConnectionLimits limits, std::function<void()> on_change) {
    limits_ = limits;
    on_change_ = std::move(on_change);
  }
  ConnectionLimits limits() const noexcept { return limits_; }

  // The next step of the admission of a new connection from `client`. A
  // step that is neither taken nor refused has the change awaited told
  // (see configure), until stop_watching or the next admit.
  // `newcomers` new connections wait (this one among them): each has at
  // most one claim being answered.
  Step admit(const Address& client, Slot& slot, clock::time_point now, std::size_t newcomers = 1);
  // No caller waits for a change any more.
  void stop_watching() noexcept;
  // The connections closed to make room (and answered 503 for their wait)
  // since the last call.
  ClosedToMakeRoom take_closed_to_make_room() noexcept;
  // New connections wait for a place with none to close: answers close
  // their connections.
  bool crowded() const noexcept { return crowded_.load(std::memory_order_relaxed); }

  std::size_t total() const;
  std::size_t of(const Address& client) const;

 private:
  // A connection's state; each but BUSY waits in the queue of its kind.
  enum State : std::uint8_t { BUSY, READING, LINGERING, IDLE, UNUSED, CLAIMED };

  struct Record;
  using Hook = boost::intrusive::set_member_hook<>;
  struct Entry {
    Hook queued;               // in the queue of its state
    Hook by_use;               // idle: in idle_by_use_ too
    Record* record = nullptr;  // null once counted out
    std::size_t index = 0;     // in record->entries
    State state = BUSY;
    // Since when it has been in its state (for READING: from when it is slow).
    clock::time_point since{};
    std::weak_ptr<Session> session;
    bool refused = false;
    bool refused_at_bound = false;
    bool claimed_at_share = false;
    std::uint32_t requests = 0;  // whose wait began before
  };
  struct BySince {
    bool operator()(const Entry& a, const Entry& b) const noexcept { return a.since < b.since; }
  };
  // Connections of one state by time, the longest waiting first.
  using Queue = boost::intrusive::multiset<Entry, boost::intrusive::member_hook<Entry, Hook, &Entry::queued>,
                                           boost::intrusive::compare<BySince>>;
  // The fewest requests served first, then the one answered last.
  struct ByUse {
    bool operator()(const Entry& a, const Entry& b) const noexcept {
      return a.requests != b.requests ? a.requests < b.requests : a.since > b.since;
    }
  };
  using UseQueue = boost::intrusive::multiset<Entry, boost::intrusive::member_hook<Entry, Hook, &Entry::by_use>,
                                              boost::intrusive::compare<ByUse>>;
  struct Record {
    Hook by_unused;                    // in unused_, while `unused` holds any
    const Address* address = nullptr;  // the map's key
    std::vector<Entry*> entries;
    std::size_t refused = 0;  // of them, counted to be answered 503: not in the share
    Queue unused;             // its never-used ones, apart: a newcomer of the address passes them over
    std::size_t served() const noexcept { return entries.size() - refused; }
  };
  struct ByOldestUnused {
    bool operator()(const Record& a, const Record& b) const noexcept {
      return a.unused.begin()->since < b.unused.begin()->since;
    }
  };
  using UnusedByAddress =
      boost::intrusive::multiset<Record, boost::intrusive::member_hook<Record, Hook, &Record::by_unused>,
                                 boost::intrusive::compare<ByOldestUnused>>;

  // Under the lock: moves `entry` out of its state's queue into `state`,
  // since `since`.
  void move(Entry& entry, State state, clock::time_point since) noexcept;
  void leave(Entry& entry) noexcept;
  // Under the lock: counts `entry` out of its address and the total.
  void count_out(Entry& entry) noexcept;
  // Under the lock: counts `entry` in for `client`.
  void count_in(const Address& client, std::unique_ptr<Entry> entry, Slot& slot);
  // Under the lock: the connection to close at the server's bound for a
  // new one from `client` (see above), null when none may be now, `until`
  // lowered to when one may be.
  Entry* first_to_close(Record* client, clock::time_point now, clock::time_point& until) noexcept;
  // Under the lock: the oldest never-used connection of another address
  // than `client`.
  Entry* oldest_unused_besides(const Record* client) noexcept;
  // Under the lock: at the address's share, its idle or lingering connection
  // settled longest, of those in its share.
  static Entry* first_own_to_close(Record& record, clock::time_point now) noexcept;
  // Under the lock: how many claims are being answered, `until` lowered to
  // when the first of them is waited for no longer.
  std::size_t claims_answered(clock::time_point now, clock::time_point& until) const noexcept;
  // Under the lock: tells the caller of admit that waits for a change.
  void changed() noexcept;

  ConnectionLimits limits_;
  std::function<void()> on_change_;
  mutable std::mutex mutex_;
  bool watching_ = false;  // a caller of admit waits for a change
  std::atomic<bool> crowded_{false};
  std::size_t total_ = 0;
  ClosedToMakeRoom closed_;
  std::unordered_map<Address, Record, Admission::AddressHash> by_address_;
  Queue reading_, lingering_, idle_;
  UnusedByAddress unused_;  // the addresses holding never-used connections, by their oldest
  UseQueue idle_by_use_;    // the idle ones again, by use
  Queue claimed_;           // by when they were claimed
};

using ConnectionSlot = Connections::Slot;

}  // namespace tarn_agents::net::detail
