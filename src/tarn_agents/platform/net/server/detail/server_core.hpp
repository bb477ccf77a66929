#pragma once
// What the connections of one server share: its options and routes, the
// admission, its loops and threads, and the set of live connections.

#include "tarn_agents/platform/aio/worker_thread.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/accept_log.hpp"
#include "tarn_agents/platform/net/server/detail/admission.hpp"
#include "tarn_agents/platform/net/server/detail/connections.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarn_agents::net::detail {

class Session;

// The connections' operations end with their error code as a value, never
// thrown.
inline constexpr auto tuple_awaitable = boost::asio::as_tuple(aio::use_awaitable);

// The length of the "http://" or "https://" (in any case) that begins an
// absolute-form target or route; 0 for any other.
std::size_t absolute_scheme_length(std::string_view target) noexcept;
// The authority and the origin form ("/path?query") of an absolute-form
// target ("http://host:port/path?query"), which a client may send to any
// server (RFC 9112 3.2.2); nothing for any other form.
std::optional<std::pair<std::string, std::string>> split_absolute_form(std::string_view target);

struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

struct ServerCore {
  explicit ServerCore(ServerOptions o)
      : options(std::move(o)),
        admission({.requests = options.max_requests_in_flight,
                   .body_bytes = options.max_body_bytes_in_flight,
                   .requests_per_address = options.max_requests_per_address,
                   .body_bytes_per_address = options.max_body_bytes_per_address},
                  [this] { large_work_over(); }) {}

  // A connection was accepted and is handed to its loop (one hand-off).
  void hand_off();
  // Ends that hand-off: registers the session made of the connection,
  // unless the server is stopping or none could be made (null).
  bool add(const std::shared_ptr<Session>& session);
  // The accept loop has ended: its listener is closed.
  void accepting_ended();
  // Nothing of the server's connections is left (the caller holds `mutex`):
  // no session, no connection on its way to one, the listener closed.
  bool quiet() const noexcept { return sessions.empty() && handoffs == 0 && !accepting; }
  // Unregisters it; once a flood of connections has ended, their memory
  // goes back as a large request's does (see large_work_over).
  void remove(Session* session);
  // Runs `action` on the loop of every live session.
  void for_each_session(void (Session::*action)());
  // The last request of aio::LARGE_WORK_BYTES or more has ended: the
  // allocator's free memory goes back to the system, the tops of the loops'
  // own arenas included, unless large work starts again meanwhile.
  void large_work_over();
  // The handler of the first route that serves the request; null when none
  // does, with the methods of the routes that match its path in `allowed`
  // ("GET, HEAD, POST"; empty when no route's path matches).
  const Handler* find_handler(const ServerRequest& request, std::string& allowed) const;

  // Whether the calling thread is one of the server's loop threads, or a
  // worker one of them waits for (aio::waits_for_this_thread): a stop there
  // must not wait for the loops. The caller holds `mutex`.
  bool on_own_thread() const noexcept;
  // Asks for a stop: no new connections, each connection told to end after
  // its request, and the stopper thread started, which ends the stop
  // (end_stop). False when the server never started or a stop was asked
  // for already.
  static bool request_stop(const std::shared_ptr<ServerCore>& core, std::chrono::milliseconds grace);
  // Ends, on the calling thread (outside the server), a stop whose stopper
  // thread could not be made; false when there is none. Releases `lock`
  // (on `mutex`) when it ends one.
  bool end_unstarted_stop(std::unique_lock<std::mutex>& lock);

  ServerOptions options;
  Admission admission;
  // The connections held, bounded from start() (see ServerOptions,
  // "Connections"). Before the loops: a socket still handed to a loop that
  // is destroyed gives its place back here.
  Connections connections;
  std::vector<Route> routes;
  BusyAnswer busy_answer;  // empty: a short text
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  // The most sessions live at once since their memory was last asked back.
  std::size_t sessions_peak = 0;
  bool started = false;
  bool stopping = false;
  // The accept loop is still waiting for connections (its listener open).
  bool accepting = false;
  // Connections accepted and handed to their loop, not yet made sessions:
  // a stop waits for them too, else a loop stopped meanwhile keeps such a
  // socket open, unanswered, until the server is destroyed.
  std::size_t handoffs = 0;
  bool stopped = false;  // the loop threads have ended
  std::vector<std::thread> threads;
  // Their marks (aio::this_thread_mark), each entered under `mutex` by its
  // thread before it runs anything, and kept: a mark names its thread only,
  // where an id may name a later thread once this one has ended.
  std::vector<std::shared_ptr<const aio::ThreadMark>> thread_marks;
  // Ends a stop: waits for the connections, stops the loops and joins their
  // threads, outside every one of them. Taken under `mutex` by the one
  // thread that joins it (stop() outside the server) or lets it go on its
  // own (~Server on a loop thread; it then owns the core).
  std::thread stopper;
  // The timers of the new connections waiting for a place (see
  // accept_loop.hpp), on the listener's loop. Before the loops: a wait's
  // frame, destroyed with its loop, takes its timer out.
  std::vector<boost::asio::steady_timer*> place_waits;
  // The grace of a stop asked for outside the server whose stopper could
  // not be made (out of threads): the stop() that asked ends it itself.
  std::optional<std::chrono::milliseconds> unstarted_stop;
  // One loop per server thread; connections are handed to them in turn, so a
  // connection's work stays on one thread with no hand-offs between threads.
  // Declared last so that they are destroyed first: the coroutine frames they
  // still hold unregister their sessions from the members above.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  std::size_t next_loop = 0;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  // The accept loop's pause after a failed accept, cancelled with the
  // listener's close (on the listener's loop, as the pause).
  std::optional<boost::asio::steady_timer> accept_pause;
  // What the accept loop waits on while a new connection waits for its
  // place (see accept_loop.hpp): cancelled when the connections change (a
  // cancel posted to the listener's loop) and with the listener's close.
  std::optional<boost::asio::steady_timer> accept_wake;
  // Ends the waits of the accept loop and of the new connections waiting
  // for a place (on the listener's loop): the connections changed, or the
  // listener closed.
  void wake_accepting();
  // What the accept loop says in the log (on the listener's loop too),
  // closed with the listener.
  std::optional<AcceptLog> accept_log;
};

// The busy answer to a request refused for `reason`: the application's, or
// a short text; 503 with Retry-After whatever it says.
ServerResponse busy_answer_of(const ServerCore& core, std::string_view reason);

}  // namespace tarn_agents::net::detail
