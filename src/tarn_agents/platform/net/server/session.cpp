#include "tarn_agents/platform/net/server/detail/session.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <tuple>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

Session::Session(ServerCore& core, tcp::socket socket, const tcp::endpoint& peer, ConnectionSlot slot)
    : core_(core),
      slot_(std::move(slot)),
      socket_(std::move(socket)),
      client_(Admission::address_of(peer.address())),
      remote_address_(peer.address().to_string()),
      watchdog_(socket_),
      reader_(socket_, watchdog_, core_, client_, slot_) {
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // Only the direct writes of send(), the peek of watch_client() and the
  // reads linger() drops are synchronous; they must never block the loop.
  socket_.non_blocking(true, ec);
}

Session::~Session() { core_.remove(this); }

aio::awaitable<void> Session::run() {
  auto self = shared_from_this();
  slot_.attach(self);
  try {
    if (slot_.refused()) {
      co_await refuse_connection();
    } else {
      while (co_await serve_one()) {
      }
    }
  } catch (...) {
    // A failure of one connection ends that connection only.
  }
  admitted_.reset();  // a refused request's place too: nothing of it is served now
  if (answered_ && !gone_) co_await linger();
  close();
}

// Reads one request and answers it; false when the connection is to close.
// The request is read in a coroutine of its own: with its parser in this
// frame too, the frame outgrew the thread's recycled coroutine frames and
// came from malloc at every request.
aio::awaitable<bool> Session::serve_one() {
  if (stop_requested_ && !reader_.has_unread()) co_return false;
  answered_ = false;
  idle_ = true;
  // While nothing of a request has arrived, it may be closed to make room
  // for a new connection (the reader tells its slot).
  std::optional<Refusal> never_came;
  const bool begun = co_await reader_.wait_for_request(never_came);  // at once when pipelined
  idle_ = false;
  if (!begun) {
    if (never_came && !stop_requested_) co_await refuse(std::move(*never_came));
    co_return false;
  }
  std::optional<ServerRequest> request = co_await read_request();
  if (!request) co_return false;
  {
    Exchange exchange(*this, std::move(*request));
    co_await dispatch(exchange);
  }
  admitted_.reset();  // the last large request to end asks for its memory back
  co_return keep_alive_ && !gone_ && !stop_requested_;
}

aio::awaitable<std::optional<ServerRequest>> Session::read_request() {
  ReadRequest read = co_await reader_.read(admitted_);
  if (read.refusal) {
    head_request_ = false;
    co_await refuse(std::move(*read.refusal));
    co_return std::nullopt;
  }
  if (!read.request) co_return std::nullopt;  // the client went away
  keep_alive_ = read.keep_alive && !stop_requested_;
  head_request_ = read.request->method == "HEAD";
  http10_ = read.http10;
  read.request->remote_address_ = remote_address_;
  co_return std::move(read.request);
}

aio::awaitable<void> Session::dispatch(Exchange& exchange) {
  const auto& request = exchange.request();
  std::string allowed;
  const Handler* handler = core_.find_handler(request, allowed);
  if (!handler) {
    auto response = allowed.empty() ? ServerResponse::text("Not Found", 404)
                                    : ServerResponse::text("Method Not Allowed", 405);
    if (!allowed.empty()) response.headers.set("Allow", allowed);
    keep_alive_ = co_await write_response(std::move(response), keep_alive_ && !stop_requested_);
    co_return;
  }

  auto [error, response] = co_await asio::co_spawn(
      socket_.get_executor(), (*handler)(exchange),
      asio::bind_cancellation_slot(handler_cancel_.slot(), tuple_awaitable));
  handler_cancel_.slot().clear();

  if (exchange.streaming()) {
    ++watch_phase_;  // stop watching for the client's departure
    boost::system::error_code ignored;
    socket_.cancel(ignored);
    if (error || gone_) {
      keep_alive_ = false;  // cut the stream: the client sees it incomplete
      co_return;
    }
    if (!chunked_) {
      keep_alive_ = false;  // the body ends with the connection (or, for HEAD, had none)
      co_return;
    }
    if (stream_ended_) co_return;  // ended with its last events
    if (co_await send(http::make_chunk_last())) keep_alive_ = false;
    co_return;
  }
  if (error) response = ServerResponse::text("Internal Server Error", 500);
  keep_alive_ = co_await write_response(std::move(response), keep_alive_ && !stop_requested_);
}

