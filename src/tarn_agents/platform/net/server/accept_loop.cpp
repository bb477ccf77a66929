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

// Finds the place of a new connection from `peer` (in `slot`): claims a
// connection to close and awaits its session's answer, or waits for a
// change, as the connections say, until it has one. False when the server
// stops meanwhile, or there is no memory to count it: it is then closed.
aio::awaitable<bool> find_place(ServerCore& core, const tcp::endpoint& peer, ConnectionSlot& slot) {
  using Kind = Connections::Step::Kind;
  const Admission::Address client = Admission::address_of(peer.address());
  bool waited = false;
  for (;;) {
    Connections::Step step;
    try {
      step = core.connections.admit(client, slot, Connections::clock::now());
    } catch (...) {
      co_return false;
    }
    core.accept_log->closed_to_make_room(core.connections.take_closed_to_make_room());
    if (step.kind == Kind::taken) co_return true;
    if (step.kind == Kind::refused) {
      core.accept_log->refused(peer.address());
      co_return true;
    }
    if (step.kind == Kind::claim) {
      // Answered on the session's own loop, which alone touches its socket.
      if (auto session = step.session.lock()) {
        const auto executor = session->executor();
        asio::post(executor, [session = std::move(session)] { session->answer_claim(); });
      }
    } else if (!std::exchange(waited, true)) {
      core.accept_log->waiting();
    }
    core.accept_wake->expires_at(step.until);
    co_await core.accept_wake->async_wait(asio::as_tuple(aio::use_awaitable));
    core.connections.stop_watching();
    if (!core.acceptor->is_open()) co_return false;  // stopping
  }
}

}  // namespace

aio::awaitable<void> accept_loop(ServerCore& core) {
  WatchEnd watch_end{core.connections};
  auto pause = FIRST_ACCEPT_PAUSE;
  for (;;) {
    auto& loop = *core.loops[core.next_loop++ % core.loops.size()];
    tcp::endpoint peer;
    auto [ec, socket] = co_await core.acceptor->async_accept(loop, peer, asio::as_tuple(aio::use_awaitable));
    if (ec) {
      if (ec == asio::error::operation_aborted || !core.acceptor->is_open()) {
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
    ConnectionSlot slot;
    if (!co_await find_place(core, peer, slot)) {
      if (!core.acceptor->is_open()) {
        core.accepting_ended();
        co_return;  // the socket closes here, as those still in the listener's queue
      }
      continue;  // out of memory: the socket closes here
    }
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
}

}  // namespace tarn_agents::net::detail
