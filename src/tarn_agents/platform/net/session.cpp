#include "tarn_agents/platform/net/detail/session.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/free_memory.hpp"
#include "tarn_agents/platform/net/detail/appended_body.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cctype>
#include <charconv>
#include <tuple>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using aio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(aio::use_awaitable);

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The authority and the origin form ("/path?query") of an absolute-form
// target ("http://host:port/path?query"), which a client may send to any
// server (RFC 9112 3.2.2); nothing for any other form.
std::optional<std::pair<std::string, std::string>> split_absolute_form(std::string_view target) {
  std::size_t scheme_end = 0;
  if (starts_with_ignoring_case(target, "http://")) {
    scheme_end = 7;
  } else if (starts_with_ignoring_case(target, "https://")) {
    scheme_end = 8;
  } else {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(scheme_end);
  const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
  std::string origin(rest.substr(authority_end));
  if (origin.empty() || origin.front() != '/') origin.insert(0, 1, '/');
  return std::make_pair(std::string(rest.substr(0, authority_end)), std::move(origin));
}

ServerRequest to_request(http::request<AppendedStringBody>&& message) {
  ServerRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
  std::string origin = request.target;
  if (auto absolute = split_absolute_form(request.target)) {
    // The target's authority stands in for the Host header.
    if (!absolute->first.empty()) request.headers.set("Host", absolute->first);
    origin = std::move(absolute->second);
  }
  auto question = origin.find('?');
  request.path = origin.substr(0, question);
  if (question != std::string::npos) request.query = origin.substr(question + 1);
  request.body = std::move(message.body());
  return request;
}

bool path_matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return std::string_view(path).starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

bool is_absolute_pattern(const std::string& pattern) {
  return starts_with_ignoring_case(pattern, "http://") || starts_with_ignoring_case(pattern, "https://");
}

// A route's pattern matches the request's path, or, written in absolute form
// (a server that is also a proxy), its target as sent without the query.
bool route_matches(const std::string& pattern, const ServerRequest& request) {
  if (!is_absolute_pattern(pattern)) return path_matches(pattern, request.path);
  return path_matches(pattern, request.target.substr(0, request.target.find('?')));
}

// A route of `route_method` serves `method`: the same method, any method for
// "*", and HEAD by the GET route (its answer without the body).
bool method_matches(const std::string& route_method, const std::string& method) {
  return route_method == "*" || route_method == method || (method == "HEAD" && route_method == "GET");
}

}  // namespace

bool ServerCore::add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  sessions.emplace(session.get(), session);
  return true;
}

void ServerCore::remove(Session* session) {
  std::lock_guard lock(mutex);
  sessions.erase(session);
  changed.notify_all();
}

void ServerCore::for_each_session(void (Session::*action)()) {
  // The sessions are collected under the lock and used outside it: dropping
  // the last reference to one unregisters it, which takes the lock.
  std::vector<std::shared_ptr<Session>> live;
  {
    std::lock_guard lock(mutex);
    for (auto& [raw, weak] : sessions)
      if (auto session = weak.lock()) live.push_back(std::move(session));
  }
  for (auto& session : live) asio::post(session->executor(), [session, action] { (session.get()->*action)(); });
}

void ServerCore::large_work_over() {
  // The trim also gives back the tops of the loops' own arenas, where a
  // large request's blocks were (see aio/free_memory.hpp).
  aio::return_free_memory_soon(std::chrono::milliseconds(500));
}

