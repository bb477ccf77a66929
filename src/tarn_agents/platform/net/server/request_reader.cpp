#include "tarn_agents/platform/net/server/detail/request_reader.hpp"

#include "tarn_agents/platform/net/server/detail/appended_body.hpp"
#include "tarn_agents/platform/net/server/detail/server_core.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <tuple>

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

// Room for a whole header block and then some, for the chunk-size lines and
// trailers of a chunked body.
std::size_t read_buffer_limit(const ServerOptions& options) {
  return std::min<std::size_t>(options.header_limit, UINT32_MAX) + 64 * 1024;
}

std::string describe(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return std::to_string(time.count() / 1000) + " s";
  return std::to_string(time.count()) + " ms";
}

// The authority and the origin form ("/path?query") of an absolute-form
// target ("http://host:port/path?query"), which a client may send to any
// server (RFC 9112 3.2.2); nothing for any other form.
std::optional<std::pair<std::string, std::string>> split_absolute_form(std::string_view target) {
  const std::size_t scheme_end = absolute_scheme_length(target);
  if (scheme_end == 0) return std::nullopt;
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
  request.body = message.body().take();
  return request;
}

using RequestParser = http::request_parser<AppendedStringBody>;

bool has_field(const RequestParser& parser, http::field name) {
  return parser.get().find(name) != parser.get().end();
}

// The last coding the Transfer-Encoding fields name, as sent (cut to 64
// bytes).
std::string last_transfer_coding(const RequestParser& parser) {
  std::string_view last;
  for (const auto& field : parser.get()) {
    if (field.name() != http::field::transfer_encoding) continue;
    std::string_view value = field.value();
    for (;;) {
      const std::size_t comma = value.find(',');
      std::string_view coding = value.substr(0, comma);
      const std::size_t begin = coding.find_first_not_of(" \t");
      if (begin != std::string_view::npos) last = coding.substr(begin, coding.find_last_not_of(" \t") + 1 - begin);
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return std::string(last.substr(0, 64));
}

constexpr std::string_view BOTH_LENGTHS = "the request has both Transfer-Encoding and Content-Length";

// Why the length of a request's body, its head read, cannot be known (RFC
// 9112 6.3): a Transfer-Encoding that does not end with chunked, or one
// beside a Content-Length. Its bytes would otherwise be read as the next
// request.
std::optional<std::string> unknown_length(const RequestParser& parser) {
  if (!has_field(parser, http::field::transfer_encoding)) return std::nullopt;
  if (has_field(parser, http::field::content_length)) return std::string(BOTH_LENGTHS);
  if (parser.chunked()) return std::nullopt;
  return "the request's Transfer-Encoding ends with \"" + last_transfer_coding(parser) +
         "\", not chunked, so the length of its body cannot be known";
}

// A line of the head ends with a bare LF (the parser reads it as a
// malformed version, field or value).
bool bare_line_feed(std::string_view unparsed) {
  const std::string_view head = unparsed.substr(0, unparsed.find("\r\n\r\n"));
  for (std::size_t at = head.find('\n'); at != std::string_view::npos; at = head.find('\n', at + 1))
    if (at == 0 || head[at - 1] != '\r') return true;
  return false;
}

// Why the parser refused a request, for the errors whose reason needs no
// more than their code.
constexpr std::pair<http::error, std::string_view> PARSE_ERROR_REASONS[] = {
    {http::error::multiple_content_length, "the request's Content-Length fields differ"},
    {http::error::bad_chunk,
     "a chunk's size is not a hexadecimal number of at most 64 bits, or its data does not end with CRLF"},
    {http::error::bad_chunk_extension, "a chunk extension is malformed"},
    {http::error::bad_method, "the request line's method is not a token"},
    {http::error::bad_target, "the request line's target is malformed"},
    {http::error::bad_version, "the request line's HTTP version is malformed"},
    {http::error::bad_field, "a header field's name is malformed"},
    {http::error::bad_value, "a header field's value holds a character not allowed there"},
    {http::error::bad_obs_fold, "a header field is folded over several lines"},
};

// The refusal of a request whose read failed with `ec`, saying why; nothing
// when the client went away (or the server is being stopped). `unparsed` is
// what the parser has not taken (the head, when it failed there).
std::optional<Refusal> refusal_of(boost::system::error_code ec, const RequestParser& parser,
                                  std::string_view unparsed, const ServerOptions& options) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
    return std::nullopt;
  if (ec == http::error::header_limit)
    return Refusal{431, "the header block is larger than the " + std::to_string(options.header_limit) +
                            " bytes the server takes"};
  if (ec == http::error::body_limit)
    return Refusal{413, "the request body is larger than the " + std::to_string(options.body_limit) +
                            " bytes the server takes"};
  // The parser stops at the field it refuses: the fields before it are there.
  std::string why;
  if (ec == http::error::bad_line_ending || (!parser.is_header_done() && bare_line_feed(unparsed))) {
    why = "a line of the request does not end with CRLF";
  } else if (ec == http::error::bad_content_length) {
    why = has_field(parser, http::field::transfer_encoding)
              ? std::string(BOTH_LENGTHS)
              : "the request's Content-Length is not a number of bytes (decimal digits alone)";
  } else if (ec == http::error::bad_transfer_encoding) {
    why = has_field(parser, http::field::content_length)
              ? std::string(BOTH_LENGTHS)
              : "the request's Transfer-Encoding names a coding after chunked";
  } else if (ec == http::error::buffer_overflow) {
    why = "a chunk's size line or the trailer block is longer than the " +
          std::to_string(read_buffer_limit(options)) + " bytes the server takes";
  } else {
    why = "the request is not HTTP/1.1 the server can read (" + ec.message() + ")";
    for (const auto& [error, reason] : PARSE_ERROR_REASONS)
      if (ec == error) why = reason;
  }
  return Refusal{400, std::move(why)};
}

}  // namespace

