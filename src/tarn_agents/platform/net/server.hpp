#pragma once
// HTTP/1.1 server on Beast.
//
//   net::Server server({.port = 0, .threads = 4});
//   server.route("GET", "/health", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
//     co_return net::ServerResponse::text("ok");
//   });
//   server.route("POST", "/stream", stream_handler);   // see Exchange::start_sse
//   int port = server.start();
//   ...
//   server.stop();
//
// Routes are tried in the order they were added; the first whose method and
// path match handles the request. A GET route also answers HEAD (its body
// left out). A request target in absolute form ("http://host/path", RFC 9112
// 3.2.2) is served by its path, with the target's authority as Host; a route
// written in absolute form matches such a target first (a server that is
// also a proxy). A path that matches with another method gets 405, no path
// 404, a handler that throws 500. A stream to an HTTP/1.0 client is sent
// without chunked coding and ends with the connection. Each server thread runs a
// loop of its own and connections are handed to the loops in turn, so one
// connection's work never runs in parallel with itself and stays on one
// thread; the threads are marked as library loops (aio::in_library_loop() is
// true there). A handler must not block its thread: blocking work goes
// through aio::offload.
//
// Malformed requests are answered and the connection closed: unparsable 400
// (among them a body whose length cannot be known: a Transfer-Encoding whose
// last coding is not chunked, or both Transfer-Encoding and Content-Length,
// RFC 9112 6.3; an HTTP/1.1 request without Host, even when its
// absolute-form target names an authority, which replaces Host's value, not
// its presence; two Host fields, or one that is not a host and an optional
// port by their grammar, RFC 9112 3.2 and RFC 3986 3.2.2-3.2.3: a list of
// hosts, whitespace, user info, brackets around anything but an IPv6 or
// IPvFuture literal, a "%" without two hexadecimal digits, a port that is not
// digits; an absolute-form target's authority checked alike), another HTTP
// version 505, header block over the limit 431, body over the limit 413
// (a chunked body's data and framing together over the limit and 64 KiB
// more for its framing too), head not complete within the read time-out or
// body too slow 408; a request that would overload the server gets the busy
// answer (503 with Retry-After), with the rest of its body unread. Each of
// these answers says why in its body. A request is refused at the first
// byte that makes its lines wrong (a bare LF, a control byte in a chunk
// line, a folded field: 400, however the bytes were cut). A chunk's size
// line, its extensions included, may take 16 KiB and a chunked body's
// trailer block the header limit; beyond that, 400. So chunks with
// extensions of a bounded size (a signature on each) are read however many
// there are, as long as the body fits the limit. Trailer fields are kept
// apart from the header fields (ServerRequest::trailers). Empty lines
// before a request line are skipped (up to 16). An HTTP/1.0 request with
// Transfer-Encoding is answered and its connection closed (RFC 9112 6.1);
// "100 Continue" is sent to HTTP/1.1 clients only. An idle keep-alive
// connection is closed after the idle time-out.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/sse.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::net {

namespace detail {
class Session;
struct ServerCore;
}