namespace {

// The most a read for the next request takes: under a kilobyte, so that the
// buffer a connection allocates for it is a block glibc serves from the
// thread's cache (a larger one is taken only after consolidating the
// thread's freed small blocks). A request that does not fit is read on as it
// comes.
constexpr std::size_t REQUEST_READ = 1000;

// Room for a whole header block and then some, for the chunk-size lines and
// trailers of a chunked body.
std::size_t read_buffer_limit(const ServerOptions& options) {
  return std::min<std::size_t>(options.header_limit, UINT32_MAX) + 64 * 1024;
}

// The busy answer, with its status and the time to come back after.
ServerResponse busy_answer_of(const ServerCore& core, std::string_view reason) {
  ServerResponse answer = core.busy_answer ? core.busy_answer(reason)
                                           : ServerResponse::text("Service Unavailable: " + std::string(reason), 503);
  answer.status = 503;
  answer.headers.set("Retry-After", std::to_string(core.options.busy_retry_after.count()));
  return answer;
}

std::string describe(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// Which of the time limits of a request's read comes first.
enum class ReadLimit { whole_request, body_start, body_pause, body_rate };

std::string late_reason(ReadLimit limit, const ServerOptions& options) {
  switch (limit) {
    case ReadLimit::whole_request:
      return "the request did not arrive whole within " + describe(options.read_timeout) + " of its first byte";
    case ReadLimit::body_start:
      return "no part of the request body arrived within " + describe(options.body_grace) + " of its head";
    case ReadLimit::body_pause:
      return "the request body paused for longer than " + describe(options.body_grace);
    case ReadLimit::body_rate:
      return "the request body arrived slower than " + std::to_string(options.min_body_rate) + " bytes a second";
  }
  return {};
}

// The time the body read may wait until, and which limit that is (see
// ServerOptions::body_grace and min_body_rate).
std::pair<asio::steady_timer::time_point, ReadLimit> body_deadline(const ServerOptions& options,
                                                                   asio::steady_timer::time_point whole_by,
                                                                   asio::steady_timer::time_point body_start,
                                                                   asio::steady_timer::time_point last_arrival,
                                                                   std::size_t arrived) {
  std::pair<asio::steady_timer::time_point, ReadLimit> due{whole_by, ReadLimit::whole_request};
  if (options.body_grace.count() <= 0) return due;
  const auto paused_by = last_arrival + options.body_grace;
  if (paused_by < due.first) due = {paused_by, arrived == 0 ? ReadLimit::body_start : ReadLimit::body_pause};
  if (options.min_body_rate != 0) {
    const auto earned = std::chrono::duration_cast<asio::steady_timer::duration>(
        std::chrono::duration<double>(static_cast<double>(arrived) / static_cast<double>(options.min_body_rate)));
    const auto rate_by = body_start + options.body_grace + earned;
    if (rate_by < due.first) due = {rate_by, ReadLimit::body_rate};
  }
  return due;
}

// Frees what was read of a body that will not be served, before the answer
// that refuses it (which may wait a moment for the client).
void drop_body(http::request_parser<AppendedStringBody>& parser) { std::string().swap(parser.get().body()); }

}  // namespace

Session::Session(ServerCore& core, tcp::socket socket)
    : core_(core),
      socket_(std::move(socket)),
      buffer_(read_buffer_limit(core.options)),
      watchdog_(socket_.get_executor()) {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (!ec) {
    client_ = Admission::address_of(peer.address());
    remote_address_ = peer.address().to_string();
  }
  socket_.set_option(tcp::no_delay(true), ec);
  // Only the direct writes of send() and the peek of watch_client() are
  // synchronous; they must never block the loop.
  socket_.non_blocking(true, ec);
}

Session::~Session() { core_.remove(this); }

aio::awaitable<void> Session::run() {
  auto self = shared_from_this();
  try {
    while (co_await serve_one()) {
    }
  } catch (...) {
    // A failure of one connection ends that connection only.
  }
  close();
}

// Reads one request and answers it; false when the connection is to close.
// The request is read in a coroutine of its own: with its parser in this
// frame too, the frame outgrew the thread's recycled coroutine frames and
// came from malloc at every request.
aio::awaitable<bool> Session::serve_one() {
  if (buffer_.size() == 0) {
    if (stop_requested_) co_return false;
    idle_ = true;
    arm(core_.options.idle_timeout);
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(REQUEST_READ), tuple_awaitable);
    disarm();
    idle_ = false;
    // Ended by the idle limit or the server's stop: a request may have
    // arrived meanwhile, while the loop was busy with other connections
    // before it came to the limit. It is served: closing would drop it
    // unread, which its client sees as a reset without an answer.
    if (ec == asio::error::operation_aborted) {
      n = read_arrived();
    } else if (ec) {
      co_return false;  // closed
    }
    if (n == 0) co_return false;  // idle too long, or the server stops
    buffer_.commit(n);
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

std::size_t Session::read_arrived() {
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(buffer_.prepare(REQUEST_READ), ec);  // the socket is non-blocking
  return ec ? 0 : n;
}

// The request whose head has begun to arrive, read whole; nothing when it
// could not be read (a request that cannot be served is answered first).
aio::awaitable<std::optional<ServerRequest>> Session::read_request() {
  using clock = asio::steady_timer::clock_type;
  const auto& options = core_.options;
  http::request_parser<AppendedStringBody> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
  parser.body_limit(options.body_limit);
  arm(options.read_timeout);
  const auto whole_by = deadline_;
  ReadLimit limit = ReadLimit::whole_request;
  std::optional<std::string> refusal;
  auto [ec, n] = co_await http::async_read_header(socket_, buffer_, parser, tuple_awaitable);
  if (!ec) {
    // Weighed by its head: refused unread when it would not fit. Its place
    // is taken once its body begins to arrive (its head when it has none,
    // or waits for "100 Continue").
    const bool has_body = !parser.is_done();
    const bool wants_continue = has_body && parser.get()[http::field::expect] == "100-continue";
    const std::size_t first_step =
        has_body ? static_cast<std::size_t>(std::min<std::uint64_t>(
                       parser.content_length().value_or(Admission::FIRST_BODY_STEP), Admission::FIRST_BODY_STEP))
                 : 0;
    refusal = core_.admission.check(client_, first_step);
    if (!refusal && (!has_body || wants_continue || buffer_.size() > 0)) refusal = count_body(0);
    if (!refusal && wants_continue) ec = co_await send_continue();
    const auto body_start = clock::now();
    auto last_arrival = body_start;
    while (!refusal && !ec && !parser.is_done()) {
      const auto [due, which] = body_deadline(options, whole_by, body_start, last_arrival, parser.get().body().size());
      limit = which;
      arm_until(due);
      std::tie(ec, n) = co_await http::async_read_some(socket_, buffer_, parser, tuple_awaitable);
      if (ec) break;
      if (n > 0) last_arrival = clock::now();
      refusal = count_body(parser.get().body().size());
    }
  }
  bool timed_out = timed_out_;
  disarm();
  if (refusal) {
    admitted_.reset();
    drop_body(parser);
    head_request_ = false;
    co_await reject(busy_answer_of(core_, *refusal));
    co_return std::nullopt;
  }
  if (ec) {
    admitted_.reset();
    drop_body(parser);
    head_request_ = false;
    if (timed_out) {
      co_await reject(408, late_reason(limit, options));
    } else if (ec == http::error::header_limit) {
      co_await reject(431, "the header block is larger than the " + std::to_string(options.header_limit) +
                               " bytes the server takes");
    } else if (ec == http::error::body_limit) {
      co_await reject(413, "the request body is larger than the " + std::to_string(options.body_limit) +
                               " bytes the server takes");
    } else if (ec == http::error::buffer_overflow) {
      co_await reject(400, {});  // a chunk-size line or a trailer without end
    } else if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
               ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      // The client went away (or the server is being stopped).
    } else {
      co_await reject(400, {});
    }
    co_return std::nullopt;
  }

  keep_alive_ = parser.get().keep_alive() && !stop_requested_;
  head_request_ = parser.get().method() == http::verb::head;
  http10_ = parser.get().version() < 11;
  ServerRequest request = to_request(parser.release());
  request.remote_address_ = remote_address_;
  co_return request;
}

std::optional<std::string> Session::count_body(std::size_t arrived) {
  if (admitted_) return admitted_.grow_to(arrived);
  std::string refusal;
  admitted_ = core_.admission.admit(client_, arrived, refusal);
  if (admitted_) return std::nullopt;
  return refusal;
}

aio::awaitable<boost::system::error_code> Session::send_continue() {
  http::response<http::empty_body> go_on{http::status::continue_, 11};
  auto [ec, n] = co_await http::async_write(socket_, go_on, tuple_awaitable);
  co_return ec;
}

aio::awaitable<void> Session::dispatch(Exchange& exchange) {
  const auto& request = exchange.request();
  const Handler* handler = nullptr;
  std::string allowed;
  // Routes in absolute form take an absolute-form request before the routes
  // of its path do.
  std::vector<const Route*> candidates;
  for (const auto& route : core_.routes)
    if (is_absolute_pattern(route.path) && route_matches(route.path, request)) candidates.push_back(&route);
  for (const auto& route : core_.routes)
    if (!is_absolute_pattern(route.path) && route_matches(route.path, request)) candidates.push_back(&route);
  for (const Route* candidate : candidates) {
    const Route& route = *candidate;
    if (method_matches(route.method, request.method)) {
      handler = &route.handler;
      break;
    }
    if (!allowed.empty()) allowed += ", ";
    allowed += route.method;
    if (route.method == "GET") allowed += ", HEAD";
  }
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

aio::awaitable<bool> Session::write_response(ServerResponse response, bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), 11};
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  message.prepare_payload();
  if (head_request_) message.body().clear();  // the length stays announced, the body is not sent
  arm(core_.options.write_timeout);
  auto [ec, n] = co_await http::async_write(socket_, message, tuple_awaitable);
  disarm();
  co_return keep_alive && !ec;
}

