#pragma once
// Reading a connection's requests: waiting for the next one to begin (the
// idle limit), then its head and its body as it arrives, counted by the
// admission, within the time limits of a request's read (ServerOptions:
// read_timeout, body_grace, min_body_rate); or the refusal of a request the
// server will not serve, with the status and the reason of its answer (its
// bytes read by the library's own readers, see request_parser.hpp; its head
// judged, see request_refusals.hpp). Every limit on what a client sends is here; the
// session answers.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/admission.hpp"
#include "tarn_agents/platform/net/server/detail/connections.hpp"
#include "tarn_agents/platform/net/server/detail/request_refusals.hpp"
#include "tarn_agents/platform/net/server/detail/watchdog.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace tarn_agents::net::detail {

struct ServerCore;

// What reading a request came to: the request, a refusal, or neither (the
// client went away, or the server is stopping).
struct ReadRequest {
  std::optional<ServerRequest> request;
  std::optional<Refusal> refusal;
  // The client lets the connection be kept after the answer, and its
  // framing lets the next request be found (an HTTP/1.0 request with
  // Transfer-Encoding does not, RFC 9112 6.1).
  bool keep_alive = false;
  bool http10 = false;
};

// The time limits of one request's read and which of them comes first.
class ReadLimits {
 public:
  using time_point = Watchdog::time_point;
  enum class Limit { head, whole_request, body_start, body_pause, body_rate };

  // The request's first byte came at `first_byte`.
  ReadLimits(const ServerOptions& options, time_point first_byte);
  // Its head is read (and "100 Continue" sent, when asked for): the body is
  // awaited from `now`.
  void body_awaited(time_point now);
  // A read of the body took `bytes_read` bytes (chunk framing included) at
  // `now`; `body_arrived` bytes of it have arrived in all.
  void body_read(std::size_t bytes_read, std::size_t body_arrived, time_point now);
  // The time the read must end by, and which limit that is.
  std::pair<time_point, Limit> next() const;
  // The reason a 408 gives for `limit`.
  std::string reason(Limit limit) const;
  // From when the read counts as slow, closed first to make room at the
  // server's bound (see Connections::HEAD_WITHIN): the head's first byte and
  // HEAD_WITHIN, then, once the body is awaited, as long after now as the
  // body's bytes over the last SLOW_BODY_WINDOW would take at
  // SLOW_BODY_RATE (a body that keeps that rate stays ahead of now).
  time_point slow_from() const noexcept { return slow_from_; }

 private:
  const ServerOptions& options_;
  time_point whole_by_;
  time_point body_start_ = time_point::max();
  time_point last_arrival_ = time_point::max();
  std::size_t arrived_ = 0;
  time_point slow_from_;
};

class RequestReader {
 public:
  // `slot` is told while the connection is idle (see Connections): waiting
  // for a request with nothing of one read or buffered.
  RequestReader(boost::asio::ip::tcp::socket& socket, Watchdog& watchdog, ServerCore& core,
                const Admission::Address& client, ConnectionSlot& slot);

  // Bytes of a next request (pipelined), or empty lines before it, are
  // already read.
  bool has_unread() const noexcept { return buffer_.size() > 0; }
  // Waits for the first bytes of the next request: within the idle time-out
  // between requests, within the read time-out for a connection's first
  // (its client opened it to send one, and may be busy writing its other
  // connections first: a burst of uploads from one loop). Up to
  // MAX_EMPTY_LINES empty lines before it are skipped as they come, and do
  // not end the wait (RFC 9112 2.2: some clients end a body with an extra
  // CRLF). True when they came; at once when they were already read. When
  // none did, a new connection's refusal (408) is in `refusal`; a
  // keep-alive connection is closed quietly, as clients expect, as is any
  // when the server stops, and one claimed to make room (see Connections)
  // with nothing arrived. While nothing has arrived the connection is idle;
  // a claim cancels the wait, and what arrived meanwhile, read or still in
  // the socket, keeps it.
  static constexpr int MAX_EMPTY_LINES = 16;
  aio::awaitable<bool> wait_for_request(std::optional<Refusal>& refusal);
  // Reads the request whose first bytes have been read. Its place in the
  // admission goes to `admitted` once the first of its body arrives (its head,
  // when it has none or waits for "100 Continue"); on a refusal `admitted` is
  // empty again.
  aio::awaitable<ReadRequest> read(Admission::Ticket& admitted);
  // Why the request being read was closed to make room (it was slow).
  std::string why_slow() const;

 private:
  // Skips the empty lines (CRLF) the buffer begins with, up to
  // MAX_EMPTY_LINES in all before a request; true when what is left may
  // begin a request (not nothing, nor a CR that may begin one more).
  bool skip_empty_lines();
  // What the client sent and the socket holds now (without waiting), read
  // into the buffer's free room; 0 for nothing.
  std::size_t read_arrived();
  // Reads what the client sends next into the buffer.
  aio::awaitable<boost::system::error_code> read_some();
  aio::awaitable<boost::system::error_code> send_continue();
  // Counts `arrived` bytes of the body, taking the request's place first
  // when it has none; the reason when it does not fit.
  std::optional<std::string> count_body(Admission::Ticket& admitted, std::size_t arrived);

  boost::asio::ip::tcp::socket& socket_;
  Watchdog& watchdog_;
  ServerCore& core_;
  const Admission::Address& client_;
  ConnectionSlot& slot_;
  // Holds what is read and not yet taken: a head until it ends (the body
  // goes on to the request as it arrives), and what follows it.
  boost::beast::flat_buffer buffer_;
  bool begun_ = false;  // a request has begun to arrive on the connection
  bool reading_body_ = false;  // the head of the request being read has come
  int empty_lines_ = 0;  // skipped before the request awaited
};

}  // namespace tarn_agents::net::detail