struct ServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port, reported by start() and port()
  int threads = 1;
  std::size_t body_limit = 10 * 1024 * 1024;
  std::size_t header_limit = 16 * 1024;
  // A keep-alive connection with no new request for this long is closed
  // (quietly, as clients expect); keep-alive answers say so
  // ("Keep-Alive: timeout=5", in whole seconds).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(5);
  // A request's head must arrive whole within this time after its first
  // byte, and a new connection's first request begin within it (else 408). Its body is then bounded by the limits below; by this time too
  // (the whole request, from its first byte) only when no minimum rate
  // applies to it (body_grace or min_body_rate 0).
  std::chrono::milliseconds read_timeout = std::chrono::seconds(30);
  // A request body must begin within `body_grace` of its head (of the
  // "100 Continue" sent for it), never pause for longer than
  // `max_body_pause` (60 s between two reads, as common servers allow), and,
  // once `body_grace` has passed, arrive at `min_body_rate` bytes a second
  // on average since the head (each byte extends the time allowed by
  // 1/min_body_rate s). A body that keeps that rate is read whatever its
  // size, up to body_limit, and one that is ahead of it may pause; one that
  // falls behind is cut with 408. min_body_rate 0: no rate; max_body_pause
  // 0: pauses are bounded by the rate alone; body_grace 0: neither a start
  // nor a rate, only the pauses and the read time-out bound the body.
  std::chrono::milliseconds body_grace = std::chrono::seconds(5);
  std::chrono::milliseconds max_body_pause = std::chrono::seconds(60);
  std::size_t min_body_rate = 1024;
  // A write that makes no progress for this long ends the connection (a
  // client that stops reading a stream).
  std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
  // Overload. A request holds a place from the moment the first of its body
  // arrives (its head, for a request without a body or one that waits for
  // "100 Continue") until its answer (its whole stream) is written, and its
  // body counts by the bytes that have arrived, not by the length it
  // announces: a client that only sends heads, or sends its body slowly,
  // holds next to nothing. While the places number `max_requests_in_flight`,
  // or the bodies would pass `max_body_bytes_in_flight`, a new request is
  // answered with the busy answer (503 and Retry-After: `busy_retry_after`,
  // see Server::busy_answer) and its connection closed once the answer is
  // sent: one whose head shows it would not fit, before its body is read
  // (the first 64 KiB of a body are counted then); one whose body would take
  // the bytes over the limit as it arrives, there. A request without a body
  // is never refused for the others' bytes. A request that comes when
  // nothing else is served is always let in, however large (the body limit
  // alone bounds it). 0: no limit. The bytes bound what large messages take
  // in memory: a request's body, the JSON parsed from it and the copies made
  // of it live as long as it is served.
  std::size_t max_requests_in_flight = 10000;
  std::size_t max_body_bytes_in_flight = 128 * 1024 * 1024;
  // The most of each that the requests of one client address may hold, so
  // that one client cannot take all of them (0: no share; a share at or
  // over the server's limit changes nothing). Behind a reverse proxy every
  // client comes from the proxy's address and they all share this.
  std::size_t max_requests_per_address = 5000;
  std::size_t max_body_bytes_per_address = 64 * 1024 * 1024;
  std::chrono::seconds busy_retry_after = std::chrono::seconds(1);
  // Connections. Every connection the server holds counts, from its accept
  // until its socket is closed: one waiting for its first request or idle
  // between two, one being read or answered, a stream, one lingering after
  // its answer.
  //
  // At `max_connections` a connection keeps its place only while it does
  // its part, and one is closed to make room for each new connection,
  // chosen among all connections whatever their address, so that no
  // client, nor any number of addresses, can lock the others out, in this
  // order:
  // - one whose request is read slowly: its head not whole 1 s after its
  //   first byte (an honest head comes in one or two packets), or its body
  //   arriving below 16 KiB/s over its last 3 s (a body must begin within
  //   3 s of its head); answered 408 and closed at once, slowest first.
  // - one that has lingered 250 ms after its answer;
  // - the one waiting for a request whose last activity (its connect, or
  //   its last answer) is oldest, never used or idle between requests
  //   alike, whatever its address, once it is as old as the clients'
  //   recent longest delay between a connect and its first byte if never
  //   used (learned on each loop, 5 ms to 500 ms: a flood's connections,
  //   which never write, do not raise it; late writers do; 5 ms while more
  //   never-used connections wait than clients wrote on lately), 5 ms if idle
  //   (the younger one when only it may be closed now): ranked by recent
  //   activity alone, so a client that writes its first request late (a
  //   loaded event loop, TLS) loses its connection only when it is the
  //   oldest, and no count of requests served keeps a long-lived client
  //   ahead. A client that sent on it as it closed sends again (RFC 9112
  //   9.3.1).
  // A new connection passes over a never-used connection of its own
  // address until that has been held 3 s without a request (a busy client
  // writes the requests of a burst late, by a second or more), and closes
  // no idle connection younger than it instead; with only those to close
  // it waits, or, while 16 new connections wait (the rest queued behind
  // them) while clients are being shed (a flood's connections closed for
  // room or never written; a burst alone sheds no one), is answered 503 once
  // they have been held the learned delay, so that a flood from one
  // address never holds every wait. While new
  // connections wait with none to close, not even later (every connection
  // busy), answers say `Connection: close`.
  // Whether anything has arrived is looked at on the connection's own loop
  // as it is closed: a connection whose request has arrived (a slow one's
  // too, by then) is never closed to make
  // room. Below the bound only the limits above bound a request's read.
  // With none to close, the server accepts nothing more until a place is
  // given back or a connection may be closed: new connections wait in the
  // listen queue, where the kernel keeps them (as Go's LimitListener makes
  // them wait), and none is accepted to be closed unread. Unset, the bound
  // comes from the process's descriptor limit (RLIMIT_NOFILE's soft limit)
  // read when the server starts, once raised (below): three quarters of it less 64 (the
  // rest stays for the application's own files and outbound calls, and the
  // server's own descriptors: 704 of 1024, 393152 of 524288). 0: no bound.
  //
  // `max_connections_per_address`, one client address's share of the
  // connections, is 0 by default: no share, as nginx (limit_conn), Node
  // (maxConnections) and Go have none unless asked, since behind a reverse
  // proxy or a load balancer every client comes from one address. Set, a
  // new connection from an address that holds it takes the place of one of
  // that address's own idle or lingering connections, in the same order, so
  // that a proxy's keep-alive pool turns over; with none, it is answered 503
  // (the busy answer, with Retry-After and Connection: close) and closed once
  // the client has read it. A share at or over the server's bound changes
  // nothing.
  //
  // Connections answered 503 at their address's share, those closed to make
  // room, and the times the bound was reached with none to close are logged
  // ("tarn_agents.net.server", WARNING), at most once a second with their
  // counts, as are failures to accept (out of descriptors: the connections
  // wait in the listen queue, and accept is retried).
  std::optional<std::size_t> max_connections;
  std::size_t max_connections_per_address = 0;
  // When the server starts, the process's soft descriptor limit is raised
  // to its hard limit, as Go's runtime (since 1.19) and Node do: a soft
  // limit of 1024 is a relic of select(), while the hard limit where
  // servers run is far higher (524288 under systemd, 1048576 in most
  // containers). Logged once at INFO ("open files: 1024 -> 524288"). The
  // raised limit reaches every program the application starts itself
  // (popen, std::system, its own posix_spawn); the programs the library
  // starts (MCP servers over stdio) get the limit the process began with.
  // false: the limit is left as the application set it.
  bool raise_open_files_limit = true;
};