// Answers a request that cannot be served, then closes the connection
// gracefully: the rest of what the client sends is read and dropped for a
// moment, so that closing does not reset the connection before the client
// has read the answer.
aio::awaitable<void> Session::reject(int status, std::string_view why) {
  std::string text(reason_phrase(status));
  if (!why.empty()) text.append(": ").append(why);
  co_await reject(ServerResponse::text(std::move(text), status));
}

aio::awaitable<void> Session::reject(ServerResponse answer) {
  co_await write_response(std::move(answer), false);
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  arm(std::chrono::seconds(1));
  std::size_t drained = 0;
  char sink[16384];
  while (!ec && drained < 4 * 1024 * 1024) {
    auto [rec, n] = co_await socket_.async_read_some(asio::buffer(sink), tuple_awaitable);
    ec = rec;
    drained += n;
  }
  disarm();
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
  if (http10_) keep_alive_ = false;
  message.keep_alive(keep_alive_);
  message.chunked(!http10_);
  http::response_serializer<http::empty_body> serializer{message};
  exchange.streaming_ = true;
  exchange.stream_status_ = status;
  arm(core_.options.write_timeout);
  auto [ec, n] = co_await http::async_write_header(socket_, serializer, tuple_awaitable);
  disarm();
  if (ec) {
    client_went_away();
    throw ClientGone();
  }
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
  arm(core_.options.write_timeout);
  std::tie(ec, std::ignore) = co_await asio::async_write(socket_, rest, tuple_awaitable);
  disarm();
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

void Session::arm(std::chrono::milliseconds limit) { arm_until(asio::steady_timer::clock_type::now() + limit); }

void Session::arm_until(asio::steady_timer::time_point deadline) {
  timed_out_ = false;
  deadline_ = deadline;
  if (!watchdog_waiting_ || deadline_ < watchdog_.expiry()) wait_for_deadline();
}

void Session::disarm() { deadline_ = asio::steady_timer::time_point::max(); }

void Session::wait_for_deadline() {
  watchdog_waiting_ = true;
  watchdog_.expires_at(deadline_);
  // A weak hold: a pending limit does not keep a finished session alive.
  watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    // Aborted: a wait for an earlier limit took this one's place, or the
    // session closed.
    if (!self || ec) return;
    self->watchdog_waiting_ = false;
    if (self->deadline_ == asio::steady_timer::time_point::max()) return;
    if (asio::steady_timer::clock_type::now() < self->deadline_) {
      self->wait_for_deadline();
      return;
    }
    self->timed_out_ = true;
    boost::system::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

void Session::begin_stop() {
  stop_requested_ = true;
  keep_alive_ = false;
  if (idle_) {
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }
}

void Session::force_stop() {
  stop_requested_ = true;
  handler_cancel_.emit(asio::cancellation_type::terminal);
  close();
}

void Session::close() {
  boost::system::error_code ignored;
  ++watch_phase_;
  disarm();
  watchdog_.cancel();
  watchdog_waiting_ = false;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace tarn_agents::net::detail
