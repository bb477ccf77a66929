#pragma once
// The connections a server holds, in all and for each client address, and
// whether one more may be taken (see ServerOptions, "Connections"). Every
// accepted socket counts from its accept until it is closed, whatever it is
// doing: waiting for a request, reading one, being answered, streaming,
// lingering. A connection is counted by a ConnectionSlot, which travels with
// its socket (into the session made of it) and gives its place back when the
// socket is closed.
//
// At the server's bound a new connection takes the place of one that costs
// nothing to close: one waiting for a request (idle) or lingering after its
// answer, of the address that holds the most connections (of the next
// heaviest when that one has none, among the MAX_ADDRESSES_SEARCHED
// heaviest). The connection closed is counted out at once; its session
// closes its socket on its loop's next turn (Session::evict). A new
// connection from an address at its share, or one at the server's bound with
// none to close, is refused.

#include "tarn_agents/platform/net/server/detail/admission.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

class Session;

struct ConnectionLimits {
  std::size_t total = 0;  // 0: no bound, as for the other
  std::size_t per_address = 0;
};

// The bounds a server takes when its options leave them unset, from the
// process's descriptor limit (RLIMIT_NOFILE's soft limit): see ServerOptions.
ConnectionLimits connection_limits_for(std::size_t descriptor_limit) noexcept;
// The soft RLIMIT_NOFILE of the process now (a large number when it has none).
std::size_t descriptor_limit() noexcept;

class Connections {
 public:
  using Address = Admission::Address;
  // How far down the addresses, heaviest first, a connection to close is
  // looked for at the server's bound.
  static constexpr std::size_t MAX_ADDRESSES_SEARCHED = 64;

 private:
  struct Entry;

 public:
  // One accepted connection's place, given back when its socket is closed
  // (release) or the slot destroyed. The session's state marks whether the
  // connection may be closed to make room; only the connection's own loop
  // changes it, besides the eviction.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), entry_(std::move(other.entry_)) {}
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { release(); }
    explicit operator bool() const noexcept { return entry_ != nullptr; }

    // The socket is closed: the place is given back.
    void release() noexcept;
    // The session made of the connection, closed through it when evicted.
    void attach(const std::shared_ptr<Session>& session);
    // The connection waits for a request: it may be closed to make room.
    void idle() noexcept { set_closable(IDLE); }
    // It lingers after its answer: it may be closed to make room.
    void lingering() noexcept { set_closable(LINGERING); }
    // A request has begun to arrive: the connection is no longer closed to
    // make room. False when it was closed (evicted, or released) meanwhile:
    // the session then closes it without reading the request.
    bool busy() noexcept;
    // It was chosen to be closed to make room.
    bool evicted() const noexcept;

   private:
    friend class Connections;
    void set_closable(std::uint8_t state) noexcept;

    Connections* owner_ = nullptr;
    std::unique_ptr<Entry> entry_;
  };

  // What became of a new connection.
  enum class Verdict {
    taken,         // counted (a slot given)
    room_made,     // counted in the place of an idle or lingering connection closed for it
    address_full,  // refused: its address holds its share
    server_full,   // refused: the server holds its bound, none could be closed
  };

  // Sets the bounds; before the first connection.
  void configure(ConnectionLimits limits) noexcept { limits_ = limits; }
  ConnectionLimits limits() const noexcept { return limits_; }

  // Counts a new connection from `client`. At the server's bound, a
  // connection is chosen to make room (room_made): its session, to be
  // closed, goes to `evict` (expired when the session is already going; its
  // place is given back all the same). `slot` is set when the connection is
  // counted.
  Verdict admit(const Address& client, Slot& slot, std::weak_ptr<Session>& evict);

  std::size_t total() const;
  std::size_t of(const Address& client) const;

 private:
  static constexpr std::uint8_t BUSY = 0;
  static constexpr std::uint8_t IDLE = 1;
  static constexpr std::uint8_t LINGERING = 2;
  static constexpr std::uint8_t EVICTED = 3;

  struct Record;
  struct Entry {
    Record* record = nullptr;  // null once counted out
    std::size_t index = 0;     // in record->entries
    std::atomic<std::uint8_t> state{BUSY};
    std::weak_ptr<Session> session;
  };
  struct Record {
    const Address* address = nullptr;  // the map's key
    std::vector<Entry*> entries;
    // How many of them are idle or lingering (a hint: changed outside the
    // lock, by their loops).
    std::atomic<std::size_t> closable{0};
    std::size_t cursor = 0;  // where the next search for one to close begins
  };
  // The addresses by how many connections they hold, heaviest first.
  using Ranking = std::set<std::pair<std::size_t, Record*>, std::greater<>>;

  // Under the lock: counts `entry` out of its address and the total.
  void count_out(Entry& entry) noexcept;
  // Under the lock: re-ranks `record` after its count changed from `before`
  // (neither of them 0).
  void rerank(Record& record, std::size_t before) noexcept;
  // Under the lock: an idle or lingering connection of the heaviest address
  // that has one, marked evicted and counted out; null when none.
  Entry* choose_to_close();

  ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<Address, Record, Admission::AddressHash> by_address_;
  Ranking ranking_;
};

using ConnectionSlot = Connections::Slot;

}  // namespace tarn_agents::net::detail
