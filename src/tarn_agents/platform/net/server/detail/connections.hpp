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
// hide one). Every connection not busy with a request waits in a queue of
// its kind, by time:
// 1. a request read slowly (READING): its head still arriving HEAD_WITHIN
//    after its first byte, or its body behind SLOW_BODY_RATE over the last
//    SLOW_BODY_WINDOW; slow longest first, answered 408 and closed at once;
// 2. one lingering after its answer, once it has lingered SETTLED (its
//    client may still be reading the answer), longest first;
// 3. one waiting for a request, idle between two or never used alike, the
//    one whose last activity (its accept, or its last answer) is oldest,
//    once that is the learned patience ago for a never-used one (its
//    client may be about to write its first request late; see PROMPT),
//    PROMPT for an idle one (a request racing its close is sent again),
//    the younger one when only it may be closed now. Ranked by recent
//    activity only, as each nginx worker's queue of reusable connections:
//    no count a client can pile up puts it ahead, and a newcomer never
//    waits for a young connection while an older one may be closed.
//    Passed over: a never-used one of the newcomer's own address held less
//    than BURST (a loaded client connects a burst first and writes its
//    requests late, by a second or more, and closing its older connection
//    for its newer one serves no one), and with them every idle one
//    younger than they are (oldest first holds). When only those are
//    left the newcomer waits for them to be used or held BURST; once
//    MOST_WAITING wait while clients are being shed (a flood is, a burst
//    alone is not), only as long as any never-used one is left (the
//    patience), then it is answered 503 (Retry-After), so that a flood
//    from one address never holds every wait.
// While new connections wait for a place with none to close, not even
// later (every connection busy: crowded),
// every answer says `Connection: close`, so that no client reuses a
// connection and its place frees as soon as its answer is out, as an
// overload manager that disables keep-alive does.
//
// A request's bookkeeping stays on its own loop's thread: each loop (Lane)
// keeps its connections' queues, intrusive lists in time order (a
// connection that changes state goes to the back of its list, so each list
// stays sorted by last activity), under a lock of its own that only the
// accept loop also takes, at the bound, to look at each lane's oldest. The
// total is an atomic; the per-address counts exist only when a share is set.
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

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

class Session;

class Connections {
 public:
  using Address = Admission::Address;
  using clock = std::chrono::steady_clock;
  // How long a connection is left after its last activity before it may be
  // closed to make room: a lingering one's client may be reading its
  // answer; an idle or never-used one's (at most: see PROMPT) client may be
  // about to send on it
  // (a keep-alive pool's next request, a first request written late by a
  // loaded client or after its TLS or authentication work).
  static constexpr std::chrono::milliseconds SETTLED{250};
  // How long a never-used connection is left, at most LONGEST_PATIENCE and
  // at least PROMPT (an idle one's wait), is learned (patience): the recent longest wait of a
  // never-used connection for its first byte, among those whose client
  // wrote, a quarter more, halving every PATIENCE_HALF_LIFE without a
  // longer one. Clients that write late raise it to their delay (a loaded
  // client, a pool that pre-connects); a flood's never-used connections
  // never write and leave it at the prompt clients' own delay, so that a
  // newcomer beside them waits no longer than that. A server starts as
  // though a first byte had come SETTLED late, knowing nothing of its
  // clients yet; below the bound nothing is
  // closed and every first byte is seen, so late writers raise it before
  // the bound is reached. It is PROMPT while more never-used connections
  // wait than clients wrote on lately (halving likewise): beside a flood
  // that never writes, a few clients writing late on purpose held every
  // newcomer for their delay.
  static constexpr std::chrono::milliseconds PROMPT{5};
  static constexpr std::chrono::seconds PATIENCE_HALF_LIFE{1};
  // Twice SETTLED: clients that write 240-260 ms after connecting, later
  // still on a loaded event loop, had a written request closed unread on
  // 2-4% of their connections with the patience at most SETTLED (their
  // quarter more cut off), 1-2% now.
  static constexpr std::chrono::milliseconds LONGEST_PATIENCE{500};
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
  struct Lane;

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
  // own loop (under its lane's lock), but for the claim, which the accept
  // loop makes.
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
    // Moves a busy connection into `state`, told as a change.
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

