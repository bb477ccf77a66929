#pragma once
// The connections a server holds, in all and for each client address, and
// where a new one finds its place (see ServerOptions, "Connections"). Every
// accepted socket counts from its accept until it is closed, whatever it is
// doing: waiting for a request, reading one, being answered, streaming,
// lingering. A connection is counted by a ConnectionSlot, which travels with
// its socket (into the session made of it) and gives its place back when the
// socket is closed.
//
// At the server's bound a connection is closed to make room, in this
// order, so that honest clients lose the least:
// - one that reads its request slowly (READING): its head still arriving
//   HEAD_WITHIN after its first byte, or its body arriving slower than
//   SLOW_BODY_RATE over the last SLOW_BODY_WINDOW; answered 408 and closed
//   at once. Of the address that holds the most connections reading.
// - one lingering after its answer for SETTLED (its answer is out; what its
//   client sends is dropped);
// - one idle between two requests, at once: a client that sends on a kept
//   connection as it closes sends again on a new one (RFC 9112 9.3.1), as
//   nginx's pools expect, while a pool that reuses its connections faster
//   than any settling time would leave nothing to close;
// - only then one that never had a request (IDLE_FIRST), after SETTLED (after
//   SETTLED_WHILE_SENDING while its address is busy bringing the requests of
//   its new connections: see Record::sending): its client opened it to send
//   one, unless it floods.
// Of the lingering and idle ones, the one that has waited longest, of
// whichever address among the MAX_ADDRESSES_SEARCHED heaviest, as nginx
// reuses its connections: a busy keep-alive pool keeps its connections
// while another client's wait longer. Of those that never had a request,
// the longest waiting of the address that holds the most (of the next
// heaviest when that one has none), so that a flood's go first. At an address's
// share, the address's own idle or lingering one, once it has waited
// SETTLED, in the same order. Its session answers the claim on its own loop,
// the only thread that touches its socket: it closes the connection when
// nothing has arrived (its place is given back then), or keeps it, busy,
// when a request has begun to arrive (Slot::wake) or the slow request has
// arrived whole or caught up (Slot::reading, Slot::read_on), and the next is
// claimed. With none to close, a new connection at the server's bound waits
// (the caller stops accepting); one from an address at its share is counted
// to be answered 503.

#include "tarn_agents/platform/net/server/detail/admission.hpp"
#include "tarn_agents/platform/net/server/detail/connection_limits.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

class Session;

class Connections {
 public:
  using Address = Admission::Address;
  using clock = std::chrono::steady_clock;
  // How far down the addresses, heaviest first, a connection to close is
  // looked for at the server's bound.
  static constexpr std::size_t MAX_ADDRESSES_SEARCHED = 64;
  // How many connections to close an address keeps in hand from one look
  // at its connections (see Record::candidates).
  static constexpr std::size_t CANDIDATES = 256;
  // How long a connection must have lingered (or, at an address's share,
  // been idle) before it may be closed to make room: its client may be
  // reading its answer, or about to send on it.
  static constexpr std::chrono::milliseconds SETTLED{250};
  // As long, for a connection that never had a request, while its address
  // is busy bringing the requests of its new connections: a client busy
  // with many connections (a burst of streams from one event loop) may
  // write its request a second or more after its connection is accepted.
  // Busy: at the rate its new connections' first requests came lately, its
  // connections still waiting for theirs would all be reached within
  // REACHED_WITHIN; a flood with a few real requests is not.
  static constexpr std::chrono::seconds SETTLED_WHILE_SENDING{5};
  static constexpr std::chrono::seconds REACHED_WITHIN{5};
  // What a request being read must do to keep its place at the bound: its
  // head arrive whole within HEAD_WITHIN of its first byte (an honest head
  // comes in one or two packets), its body at SLOW_BODY_RATE bytes a second
  // or more, over the last SLOW_BODY_WINDOW (the first bytes within
  // SLOW_BODY_WINDOW of the head).
  static constexpr std::chrono::seconds HEAD_WITHIN{1};
  static constexpr std::size_t SLOW_BODY_RATE = 16 * 1024;
  static constexpr std::chrono::seconds SLOW_BODY_WINDOW{3};
  // How long a claim's answer is waited for before the next connection is
  // claimed (its session's loop is busy).
  static constexpr std::chrono::milliseconds CLAIM_ANSWER_WAIT{500};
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
    // It lingers after its answer: it may be claimed once it has lingered
    // SETTLED.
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
    // It was counted to be answered 503: its address held its share.
    bool refused() const noexcept;