// A keep-alive answer says how long the connection is kept idle, so that a
// client's pool drops it before the server does rather than send its next
// request on a connection being closed.
template <class Fields>
void Session::say_how_long_kept(Fields& message) const {
  if (message.find(http::field::keep_alive) != message.end()) return;  // the handler's own
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(core_.options.idle_timeout).count();
  message.set(http::field::keep_alive, "timeout=" + std::to_string(seconds));
}

namespace {

// The message of an answer, its connection header and length still to set.
http::response<http::string_body> message_of(ServerResponse response) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = std::move(response.body);
  return message;
}

}  // namespace

bool Session::frees_for_newcomers() const {
  // New connections wait for a place with none to close: this one's frees
  // once its answer is out, unless its client's next request has arrived
  // (pipelined), which is served as any request that has arrived.
  return core_.connections.crowded() && !reader_.has_unread();
}

aio::awaitable<bool> Session::write_response(ServerResponse response, bool keep_alive) {
  auto message = message_of(std::move(response));
  keep_alive = keep_alive && !frees_for_newcomers();
  message.keep_alive(keep_alive);
  if (keep_alive) say_how_long_kept(message);
  message.prepare_payload();
  if (head_request_) message.body().clear();  // the length stays announced, the body is not sent
  watchdog_.arm(core_.options.write_timeout);
  auto [ec, n] = co_await http::async_write(socket_, message, tuple_awaitable);
  watchdog_.disarm();
  answered_ = !ec;
  co_return keep_alive && !ec;
}

aio::awaitable<void> Session::refuse(Refusal refusal) {
  if (refusal.status == 503) {
    co_await reject(busy_answer_of(core_, refusal.why));
    co_return;
  }
  std::string text(reason_phrase(refusal.status));
  if (!refusal.why.empty()) text.append(": ").append(refusal.why);
  co_await reject(ServerResponse::text(std::move(text), refusal.status));
}

namespace {

// What a client still sends once its connection is to close is read and
// dropped while it keeps coming: at most this long between two reads, this
// long in all, and this many bytes. A client busy with its other
// connections may pause a second or more between its writes; one that
// keeps sending holds the connection (its session, socket and place among
// the server's connections: the bytes go to the loop's sink) for seconds,
// not for good; at the server's connection bound it is closed to make room.
constexpr std::chrono::seconds LINGER_PAUSE{2};
constexpr std::chrono::seconds LINGER_TIME{10};
constexpr std::size_t LINGER_BYTES = 4 * 1024 * 1024;
// Once the server stops, a client that has gone quiet for this long is not
// waited for: closing a connection with nothing unread sends no reset.
constexpr std::chrono::milliseconds LINGER_PAUSE_STOPPING{250};

Watchdog::time_point next_linger_limit(bool stopping, Watchdog::time_point lingered_by) {
  return std::min(Watchdog::clock::now() + (stopping ? std::chrono::milliseconds(LINGER_PAUSE_STOPPING)
                                                     : std::chrono::milliseconds(LINGER_PAUSE)),
                  lingered_by);
}

}  // namespace

aio::awaitable<void> Session::reject(ServerResponse answer) { co_await write_response(std::move(answer), false); }

// Answered at once, before its request is read: what the client sends is
// then read and dropped while the connection lingers (see linger), so that
// the answer reaches it whole.
aio::awaitable<void> Session::refuse_connection() {
  if (slot_.refused_at_bound()) {
    // Closed at once, not lingering: its descriptor is past the bound.
    auto message = message_of(busy_answer_of(
        core_, "the server holds as many connections as it may, and only this client address's own unused "
               "connections could make room"));
    message.keep_alive(false);
    message.prepare_payload();
    std::ostringstream bytes;
    bytes << message;
    answer_and_close(bytes.str());
    co_return;
  }
  const std::string share = std::to_string(core_.connections.limits().per_address);
  co_await reject(busy_answer_of(
      core_, "this client address holds as many connections as one address may hold at once (" + share + ")"));
}

boost::system::error_code Session::drop_arrived(std::size_t limit, std::size_t& dropped) {
  static thread_local std::array<char, 16384> sink;  // what is dropped, of every connection of the loop
  boost::system::error_code ec;
  while (!ec && dropped < limit) dropped += socket_.read_some(asio::buffer(sink), ec);  // the socket is non-blocking
  return ec;
}