  Connections();
  ~Connections();
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  // Sets the bounds and the number of lanes (one for each loop a
  // connection may be served on), before the first connection, and what is
  // called when a new connection may find its place after a step that did
  // not give one (a place given back, a connection turned closable, a claim
  // answered): once, on whatever thread made the change (under its lane's
  // lock); it must only post.
  void configure(ConnectionLimits limits, std::function<void()> on_change, std::size_t lanes = 1);
  ConnectionLimits limits() const noexcept { return limits_; }

  // The next step of the admission of a new connection from `client`, to
  // be served on loop `lane`. A step that is neither taken nor refused has
  // the change awaited told (see configure), until stop_watching or the
  // next admit. `newcomers` new connections wait (this one among them):
  // each has at most one claim being answered. Only the accept loop calls
  // it (one caller at a time).
  Step admit(const Address& client, Slot& slot, clock::time_point now, std::size_t newcomers = 1,
             std::size_t lane = 0);
  // No caller waits for a change any more.
  void stop_watching() noexcept;
  // The connections closed to make room (and answered 503 for their wait)
  // since the last call.
  ClosedToMakeRoom take_closed_to_make_room() noexcept;
  // New connections wait for a place with none to close: answers close
  // their connections.
  bool crowded() const noexcept { return crowded_.load(std::memory_order_relaxed); }

  std::size_t total() const noexcept { return total_.load(std::memory_order_relaxed); }
  // The connections of `client`, counted only while a share is set.
  std::size_t of(const Address& client) const;

 private:
  // A connection's state; each but BUSY waits in its lane's queue of its
  // kind.
  enum State : std::uint8_t { BUSY, READING, LINGERING, IDLE, UNUSED, CLAIMED };

  struct Record;
  using ListHook = boost::intrusive::list_member_hook<>;
  using SetHook = boost::intrusive::set_member_hook<>;
  struct Entry {
    ListHook queued;     // in its lane's list of its state (but READING)
    SetHook slow_order;  // READING: in its lane's reading set
    Lane* lane = nullptr;
    Address address{};
    Record* record = nullptr;  // while a share is set: its address's
    std::size_t index = 0;     // in record->entries
    // Written under the lane's lock; read without it by the connection's
    // own thread, which alone moves it out of BUSY.
    std::atomic<State> state{BUSY};
    // Since when it has been in its state (for READING: from when it is slow).
    clock::time_point since{};
    std::weak_ptr<Session> session;
    bool counted = false;  // among the total, until counted out
    bool refused = false;
    bool refused_at_bound = false;
    bool claimed_at_share = false;
    // When it began to wait for its first request (never used), else zero.
    clock::time_point unused_since{};
  };
  // Sized in constant time: patience() counts the never-used ones waiting.
  using List = boost::intrusive::list<Entry, boost::intrusive::member_hook<Entry, ListHook, &Entry::queued>,
                                      boost::intrusive::constant_time_size<true>>;
  struct BySince {
    bool operator()(const Entry& a, const Entry& b) const noexcept { return a.since < b.since; }
  };
  // A slow request's `since` is when it turns slow, which a later one may
  // reach first: the only queue kept in order by a set. A request whose
  // head comes in its first read never enters it.
  using SlowOrder = boost::intrusive::multiset<Entry, boost::intrusive::member_hook<Entry, SetHook, &Entry::slow_order>,
                                               boost::intrusive::compare<BySince>>;
  // A count of recent events, halved every PATIENCE_HALF_LIFE.
  struct RecentCount {
    double count = 0;
    clock::time_point at{};
    double by(clock::time_point now) const noexcept;
    void add(clock::time_point now) noexcept;
  };
  // One loop's connections not busy, in time order.
  struct Lane {
    mutable std::mutex mutex;
    SlowOrder reading;
    // IDLE and UNUSED apart, so that a newcomer's own never-used ones are
    // passed over without a search; the oldest of both goes first.
    List lingering, idle, unused, claimed;
    // The longest wait for a first byte seen lately, at `waited_at`.
    clock::duration waited{SETTLED};
    clock::time_point waited_at = clock::now();
    // The first never-used one not of `client`, as last looked for: kept
    // until `unused` changes, so that the newcomers of a flood from one
    // address, waiting, each looking again at every change, look past its
    // connections once a change rather than each (the look held every
    // lane's lock, and took a third of the server's time beside a flood
    // of 1,000 from one address at 704 places).
    Entry* first_not_of(const Address& client) noexcept;
    bool looked = false;
    Address looked_past{};
    Entry* looked_at = nullptr;
    // The recent longest wait as it stands at `now`, halved every
    // PATIENCE_HALF_LIFE since it was seen.
    clock::duration recent_wait(clock::time_point now) const noexcept;
    // A never-used connection's first byte came after `wait`.
    void first_byte_after(clock::duration wait, clock::time_point now) noexcept;
    // Never-used connections whose client wrote lately.
    RecentCount written;
    // When a client was last shed: a connection waiting for a request or
    // lingering after its answer
    // closed to make room, a never-used one ended with nothing written
    // (closed by its client, timed out), a newcomer answered 503 for its own
    // address's never-used ones (see admit). A burst alone sheds no one.
    clock::time_point shed_at{};
  };
  // While a share is set: an address's connections.
  struct Record {
    std::vector<Entry*> entries;
    std::size_t refused = 0;  // of them, counted to be answered 503: not in the share
    std::size_t served() const noexcept { return entries.size() - refused; }
  };
  // Every lane's lock, in order (the accept loop at the bound).
  class AllLanes;