   private:
    friend class Connections;
    void set_closable(std::uint64_t state) noexcept;

    Connections* owner_ = nullptr;
    std::unique_ptr<Entry> entry_;
  };

  // One step of a new connection's admission.
  struct Step {
    enum class Kind {
      taken,    // counted (the slot given)
      refused,  // counted, to be answered 503: its address holds its share
      claim,    // `session` is to answer a claim; then admit again
      wait,     // none to close: admit again after a change, or at `until`
    };
    Kind kind = Kind::taken;
    std::weak_ptr<Session> session;
    clock::time_point until = clock::time_point::max();
  };

  // Why a claimed connection was closed.
  struct ClosedToMakeRoom {
    std::size_t at_bound = 0;  // for a connection at the server's bound
    std::size_t at_share = 0;  // for a connection from its own address, at its share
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
  Step admit(const Address& client, Slot& slot, clock::time_point now);
  // The caller no longer waits for a change.
  void stop_watching() noexcept;
  // The connections closed to make room since the last call.
  ClosedToMakeRoom take_closed_to_make_room() noexcept;

  std::size_t total() const;
  std::size_t of(const Address& client) const;
  // How many of them are idle or lingering, as the hint the search for one
  // to close skips an address by counts them.
  std::size_t closable_of(const Address& client) const;

 private:
  // A connection's state and since when it has been in it (steady clock,
  // microseconds; for READING, from when it is slow), in one word, so that a
  // claim takes the very wait it saw. The closable states in the order they
  // are claimed in.
  static constexpr std::uint64_t BUSY = 0;
  static constexpr std::uint64_t READING = 1;     // its request being read
  static constexpr std::uint64_t LINGERING = 2;
  static constexpr std::uint64_t IDLE = 3;        // between two requests
  static constexpr std::uint64_t IDLE_FIRST = 4;  // waiting for its first request
  static constexpr std::uint64_t CLAIMED = 5;
  static constexpr std::uint64_t STATE_BITS = 3;
  static std::uint64_t state_of(std::uint64_t word) noexcept { return word & ((1u << STATE_BITS) - 1); }
  static std::uint64_t since_of(std::uint64_t word) noexcept { return word >> STATE_BITS; }
  static std::uint64_t word_of(std::uint64_t state, std::uint64_t since) noexcept {
    return since << STATE_BITS | state;
  }
  static std::uint64_t microseconds(clock::time_point at) noexcept;
  static bool closable(std::uint64_t word) noexcept {
    return state_of(word) != BUSY && state_of(word) != CLAIMED;
  }
  // Which of two closable connections to close first.
  static bool sooner(std::uint64_t word, std::uint64_t other) noexcept {
    return std::pair(state_of(word), since_of(word)) < std::pair(state_of(other), since_of(other));
  }
  static constexpr auto SETTLED_US = static_cast<std::uint64_t>(std::chrono::microseconds(SETTLED).count());
  static constexpr std::uint64_t SECOND_US = 1'000'000;
  static constexpr std::uint64_t COUNT_BITS = 24;
  static clock::time_point time_of(std::uint64_t microseconds) noexcept;
  // The connections of an address are looked at no more often than this.
  static constexpr std::uint64_t LOOK_AGAIN_US = 20'000;

  struct Record;
  struct Entry {
    Record* record = nullptr;  // null once counted out
    std::size_t index = 0;     // in record->entries
    std::atomic<std::uint64_t> word{BUSY};
    std::weak_ptr<Session> session;
    bool refused = false;
    bool claimed_at_share = false;  // under the lock
  };
  // A connection to close, as it was when it was looked at: claimed only
  // while its word is still the same (the same wait).
  struct Candidate {
    Entry* entry = nullptr;
    std::uint64_t word = 0;
  };
  struct Record {
    const Address* address = nullptr;  // the map's key
    std::vector<Entry*> entries;
    std::size_t refused = 0;  // of them, counted to be answered 503: not in the share
    // How many of them are closable (idle, lingering or reading), and of
    // them reading (hints: changed outside the lock, by their loops).
    std::atomic<std::size_t> closable{0};
    std::atomic<std::size_t> reading{0};
    // The first CANDIDATES to close, settled when last looked at (at
    // `looked_at`), the first last: claimed in turn without looking at
    // every connection of the address again (tens of thousands behind a
    // proxy), looked at again once they are used up (20 ms after the last
    // look at the soonest), or after SETTLED.
    std::vector<Candidate> candidates;
    std::uint64_t looked_at = 0;
    // How many of its connections had their first request begin, in the
    // last second that had one and the second before it (a count in the
    // low bits, the second in the high ones; changed outside the lock, by
    // their loops).
    std::atomic<std::uint64_t> first_requests{0};
    std::atomic<std::uint64_t> first_requests_before{0};
    // A connection's first request began at `now`.
    void first_request(std::uint64_t now) noexcept;
    // Busy bringing the requests of its new connections, as last seen
    // (see SETTLED_WHILE_SENDING).
    bool sending = false;
    std::size_t served() const noexcept { return entries.size() - refused; }
    // Sees whether the address is busy sending, `waiting_first` of its
    // connections waiting for their first request.
    void see_sending(std::size_t waiting_first, std::uint64_t now) noexcept;
    // When a closable connection of it (`word`) may be closed at the
    // server's bound.
    std::uint64_t closable_from(std::uint64_t word) const noexcept;
    // The same at the address's share (reading ones are not closed there).
    std::uint64_t closable_at_share_from(std::uint64_t word) const noexcept;
  };
  // The addresses by how many connections they hold, heaviest first.
  using Ranking = std::set<std::pair<std::size_t, Record*>, std::greater<>>;

  // Under the lock: counts `entry` out of its address and the total.
  void count_out(Entry& entry) noexcept;
  // Under the lock: re-ranks `record` after its count changed from `before`
  // (neither of them 0).
  void rerank(Record& record, std::size_t before) noexcept;
  // Under the lock: claims the connection of `record` to close first (see
  // above) of those that may be closed now (Record::closable_from), in a
  // state up to `last`; null when none, with `until` lowered to when the
  // next may be.
  Entry* claim(Record& record, std::uint64_t last, std::uint64_t now, clock::time_point& until);
  // Under the lock: the same, of the addresses searched, the one that has
  // waited longest (lingering ones first).
  Entry* claim_longest_waiting(std::uint64_t last, std::uint64_t now, clock::time_point& until);
  // Under the lock: the candidate of `record` that claim would try next,
  // its candidates looked for again when they have run out; null when none.
  const Candidate* first_candidate(Record& record, std::uint64_t last, std::uint64_t now, clock::time_point& until);
  // Under the lock: the same at the address's share, of the connections in
  // its share (not those counted to be refused), idle or lingering.
  Entry* claim_own(Record& record, std::uint64_t now);
  // Under the lock: claims `entry` if it still is as `word` says (a reading
  // one also when it read on and is still slow at `now`).
  static bool try_claim(Record& record, Entry& entry, std::uint64_t word, std::uint64_t now) noexcept;
  // Under the lock: looks at every connection of `record` for its candidates.
  void look_for_candidates(Record& record, std::uint64_t now, clock::time_point& until);
  // Under the lock: the same, unless it was done LOOK_AGAIN_US ago or less
  // (false; `until` then lowered to when it may be done).
  bool look_again(Record& record, std::uint64_t now, clock::time_point& until);
  // Under the lock: counts `entry` in for `client`.
  void count_in(const Address& client, std::unique_ptr<Entry> entry, Slot& slot);
  // Under the lock: claims a reading connection that is slow, of the
  // address among the MAX_ADDRESSES_SEARCHED heaviest that reads the most.
  Entry* claim_slow(std::uint64_t now, clock::time_point& until);
  // Under the lock: tells the caller of admit that waits for a change.
  void changed() noexcept;
  // Outside the lock, from a connection's loop: the same, when a caller waits.
  void changed_unlocked() noexcept;

  ConnectionLimits limits_;
  std::function<void()> on_change_;
  mutable std::mutex mutex_;
  // The caller of admit waits for a change (read outside the lock first).
  std::atomic<bool> watching_{false};
  std::size_t total_ = 0;
  ClosedToMakeRoom closed_;
  std::unordered_map<Address, Record, Admission::AddressHash> by_address_;
  Ranking ranking_;
  // The connection claimed last, until its session answers (it closes, or
  // is kept) or CLAIM_ANSWER_WAIT passes (by `claim_answer_by_`): meanwhile
  // no other is claimed, so that a change that gives no place back (another
  // connection turning idle) does not close a second one for the same new
  // connection.
  Entry* claim_in_flight_ = nullptr;
  clock::time_point claim_answer_by_;
  std::vector<Candidate> looked_at_;  // look_for_candidates' room, kept
  std::vector<std::pair<std::size_t, Record*>> searched_;  // claim_slow's room, kept
};

using ConnectionSlot = Connections::Slot;

}  // namespace tarn_agents::net::detail