// RFC 9112 9.6: closing a connection the client still writes to makes the
// kernel reset it, and a reset destroys what the client has not read yet,
// the answer among it. So the server's side is closed first (the client
// reads the answer to its end), and what the client still sends is read
// and dropped until it closes its side, pauses, or passes the bounds above.
// A server that stops lets it go on while the client keeps sending (within
// the stop's grace).
aio::awaitable<void> Session::linger() {
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  lingered_by_ = Watchdog::clock::now() + LINGER_TIME;
  std::size_t dropped = 0;
  lingering_ = true;
  slot_.lingering();  // it may be closed to make room for a new connection
  while (!ec && dropped < LINGER_BYTES) {
    watchdog_.arm_until(next_linger_limit(stop_requested_, lingered_by_));
    std::tie(ec) = co_await socket_.async_wait(tcp::socket::wait_read, tuple_awaitable);
    if (!ec) ec = drop_arrived(LINGER_BYTES, dropped);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
  }
  lingering_ = false;
  watchdog_.disarm();
}

aio::awaitable<void> Session::start_stream(Exchange& exchange, int status, Headers headers) {
  if (exchange.streaming_) throw common::RuntimeError("the response stream was already started");
  if (gone_) throw ClientGone();
  http::response<http::empty_body> message{static_cast<http::status>(status), 11};
  for (const auto& [name, value] : headers) message.insert(name, value);
  // HTTP/1.0 has no chunked coding: there the body ends when the connection
  // closes. A HEAD answer announces the coding GET would use and sends no body.
  chunked_ = !http10_ && !head_request_;
  stream_ended_ = false;
  if (http10_ || frees_for_newcomers()) keep_alive_ = false;
  message.keep_alive(keep_alive_);
  if (keep_alive_) say_how_long_kept(message);
  message.chunked(!http10_);
  http::response_serializer<http::empty_body> serializer{message};
  exchange.streaming_ = true;
  exchange.stream_status_ = status;
  watchdog_.arm(core_.options.write_timeout);
  auto [ec, n] = co_await http::async_write_header(socket_, serializer, tuple_awaitable);
  watchdog_.disarm();
  if (ec) {
    client_went_away();
    throw ClientGone();
  }
  answered_ = true;
  watch_client();
}

// A stream's pieces are small and the socket almost always has room for
// them: they are written at once, without the watchdog and without waiting
// for the loop to resume the writer (which would put each event behind
// whatever else the loop has queued meanwhile). Only what the socket cannot
// take now is written asynchronously, under the write timeout.
template <class Buffers>
aio::awaitable<boost::system::error_code> Session::send(const Buffers& buffers) {
  boost::system::error_code ec;
  const std::size_t total = asio::buffer_size(buffers);
  std::size_t sent = socket_.write_some(buffers, ec);  // the socket is non-blocking
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  if (ec || sent == total) co_return ec;
  boost::beast::buffers_suffix<Buffers> rest(buffers);
  rest.consume(sent);
  watchdog_.arm(core_.options.write_timeout);
  std::tie(ec, std::ignore) = co_await asio::async_write(socket_, rest, tuple_awaitable);
  watchdog_.disarm();
  co_return ec;
}

template <class Buffers>
aio::awaitable<void> Session::write_body(Buffers buffers) {
  if (stream_ended_) throw common::RuntimeError("the response stream has ended");
  if (gone_) throw ClientGone();
  if (asio::buffer_size(buffers) == 0 || head_request_) co_return;
  const boost::system::error_code ec = chunked_ ? co_await send(http::make_chunk(buffers)) : co_await send(buffers);
  if (ec) {
    client_went_away();
    throw ClientGone();
  }
}

aio::awaitable<void> Session::write_chunk(std::string_view data) {
  return write_body(asio::buffer(data.data(), data.size()));
}

aio::awaitable<void> Session::write_chunk(std::array<std::string_view, 3> pieces) {
  const std::array<asio::const_buffer, 3> buffers{asio::buffer(pieces[0]), asio::buffer(pieces[1]),
                                                  asio::buffer(pieces[2])};
  co_await write_body(buffers);
}

aio::awaitable<void> Session::write_chunks(std::span<const std::array<std::string_view, 3>> chunks, bool last) {
  if (chunks.size() > MAX_GATHERED_CHUNKS) throw common::ValueError("too many chunks for one write");
  if (stream_ended_) throw common::RuntimeError("the response stream has ended");
  if (gone_) throw ClientGone();
  if (head_request_) co_return;
  // The chunks are framed and written outside this frame (their buffers
  // would make it outgrow the thread's recycled coroutine frames); what the
  // socket cannot take now is copied out and written asynchronously.
  std::string unsent;
  boost::system::error_code ec = write_chunks_now(chunks, last, unsent);
  if (!ec && !unsent.empty()) ec = co_await send(asio::buffer(unsent));
  if (ec) {
    client_went_away();
    throw ClientGone();
  }
}