struct ServerRequest {
  std::string method;  // as sent, e.g. "POST"
  std::string target;  // as sent (origin form, or absolute form)
  std::string path;    // the path of the target, without scheme, authority or query
  std::string query;   // after '?', without it; empty when none
  Headers headers;     // the head's fields; with an absolute-form target, Host is its authority
  std::string body;
  // The trailer fields of a chunked body, never among `headers` (RFC 9110
  // 6.5.1): a front end that checks or strips header fields may pass
  // trailer fields on unread.
  Headers trailers;

  std::optional<std::string> header(std::string_view name) const { return headers.get(name); }
  // The body parsed as JSON; common::ValueError when it is not JSON.
  boost::json::value json() const;
  // The IP address of the connection's other end ("127.0.0.1", "::1"); a
  // reverse proxy's own address when the client is behind one. Empty for a
  // request not read from a connection.
  const std::string& remote_address() const noexcept { return remote_address_; }

 private:
  friend class detail::Session;
  std::string remote_address_;
};

struct ServerResponse {
  int status = 200;
  Headers headers;
  std::string body;

  // Compact JSON, "application/json".
  static ServerResponse json(const boost::json::value& value, int status = 200);
  static ServerResponse text(std::string body, int status = 200,
                             std::string content_type = "text/plain; charset=utf-8");
};

// Raised by the stream writes of Exchange when the client has gone away.
class ClientGone : public common::ConnectionError {
 public:
  ClientGone() : common::ConnectionError("client disconnected") {}
};

// One request and the means to answer it in a stream; valid until the
// handler returns. A handler either
// returns a ServerResponse, or starts a stream (start_stream / start_sse),
// writes to it, and returns; the returned value is then ignored and the
// stream is ended when the handler returns. A handler that throws after
// starting a stream has the connection cut, so the client sees an incomplete
// body rather than a clean end.
//
// Client gone: once a stream is started the connection is watched; when the
// client closes it, client_gone() turns true, the next write throws
// ClientGone, and a cancellation (operation_aborted) is delivered to the
// handler's coroutine, so whatever it awaits ends.
class Exchange {
 public:
  const ServerRequest& request() const noexcept { return request_; }
  // Takes the request's body, leaving it empty: a handler lets a large body
  // go once it has read it, rather than hold it until its answer ends.
  std::string take_body() noexcept { return std::move(request_.body); }

