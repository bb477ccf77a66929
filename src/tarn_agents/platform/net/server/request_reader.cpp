#include "tarn_agents/platform/net/server/detail/request_reader.hpp"

#include "tarn_agents/platform/net/headers.hpp"
#include "tarn_agents/platform/net/server/detail/server_core.hpp"

#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The most a read for the next request takes: under a kilobyte, so that the
// buffer a connection allocates for it is a block glibc serves from the
// thread's cache (a larger one is taken only after consolidating the
// thread's freed small blocks). A request that does not fit is read on as it
// comes.
constexpr std::size_t REQUEST_READ = 1000;
// The most a read of a request under way takes.
constexpr std::size_t READ_SIZE = 64 * 1024;

std::string describe(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// The request as its head gives it. Its trailer fields, if any, are kept
// apart (RFC 9110 6.5.1): a front end that checks or strips header fields
// may pass trailer fields on unread.
ServerRequest request_of_head(RequestParser& parser) {
  ServerRequest request;
  request.method = parser.method();
  request.target = parser.target();
  request.headers = parser.take_fields();
  std::string origin = request.target;
  if (auto absolute = split_absolute_form(request.target)) {
    // The target's authority stands in for the Host header.
    if (!absolute->first.empty()) request.headers.set("Host", absolute->first);
    origin = std::move(absolute->second);
  }
  auto question = origin.find('?');
  request.path = origin.substr(0, question);
  if (question != std::string::npos) request.query = origin.substr(question + 1);
  return request;
}

}  // namespace

ReadLimits::ReadLimits(const ServerOptions& options, time_point first_byte)
    : options_(options),
      whole_by_(first_byte + options.read_timeout),
      slow_from_(first_byte + Connections::HEAD_WITHIN) {}

void ReadLimits::body_awaited(time_point now) {
  body_start_ = now;
  last_arrival_ = now;
  slow_from_ = now + Connections::SLOW_BODY_WINDOW;
}

void ReadLimits::body_read(std::size_t bytes_read, std::size_t body_arrived, time_point now) {
  if (bytes_read > 0) {
    last_arrival_ = now;
    // Each byte buys 1/SLOW_BODY_RATE s, of credit kept over the last
    // SLOW_BODY_WINDOW only: a burst followed by a long pause is slow too.
    const auto bought = std::chrono::duration_cast<Watchdog::clock::duration>(std::chrono::duration<double>(
        static_cast<double>(bytes_read) / static_cast<double>(Connections::SLOW_BODY_RATE)));
    slow_from_ = std::min(std::max(slow_from_, now - Connections::SLOW_BODY_WINDOW) + bought,
                          now + Connections::SLOW_BODY_WINDOW);
  }
  arrived_ = body_arrived;
}

std::pair<ReadLimits::time_point, ReadLimits::Limit> ReadLimits::next() const {
  // A body that must keep a minimum rate is bounded by it, whatever its
  // size: the read time-out then bounds the head alone.
  const bool rated = options_.body_grace.count() > 0 && options_.min_body_rate != 0;
  if (body_start_ == time_point::max()) return {whole_by_, Limit::head};
  std::pair<time_point, Limit> due{time_point::max(), Limit::whole_request};
  if (!rated) due.first = whole_by_;
  auto sooner = [&due](time_point by, Limit limit) {
    if (by < due.first) due = {by, limit};
  };
  if (arrived_ == 0 && options_.body_grace.count() > 0) sooner(last_arrival_ + options_.body_grace, Limit::body_start);
  if (arrived_ > 0 && options_.max_body_pause.count() > 0)
    sooner(last_arrival_ + options_.max_body_pause, Limit::body_pause);
  if (rated) {
    const auto earned = std::chrono::duration_cast<Watchdog::clock::duration>(
        std::chrono::duration<double>(static_cast<double>(arrived_) / static_cast<double>(options_.min_body_rate)));
    sooner(body_start_ + options_.body_grace + earned, Limit::body_rate);
  }
  return due;
}

std::string ReadLimits::reason(Limit limit) const {
  switch (limit) {
    case Limit::head:
      return "the request head did not arrive whole within " + describe(options_.read_timeout) + " of its first byte";
    case Limit::whole_request:
      return "the request did not arrive whole within " + describe(options_.read_timeout) + " of its first byte";
    case Limit::body_start:
      return "no part of the request body arrived within " + describe(options_.body_grace) + " of its head";
    case Limit::body_pause:
      return "the request body paused for longer than " + describe(options_.max_body_pause);
    case Limit::body_rate:
      return "the request body arrived slower than " + std::to_string(options_.min_body_rate) + " bytes a second";
  }
  return {};
}