  // Under its lane's lock: moves `entry` out of its state's queue into
  // `state`, since `since`.
  static void move(Entry& entry, State state, clock::time_point since) noexcept;
  static void leave(Entry& entry) noexcept;
  // Under its lane's lock: `entry` is the first of its lane's queue of its
  // state (the one a waiting newcomer looks at).
  static bool first_of_its_kind(const Entry& entry) noexcept;
  // Under its lane's lock: counts `entry` out of its address and the total.
  void count_out(Entry& entry) noexcept;
  // Counts `entry` in for `client` (the accept loop).
  void count_in(const Address& client, std::unique_ptr<Entry> entry, Slot& slot);
  // Under every lane's lock: the connection to close at the server's bound
  // for a new one from `client` (see above), null when none may be now,
  // `until` lowered to when one may be; `own_held` told when the
  // newcomer's own never-used ones were passed over, the oldest of them.
  Entry* first_to_close(const Address& client, clock::time_point now, clock::time_point& until,
                        const Entry*& own_held) noexcept;
  // Under every lane's lock: at the address's share, its idle or lingering
  // connection settled longest, of those in its share.
  static Entry* first_own_to_close(Record& record, clock::time_point now) noexcept;
  // Under every lane's lock: how long a never-used connection is left
  // before it may be closed at the bound (see PROMPT), and that learned
  // from first bytes alone, however many wait.
  clock::duration patience(clock::time_point now) const noexcept;
  clock::duration learned_patience(clock::time_point now) const noexcept;
  // Under every lane's lock: a client was shed within the last
  // PATIENCE_HALF_LIFE (see Lane::shed_at).
  bool shed_lately(clock::time_point now) const noexcept;
  // Under every lane's lock: how many claims are being answered, `until`
  // lowered to when the first of them is waited for no longer.
  std::size_t claims_answered(clock::time_point now, clock::time_point& until) const noexcept;
  // Tells the caller of admit that waits for a change.
  void changed() noexcept;

  ConnectionLimits limits_;
  std::function<void()> on_change_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<bool> watching_{false};  // a caller of admit waits for a change
  std::atomic<bool> crowded_{false};
  std::atomic<std::size_t> total_{0};
  std::mutex closed_mutex_;
  ClosedToMakeRoom closed_;
  // While a share is set (taken after a lane's lock, never before).
  mutable std::mutex shares_mutex_;
  std::unordered_map<Address, Record, Admission::AddressHash> by_address_;
};

using ConnectionSlot = Connections::Slot;

}  // namespace tarn_agents::net::detail