  // Sends the status and headers of a chunked response.
  aio::awaitable<void> start_stream(int status = 200, Headers headers = {});
  // start_stream with "text/event-stream", "Cache-Control: no-cache".
  aio::awaitable<void> start_sse(Headers headers = {});
  // Sends one chunk at once. Empty data sends nothing.
  aio::awaitable<void> write(std::string_view data);
  // Sends one event ("event:" when not "message" and not empty, "id:" when
  // not empty, one "data:" line for each line of data, then a blank line).
  aio::awaitable<void> send_event(const SseEvent& event);
  // send_event with only data.
  // As with write, the texts given must stay alive until the send completes
  // (`co_await exchange.send_data(text)` in one expression does).
  aio::awaitable<void> send_data(std::string_view data);
  // Sends the events (each as send_data sends it) in one write, for a writer
  // that has several ready at once. At most MAX_DATA_BATCH of them. With
  // `last`, the stream's end goes out in the same write: nothing may be sent
  // afterwards (common::RuntimeError), and the handler returns.
  static constexpr std::size_t MAX_DATA_BATCH = 12;
  aio::awaitable<void> send_data(std::span<const std::string> data, bool last = false);

  bool streaming() const noexcept { return streaming_; }
  // The status sent with start_stream (0 before a stream starts).
  int stream_status() const noexcept { return stream_status_; }
  bool client_gone() const noexcept;

  // The request's context variables, for the work the request starts (the
  // way a task's context passes to the tasks it starts). Null until a
  // middleware sets one.
  const std::shared_ptr<aio::Context>& context() const noexcept { return context_; }
  void set_context(std::shared_ptr<aio::Context> context) noexcept { context_ = std::move(context); }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

 private:
  friend class detail::Session;
  Exchange(detail::Session& session, ServerRequest request)
      : session_(session), request_(std::move(request)) {}
  detail::Session& session_;
  ServerRequest request_;
  bool streaming_ = false;
  int stream_status_ = 0;
  std::shared_ptr<aio::Context> context_;
};

using Handler = std::function<aio::awaitable<ServerResponse>(Exchange&)>;
// Makes the answer to a request refused under overload from the reason.
using BusyAnswer = std::function<ServerResponse(std::string_view reason)>;

class Server {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_STOP_GRACE{5000};
  static constexpr std::chrono::milliseconds EXIT_STOP_GRACE{1000};

  explicit Server(ServerOptions options = {});
  // Stops the server when still running (stop() with the default grace).
  // On one of the server's own threads it asks for the stop without waiting
  // for it: the server's threads end soon after, with nothing left waiting
  // for them. Once the process is ending (a static server destroyed by
  // exit() or a return from main; see aio/process_end.hpp), answers get
  // EXIT_STOP_GRACE and a cancelled handler a quarter of a second: exit
  // waits about a second and a quarter, not for the blocking work in flight.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Adds a route; call before start(). `method` "*" matches every method; a
  // `path` ending in "*" matches every path with the part before it as prefix.
  void route(std::string method, std::string path, Handler handler);
  // The answer to a request refused under overload (see ServerOptions),
  // made from the reason (e.g. "the server is serving as many requests as
  // it takes at once (10000)"); call before start(). Its status is 503
  // whatever it says, and the server adds Retry-After. By default a short
  // text with the reason.
  void busy_answer(BusyAnswer answer);

  // Binds, listens and starts the threads; returns the bound port.
  // Throws common::ConnectionError when the address cannot be bound.
  int start();
  int port() const noexcept { return port_; }
  bool running() const noexcept;

  // Graceful stop: no new connections, idle connections closed, requests in
  // progress get `grace` to finish; then their handlers are cancelled and
  // their connections closed. Blocks until the server's threads have ended,
  // whichever call asked for the stop (the `grace` of the first call holds).
  // A handler that still awaits blocking work (aio::offload) 2 s after its
  // cancellation is not waited for: the loops stop all the same. The work
  // runs on to its end on its pool thread, its result dropped there; the
  // handler's coroutine is destroyed with its loop when the server is.
  //
  // Called on one of the server's own threads (a handler, such as a
  // "/shutdown" route, or work a handler waits for through
  // aio::run_blocking_anywhere), it only asks for the stop and returns at
  // once: waiting there would wait for its own connection and join its own
  // thread. The handler's answer still goes out (its connection then
  // closes), and the stop goes on on a thread of the server's own; wait(),
  // or stop() or the destructor outside the server, waits for its end.
  void stop(std::chrono::milliseconds grace = DEFAULT_STOP_GRACE);
  // Blocks until a stop has been asked for and the threads have ended.
  // Throws common::RuntimeError on one of the server's own threads, where it
  // would wait for itself (a handler calls stop() instead).
  void wait();

 private:
  // Shared with the thread that ends a stop, which frees it when the server
  // is destroyed on one of its own threads (its last owner released there).
  std::shared_ptr<detail::ServerCore> core_;
  int port_ = 0;
};

}  // namespace tarn_agents::net