RequestReader::RequestReader(asio::ip::tcp::socket& socket, Watchdog& watchdog, ServerCore& core,
                             const Admission::Address& client, ConnectionSlot& slot)
    : socket_(socket),
      watchdog_(watchdog),
      core_(core),
      client_(client),
      slot_(slot),
      buffer_(read_buffer_limit(core.options)) {}

aio::awaitable<bool> RequestReader::wait_for_request(std::optional<Refusal>& refusal) {
  empty_lines_ = 0;
  const bool first = !begun_;
  const auto limit = first ? core_.options.read_timeout : core_.options.idle_timeout;
  const auto deadline = Watchdog::clock::now() + limit;
  // Idle while nothing is buffered (not even a CR of an empty line), until
  // the first read ends: from then on, bytes have come.
  bool may_idle = true;
  while (!skip_empty_lines()) {
    const bool idle = std::exchange(may_idle, false) && buffer_.size() == 0;
    if (idle) slot_.idle(first);
    watchdog_.arm_until(deadline);
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(REQUEST_READ), tuple_awaitable);
    const bool timed_out = watchdog_.timed_out();
    watchdog_.disarm();
    // Ended by the limit, the server's stop or a claim: a request may have
    // arrived meanwhile, while the loop was busy with other connections
    // before it came to the limit. It is served: closing would drop it
    // unread, which its client sees as a reset without an answer.
    const bool ended = ec == asio::error::operation_aborted;
    if (ended) n = read_arrived();
    Connections::Wake woke = Connections::Wake::on;
    if (idle) woke = slot_.wake(n > 0);
    if (woke == Connections::Wake::close) co_return false;  // closed to make room
    if (ec && !ended) co_return false;  // closed
    buffer_.commit(n);
    // Only empty lines came while a claim cancelled the wait: it goes on.
    if (ended && woke == Connections::Wake::kept && !timed_out && !skip_empty_lines()) continue;
    if (ended && !skip_empty_lines()) {
      if (first && timed_out)
        refusal = Refusal{408, "no request arrived within " + describe(limit) + " of the connection opening"};
      co_return false;
    }
  }
  begun_ = true;
  co_return true;
}

bool RequestReader::skip_empty_lines() {
  for (;;) {
    const auto data = buffer_.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    if (empty_lines_ == MAX_EMPTY_LINES) return !bytes.empty();  // the head's reading refuses another
    if (!bytes.starts_with("\r\n")) return !bytes.empty() && bytes != "\r";
    buffer_.consume(2);
    ++empty_lines_;
  }
}

std::size_t RequestReader::read_arrived() {
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(buffer_.prepare(REQUEST_READ), ec);  // the socket is non-blocking
  return ec ? 0 : n;
}

namespace {

// Tells the connection's slot its request is no longer being read, however
// its reading ends.
struct ReadingEnds {
  ConnectionSlot& slot;
  ~ReadingEnds() { slot.read_on(); }
};

}  // namespace

std::string RequestReader::why_slow() const {
  const std::string at_bound = ", and the server holds as many connections as it may";
  if (!reading_body_)
    return "the request head did not arrive whole within " + describe(Connections::HEAD_WITHIN) +
           " of its first byte" + at_bound;
  return "the request body arrived slower than " + std::to_string(Connections::SLOW_BODY_RATE) +
         " bytes a second" + at_bound;
}