boost::system::error_code Session::write_chunks_now(std::span<const std::array<std::string_view, 3>> chunks, bool last,
                                                    std::string& unsent) {
  // Each chunk as Beast frames one: its size in hex, CRLF, the data, CRLF.
  std::array<std::array<char, 2 * sizeof(std::size_t) + 2>, MAX_GATHERED_CHUNKS> size_lines;
  std::array<asio::const_buffer, MAX_GATHERED_CHUNKS * 5 + 1> buffers;
  std::size_t used = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& pieces = chunks[i];
    const std::size_t size = pieces[0].size() + pieces[1].size() + pieces[2].size();
    if (size == 0) continue;  // as write_chunk: nothing to send
    if (chunked_) {
      auto& line = size_lines[i];
      const auto end = std::to_chars(line.data(), line.data() + line.size() - 2, size, 16).ptr;
      end[0] = '\r';
      end[1] = '\n';
      buffers[used++] = asio::buffer(line.data(), static_cast<std::size_t>(end + 2 - line.data()));
    }
    for (std::string_view piece : pieces)
      if (!piece.empty()) buffers[used++] = asio::buffer(piece);
    if (chunked_) buffers[used++] = asio::buffer("\r\n", 2);
  }
  if (last) {
    // As dispatch() would end it: the last chunk, without trailers. A body
    // that is not chunked ends with the connection.
    if (chunked_) buffers[used++] = asio::buffer("0\r\n\r\n", 5);
    stream_ended_ = true;
  }
  if (used == 0) return {};
  const std::span<const asio::const_buffer> all(buffers.data(), used);
  boost::system::error_code ec;
  std::size_t sent = socket_.write_some(all, ec);  // the socket is non-blocking
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    ec = {};
    sent = 0;
  }
  if (ec) return ec;
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(all);
  rest.consume(sent);
  unsent.resize(asio::buffer_size(rest));
  asio::buffer_copy(asio::buffer(unsent), rest);
  return {};
}

// While a stream runs the client sends nothing, so readability means it has
// closed (or reset) the connection, unless it already sent its next request.
void Session::watch_client() {
  auto phase = watch_phase_;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), phase](boost::system::error_code ec) {
    if (ec || phase != self->watch_phase_) return;
    char byte;
    boost::system::error_code peek_ec;
    std::size_t n = self->socket_.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_ec);
    if (peek_ec == asio::error::would_block || peek_ec == asio::error::try_again) {
      self->watch_client();
    } else if (!peek_ec && n > 0) {
      // A pipelined request: it stays buffered for the next round.
    } else {
      self->client_went_away();
    }
  });
}

void Session::client_went_away() {
  if (gone_) return;
  gone_ = true;
  handler_cancel_.emit(asio::cancellation_type::terminal);
}

void Session::begin_stop() {
  stop_requested_ = true;
  keep_alive_ = false;
  if (idle_) {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
  if (lingering_) watchdog_.arm_until(std::min(watchdog_.deadline(), next_linger_limit(true, lingered_by_)));
}

void Session::force_stop() {
  stop_requested_ = true;
  handler_cancel_.emit(asio::cancellation_type::terminal);
  close();
}

void Session::answer_claim() {
  if (!slot_.claimed()) return;  // answered already: kept busy, or closed
  if (lingering_) {
    std::size_t dropped = 0;
    drop_arrived(LINGER_BYTES, dropped);
    close();  // the claim is answered as its place is given back
  } else if (idle_) {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  } else {
    refuse_slow();
  }
}

// A request read too slowly while the server holds as many connections as
// it may: answered 408 (RFC 9110 15.5.9) and closed at once, not lingering,
// so that its place goes to the connection waiting for it now.
void Session::refuse_slow() {
  std::string why = "Request Timeout: " + reader_.why_slow();
  answer_and_close("HTTP/1.1 408 Request Timeout\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Length: " +
                   std::to_string(why.size()) + "\r\nConnection: close\r\n\r\n" + why);
}

// Written without waiting: the socket has room for so short an answer, and
// what does not fit is not waited for.
void Session::answer_and_close(const std::string& answer) {
  boost::system::error_code ec;
  socket_.write_some(asio::buffer(answer), ec);  // the socket is non-blocking
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  std::size_t dropped = 0;
  drop_arrived(LINGER_BYTES, dropped);  // so that the close sends no reset while nothing more comes
  close();  // a claim is answered as its place is given back
}

void Session::close() {
  boost::system::error_code ignored;
  ++watch_phase_;
  watchdog_.cancel();
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  slot_.release();
}

}  // namespace tarn_agents::net::detail
