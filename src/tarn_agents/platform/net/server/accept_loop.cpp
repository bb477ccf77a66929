#include "tarn_agents/platform/net/server/detail/accept_loop.hpp"

#include "tarn_agents/platform/net/server/detail/server_core.hpp"
#include "tarn_agents/platform/net/server/detail/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// After a failed accept (out of descriptors or memory, mostly) the accept
// loop pauses, from 10 ms, twice as long after each failure in a row, up to
// half a second (as nginx does): the listener stays ready while connections
// wait in its queue, and retrying at once would spin.
constexpr std::chrono::milliseconds FIRST_ACCEPT_PAUSE{10};
constexpr std::chrono::milliseconds LONGEST_ACCEPT_PAUSE{500};

// Ends the accept loop's watch for changes of the connections when the loop
// ends, or when its frame is destroyed with its loop (a stop that did not
// wait for it): no change is told to the loop after that.
struct WatchEnd {
  Connections& connections;
  ~WatchEnd() { connections.stop_watching(); }
};

// The timer a new connection waits on for its place, known to the core
// while it waits, so that a change or a stop ends the wait.
struct PlaceWait {
  ServerCore& core;
  asio::steady_timer timer{*core.loops.front()};
  explicit PlaceWait(ServerCore& core) : core(core) { core.place_waits.push_back(&timer); }
  ~PlaceWait() { std::erase(core.place_waits, &timer); }
  PlaceWait(const PlaceWait&) = delete;
  PlaceWait& operator=(const PlaceWait&) = delete;
};

// The new connection from `peer` is counted in `slot` as `step` says:
// true when it is taken or refused, false when its place is still to find,
// a claim's answer asked for.
bool placed(ServerCore& core, const tcp::endpoint& peer, const ConnectionSlot& slot, const Connections::Step& step) {
  using Kind = Connections::Step::Kind;
  core.accept_log->closed_to_make_room(core.connections.take_closed_to_make_room());
  if (step.kind == Kind::taken) return true;
  if (step.kind == Kind::refused) {
    if (!slot.refused_at_bound()) core.accept_log->refused(peer.address());  // else counted with those closed
    return true;
  }
  if (step.kind == Kind::claim) {
    // Answered on the session's own loop, which alone touches its socket.
    if (auto session = step.session.lock()) {
      const auto executor = session->executor();
      asio::post(executor, [session = std::move(session)] { session->answer_claim(); });
    }
  }
  return false;
}

// Makes the session of a counted connection on its own loop.
void start_session(ServerCore& core, asio::io_context& loop, tcp::socket socket, const tcp::endpoint& peer,
                   ConnectionSlot slot) {
  // The session is made on its own loop's thread, so that its blocks come
  // from that thread's arena beside its coroutine frames. Made here, every
  // session of a flood sat in this loop's arena between the reactor's
  // records of their sockets, which it keeps for good: their freed blocks
  // left no whole page free and none went back to the system.
  core.hand_off();
  asio::post(loop, [&core, socket = std::move(socket), peer, slot = std::move(slot)]() mutable {
    std::shared_ptr<Session> session;
    try {
      session = std::make_shared<Session>(core, std::move(socket), peer, std::move(slot));
    } catch (...) {
      // Out of memory: the connection closes with its socket.
    }
    if (!core.add(session)) return;  // stopping: the socket closes with the session
    // The completion handler keeps the session alive until its coroutine
    // has started.
    asio::co_spawn(session->executor(), session->run(), [session](const std::exception_ptr&) {});
  });
}

// A new connection that found no place at once (`step`) waits for one, a
// claim answered or a change told, then is handed to its loop; closed when
// the server stops meanwhile, or there is no memory to count it.
aio::awaitable<void> wait_for_place(ServerCore& core, std::size_t lane, tcp::socket socket, tcp::endpoint peer,
                                    Connections::Step step) {
  auto& loop = *core.loops[lane];
  const Admission::Address client = Admission::address_of(peer.address());
  ConnectionSlot slot;
  bool found = false;
  {
    PlaceWait wait(core);
    if (step.kind == Connections::Step::Kind::wait) core.accept_log->waiting();
    while (core.acceptor->is_open()) {  // else stopping
      wait.timer.expires_at(step.until);
      co_await wait.timer.async_wait(asio::as_tuple(aio::use_awaitable));
      if (!core.acceptor->is_open()) break;  // stopping
      try {
        step = core.connections.admit(client, slot, Connections::clock::now(), core.place_waits.size(), lane);
      } catch (...) {
        break;
      }
      if (placed(core, peer, slot, step)) {
        found = true;
        break;
      }
    }
  }
  if (core.place_waits.empty()) core.connections.stop_watching();
  if (core.accept_wake) core.accept_wake->cancel();  // the accept loop may take another
  if (found) start_session(core, loop, std::move(socket), peer, std::move(slot));
}

// Waits until no new connection waits for a place, or fewer than `most`.
aio::awaitable<void> waits_below(ServerCore& core, std::size_t most) {
  while (core.place_waits.size() >= most) {
    core.accept_wake->expires_at(asio::steady_timer::time_point::max());
    co_await core.accept_wake->async_wait(asio::as_tuple(aio::use_awaitable));
  }
}

}  // namespace

aio::awaitable<void> accept_loop(ServerCore& core) {
  WatchEnd watch_end{core.connections};
  auto pause = FIRST_ACCEPT_PAUSE;
  for (;;) {
    co_await waits_below(core, Connections::MOST_WAITING);
    const std::size_t lane = core.next_loop++ % core.loops.size();
    auto& loop = *core.loops[lane];
    tcp::endpoint peer;
    auto [ec, socket] = co_await core.acceptor->async_accept(loop, peer, asio::as_tuple(aio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !core.acceptor->is_open()) {
        co_await waits_below(core, 1);  // each ends at once, its connection closed
        core.accepting_ended();
        co_return;
      }
      // Out of descriptors, or a connection that failed before it was
      // taken: said at most once a second, and retried after a pause
      // rather than at once, which would spin. A stop ends the pause.
      core.accept_log->failed(ec);
      core.accept_pause->expires_after(pause);
      co_await core.accept_pause->async_wait(asio::as_tuple(aio::use_awaitable));
      pause = std::min(2 * pause, LONGEST_ACCEPT_PAUSE);
      continue;
    }
    pause = FIRST_ACCEPT_PAUSE;
    // Counted before anything else is done with it.
    const auto now = Connections::clock::now();
    ConnectionSlot slot;
    Connections::Step step;
    try {
      step = core.connections.admit(Admission::address_of(peer.address()), slot, now, core.place_waits.size() + 1,
                                    lane);
    } catch (...) {
      continue;  // out of memory: the socket closes here
    }
    if (placed(core, peer, slot, step)) {
      start_session(core, loop, std::move(socket), peer, std::move(slot));
      continue;
    }
    asio::co_spawn(core.acceptor->get_executor(),
                   wait_for_place(core, lane, std::move(socket), peer, std::move(step)), asio::detached);
  }
}

}  // namespace tarn_agents::net::detail