aio::awaitable<ReadRequest> RequestReader::read(Admission::Ticket& admitted) {
  const auto& options = core_.options;
  RequestParser parser(options);
  ReadLimits limits(options, Watchdog::clock::now());
  auto limit = ReadLimits::Limit::head;
  watchdog_.arm_read_until(limits.next().first);
  ReadRequest read;
  std::optional<std::string> busy;
  reading_body_ = false;
  ReadingEnds reading_ends{slot_};
  auto ec = parser.take(buffer_);  // what came while the request was awaited
  // A head that did not come whole at once may be closed to make room at
  // the server's bound, once it has taken HEAD_WITHIN.
  if (!ec && parser.fault().empty() && !parser.head_done()) slot_.reading(limits.slow_from());
  while (!ec && parser.fault().empty() && !parser.head_done()) {
    ec = co_await read_some();
    if (!ec) ec = parser.take(buffer_);
  }
  reading_body_ = true;
  slot_.read_on();
  if (!ec && parser.fault().empty()) read.refusal = refusal_of_head(parser);
  if (!ec && parser.fault().empty() && !read.refusal) {
    const MessageHead& head = parser.head();
    const bool http10 = head.version < 11;
    read.http10 = http10;
    // As the head's reading says: "close" in any Connection list wins over
    // "keep-alive" (RFC 9112 9.6), and an HTTP/1.0 request with
    // Transfer-Encoding is answered, then its connection closed, since its
    // framing is not to be trusted for a next request (RFC 9112 6.1).
    read.keep_alive = head.persistent();
    // "100 Continue" only to an HTTP/1.1 client, which waits for it; a
    // 1.0 client would read it as the answer (RFC 9110 10.1.1, 15.2).
    const bool has_body = !parser.done();
    const bool wants_continue =
        has_body && !http10 && iequals(parser.fields().get("Expect").value_or(""), "100-continue");
    // Weighed by its head: refused unread when it would not fit. Its place
    // is taken once its body begins to arrive (its head when it has none,
    // or waits for "100 Continue").
    const std::uint64_t announced =
        head.framing.kind == BodyFraming::Kind::length ? head.framing.length : Admission::FIRST_BODY_STEP;
    const std::size_t first_step =
        has_body ? static_cast<std::size_t>(std::min<std::uint64_t>(announced, Admission::FIRST_BODY_STEP)) : 0;
    read.request = request_of_head(parser);
    busy = core_.admission.check(client_, first_step);
    std::size_t arrived = buffer_.size();  // what came with the head
    if (!busy && (!has_body || wants_continue || arrived > 0)) busy = count_body(admitted, 0);
    if (!busy && wants_continue) ec = co_await send_continue();
    limits.body_awaited(Watchdog::clock::now());
    while (!busy && !ec && !parser.done()) {
      ec = parser.take(buffer_);
      if (ec || !parser.fault().empty()) break;
      limits.body_read(arrived, parser.body().size(), Watchdog::clock::now());
      if (arrived > 0) busy = count_body(admitted, parser.body().size());
      if (busy || parser.done()) break;
      slot_.reading(limits.slow_from());
      const auto [due, which] = limits.next();
      limit = which;
      watchdog_.arm_read_until(due);
      const std::size_t before = buffer_.size();
      ec = co_await read_some();
      arrived = buffer_.size() - before;
    }
  }
  const bool timed_out = watchdog_.timed_out();
  watchdog_.disarm();
  if (read.refusal || busy || ec || !parser.fault().empty()) {
    admitted.reset();
    read.request.reset();
    if (read.refusal) co_return read;
    if (busy) {
      read.refusal = Refusal{503, std::move(*busy)};
    } else if (!parser.fault().empty()) {
      read.refusal = refusal_of_fault(parser);
    } else if (timed_out) {
      read.refusal = Refusal{408, limits.reason(limit)};
    } else {
      read.refusal = refusal_of(ec, options);
    }
    co_return read;
  }
  read.request->trailers = parser.take_trailers();
  read.request->body = parser.body().take();
  co_return read;
}

aio::awaitable<boost::system::error_code> RequestReader::read_some() {
  const std::size_t room = boost::beast::read_size(buffer_, READ_SIZE);
  if (room == 0) co_return http::error::buffer_overflow;
  auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), tuple_awaitable);
  buffer_.commit(n);
  co_return ec;
}

std::optional<std::string> RequestReader::count_body(Admission::Ticket& admitted, std::size_t arrived) {
  if (admitted) return admitted.grow_to(arrived);
  std::string refusal;
  admitted = core_.admission.admit(client_, arrived, refusal);
  if (admitted) return std::nullopt;
  return refusal;
}

aio::awaitable<boost::system::error_code> RequestReader::send_continue() {
  http::response<http::empty_body> go_on{http::status::continue_, 11};
  auto [ec, n] = co_await http::async_write(socket_, go_on, tuple_awaitable);
  co_return ec;
}

}  // namespace tarn_agents::net::detail