ReadLimits::ReadLimits(const ServerOptions& options, time_point first_byte)
    : options_(options), whole_by_(first_byte + options.read_timeout) {}

void ReadLimits::body_awaited(time_point now) {
  body_start_ = now;
  last_arrival_ = now;
}

void ReadLimits::body_read(std::size_t bytes_read, std::size_t body_arrived, time_point now) {
  if (bytes_read > 0) last_arrival_ = now;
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
                             const Admission::Address& client)
    : socket_(socket), watchdog_(watchdog), core_(core), client_(client), buffer_(read_buffer_limit(core.options)) {}

aio::awaitable<bool> RequestReader::wait_for_request(std::optional<Refusal>& refusal) {
  const bool first = !begun_;
  const auto limit = first ? core_.options.read_timeout : core_.options.idle_timeout;
  watchdog_.arm(limit);
  auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(REQUEST_READ), tuple_awaitable);
  const bool timed_out = watchdog_.timed_out();
  watchdog_.disarm();
  // Ended by the limit or the server's stop: a request may have arrived
  // meanwhile, while the loop was busy with other connections before it
  // came to the limit. It is served: closing would drop it unread, which
  // its client sees as a reset without an answer.
  if (ec == asio::error::operation_aborted) {
    n = read_arrived();
  } else if (ec) {
    co_return false;  // closed
  }
  if (n == 0) {
    if (first && timed_out)
      refusal = Refusal{408, "no request arrived within " + describe(limit) + " of the connection opening"};
    co_return false;
  }
  buffer_.commit(n);
  begun_ = true;
  co_return true;
}

std::size_t RequestReader::read_arrived() {
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(buffer_.prepare(REQUEST_READ), ec);  // the socket is non-blocking
  return ec ? 0 : n;
}

aio::awaitable<ReadRequest> RequestReader::read(Admission::Ticket& admitted) {
  const auto& options = core_.options;
  RequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.header_limit, UINT32_MAX)));
  parser.body_limit(options.body_limit);
  ReadLimits limits(options, Watchdog::clock::now());
  auto limit = ReadLimits::Limit::head;
  watchdog_.arm_read_until(limits.next().first);
  std::optional<std::string> busy;
  std::optional<std::string> bad_framing;
  auto [ec, n] = co_await http::async_read_header(socket_, buffer_, parser, tuple_awaitable);
  if (!ec) bad_framing = unknown_length(parser);
  if (!ec && !bad_framing) {
    // Weighed by its head: refused unread when it would not fit. Its place
    // is taken once its body begins to arrive (its head when it has none,
    // or waits for "100 Continue").
    const bool has_body = !parser.is_done();
    const bool wants_continue = has_body && parser.get()[http::field::expect] == "100-continue";
    const std::size_t first_step =
        has_body ? static_cast<std::size_t>(std::min<std::uint64_t>(
                       parser.content_length().value_or(Admission::FIRST_BODY_STEP), Admission::FIRST_BODY_STEP))
                 : 0;
    busy = core_.admission.check(client_, first_step);
    if (!busy && (!has_body || wants_continue || buffer_.size() > 0)) busy = count_body(admitted, 0);
    if (!busy && wants_continue) ec = co_await send_continue();
    limits.body_awaited(Watchdog::clock::now());
    while (!busy && !ec && !parser.is_done()) {
      const auto [due, which] = limits.next();
      limit = which;
      watchdog_.arm_read_until(due);
      std::tie(ec, n) = co_await http::async_read_some(socket_, buffer_, parser, tuple_awaitable);
      if (ec) break;
      limits.body_read(n, parser.get().body().size(), Watchdog::clock::now());
      busy = count_body(admitted, parser.get().body().size());
    }
  }
  const bool timed_out = watchdog_.timed_out();
  watchdog_.disarm();
  ReadRequest read;
  if (busy || ec || bad_framing) {
    admitted.reset();
    if (bad_framing) {
      read.refusal = Refusal{400, std::move(*bad_framing)};
    } else if (busy) {
      read.refusal = Refusal{503, std::move(*busy)};
    } else if (timed_out) {
      read.refusal = Refusal{408, limits.reason(limit)};
    } else {
      const auto unparsed = buffer_.cdata();
      read.refusal =
          refusal_of(ec, parser, {static_cast<const char*>(unparsed.data()), unparsed.size()}, options);
    }
    co_return read;
  }
  read.keep_alive = parser.get().keep_alive();
  read.http10 = parser.get().version() < 11;
  read.request = to_request(parser.release());
  co_return read;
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
