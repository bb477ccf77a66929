/*
 * Runs one plain HTTP exchange on a non-blocking socket as coroutines on the loop's own thread. A
 * plan made beforehand supplies the parsed target, the request head and the loop's connection
 * pool; await_headers then takes or opens a connection, writes the request and reads up to the
 * final head, and next_chunk must follow it, since it uses the reader made there. Reads and writes
 * are tried at once and wait only when the socket would block. Each wait shares one deadline,
 * which progress moves forward, and finish settles whether the connection returns to the pool.
 */
#include "tarn_agents/platform/net/client/detail/direct_transfer.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client/detail/curl_transfer.hpp"
#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"

#include <boost/asio/query.hpp>
#include <boost/asio/redirect_error.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace tarn_agents::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Curl takes no proxy for an http:// address unless one of these is set.
// One pass over the environment (getenv would make one per name, and this
// is asked before every request).
bool proxy_in_environment() {
  // The equals sign is part of each name, so a longer variable such as http_proxy_old does not
  // match, while http_proxy set to an empty value does.
  static constexpr std::string_view NAMES[] = {"http_proxy=", "HTTP_PROXY=", "all_proxy=", "ALL_PROXY="};
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* text = *entry;
    if (text[0] != 'h' && text[0] != 'H' && text[0] != 'a' && text[0] != 'A') continue;
    for (std::string_view name : NAMES)
      if (std::strncmp(text, name.data(), name.size()) == 0) return true;
  }
  return false;
}

// The failure texts curl gives for the same events.
std::string failure_text(const char* what, const boost::system::error_code& ec) {
  // The message appears twice: a reset on Linux reads "Recv failure: Connection reset by peer
  // (Connection reset by peer)".
  return std::string(what) + ec.message() + " (" + ec.message() + ")";
}

}  // namespace

DirectTransfer::Plan DirectTransfer::target_for(const aio::executor& ex, const ClientOptions& options,
                                                const Request& request) {
  asio::io_context* loop = aio::current_loop();
  // The pool belongs to the current loop and is used by its thread only, so the executor must run
  // on that same loop. An empty plan sends the request through curl.
  if (!loop || &asio::query(ex, asio::execution::context) != static_cast<asio::execution_context*>(loop)) return {};
  if (options.trust_env && proxy_in_environment()) return {};
  auto& connections = asio::use_service<PlainConnections>(*loop);
  auto target = connections.target(request.url);
  if (!target) return {};
  auto head = request_head(*target, request);
  if (!head) return {};
  return Plan{std::move(target), std::move(*head), &connections};
}

DirectTransfer::DirectTransfer(aio::executor ex, const ClientOptions& options, SharedRequest request, Plan plan)
    : Transfer(options, std::move(request)),
      timeout_(options.timeout),
      trust_env_(options.trust_env),
      plan_(std::move(plan)),
      ex_(std::move(ex)) {
  // This check may throw, and a constructor that throws gets no destructor call, so it must
  // precede transfer_started or the running count would never come down again.
  check_headers(request_->headers);
  plan_.connections->transfer_started();
}

DirectTransfer::~DirectTransfer() {
  drop_connection();
  plan_.connections->transfer_ended();
}

void DirectTransfer::drop_connection() noexcept {
  if (!connection_) return;
  boost::system::error_code ec;
  connection_->socket().close(ec);
  connection_.reset();
}

aio::awaitable<void> DirectTransfer::await_headers() {
  // Keeps the transfer alive while the coroutine is suspended, even if the caller lets go of it.
  auto self = shared_from_this();
  progress();
  // Two passes at most: the second always connects anew, so reused_ is false and read_head can
  // then only succeed or throw.
  for (bool fresh = false;; fresh = true) {
    connection_ = fresh ? nullptr : plan_.connections->take(plan_.target->origin);
    reused_ = connection_ != nullptr;
    if (!reused_) co_await connect();
    reader_.emplace(request_->method == "HEAD");
    apply_body_bound();
    sent_ = 0;
    send_failure_.clear();
    co_await send();
    if (co_await read_head()) co_return;
    // The kept connection was closed before any answer: once more on a new
    // one, unless the server may have acted on the request.
    drop_connection();
    if (sent_ > 0 && !may_send_again(request_->method)) std::rethrow_exception(closed_after_sending());
  }
}

aio::awaitable<void> DirectTransfer::connect() {
  ClientOptions connecting;
  connecting.timeout = timeout_;
  connecting.trust_env = trust_env_;
  auto transfer = std::make_shared<CurlTransfer>(ex_, connecting, std::make_shared<const Request>("GET", request_->url),
                                                 CurlTransfer::Mode::connect_only);
  co_await transfer->await_headers();  // returns once connected; fails as any transfer fails to connect
  const int fd = transfer->take_socket();
  transfer.reset();  // curl closes its own descriptor
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  boost::system::error_code ec;
  PlainConnection::Socket socket(ex_);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ec.assign(errno, boost::system::system_category());
  } else {
    socket.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    // Without non-blocking mode, write_some and read_some would hold up the whole loop instead of
    // reporting would_block.
    if (!ec) socket.non_blocking(true, ec);
  }
  if (ec) {
    // Once assigned, the socket owns the descriptor and closes it itself; before that it must be
    // closed here, or it would leak.
    if (!socket.is_open()) ::close(fd);
    throw common::ConnectionError("cannot use the connection: " + ec.message());
  }
  connection_ = std::make_unique<PlainConnection>(std::move(socket));
  // The time spent connecting does not count against the first wait of the exchange.
  progress();
}

aio::awaitable<void> DirectTransfer::send() {
  const std::string& head = plan_.head;
  const std::string& body = request_->body;
  const std::size_t total = head.size() + body.size();
  // sent_ counts through head and body as one sequence. With a head of 200 bytes, a body of 1000
  // and sent_ at 500, the next write starts at body offset 300 and has 700 bytes left.
  while (sent_ < total) {
    std::array<asio::const_buffer, 2> parts;
    if (sent_ < head.size()) {
      parts = {asio::buffer(head.data() + sent_, head.size() - sent_), asio::buffer(body)};
    } else {
      parts = {asio::buffer(body.data() + (sent_ - head.size()), total - sent_), asio::const_buffer()};
    }
    boost::system::error_code ec;
    const std::size_t n = connection_->socket().write_some(parts, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      co_await wait(Wait::write);
      continue;
    }
    if (ec) {
      // The server may have answered before it stopped reading (a body it
      // refuses): the answer is read, and the failure raised without one.
      send_failure_ = failure_text("Send failure: ", ec);
      break;
    }
    sent_ += n;
    progress();
  }
}

aio::awaitable<bool> DirectTransfer::read_head() {
  // The answer takes the server at least a round trip: no read before the
  // socket says so.
  bool wait_first = true;
  while (!reader_->head_done()) {
    if (!co_await read_more(std::exchange(wait_first, false))) {
      if (!reader_->received_any() && reused_) co_return false;
      read_end();
    }
  }
  status_ = reader_->status();
  headers_ = reader_->take_headers();
  idle_limit_ = idle_time_allowed(headers_);
  // An answer that is already whole, such as one without a body, releases its connection here,
  // before the caller asks for a chunk.
  if (reader_->done()) finish();
  co_return true;
}

aio::awaitable<std::optional<std::string>> DirectTransfer::next_chunk() {
  auto self = shared_from_this();
  // Time the consumer spent between pulls is not held against the server.
  progress();
  for (;;) {
    // Body data comes before the complete_ check, because the last read may both bring data and
    // finish the answer; that data is still handed out after the connection has gone.
    if (reader_->has_body()) co_return reader_->take_body();
    if (complete_) co_return std::nullopt;
    if (!co_await read_more()) read_end();
    if (reader_->done()) finish();
  }
}

aio::awaitable<bool> DirectTransfer::read_more(bool wait_first) {
  // One buffer per thread: what it receives is read before anything else runs.
  thread_local std::array<char, 64 * 1024> inbox;
  if (wait_first) co_await wait(Wait::read);
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = connection_->socket().read_some(asio::buffer(inbox), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      co_await wait(Wait::read);
      continue;
    }
    if (ec == asio::error::eof) co_return false;
    if (ec) {
      // On a kept connection an error before any answer byte counts as a close, so await_headers
      // decides about sending again. Otherwise an earlier send failure is reported first.
      if (reused_ && !reader_->received_any()) co_return false;
      if (!reader_->received_any() && !send_failure_.empty()) throw common::ConnectionError(send_failure_);
      throw common::ConnectionError(failure_text("Recv failure: ", ec));
    }
    progress();
    reader_->read({inbox.data(), n});
    co_return true;
  }
}

void DirectTransfer::read_end() {
  if (!reader_->received_any())
    throw common::ConnectionError(send_failure_.empty() ? "Empty reply from server" : send_failure_);
  reader_->read_end();
}

void DirectTransfer::finish() {
  if (complete_) return;
  complete_ = true;
  // After a failed send the request went out incomplete, so the connection cannot carry another
  // one even if the answer was read whole.
  if (connection_ && reader_->connection_reusable() && send_failure_.empty()) {
    plan_.connections->give_back(plan_.target->origin, std::move(connection_), idle_limit_);
  } else {
    drop_connection();
  }
}

aio::awaitable<void> DirectTransfer::wait(Wait what) {
  watch();
  boost::system::error_code ec;
  co_await connection_->socket().async_wait(what == Wait::read ? tcp::socket::wait_read : tcp::socket::wait_write,
                                            asio::redirect_error(aio::use_awaitable, ec));
  // Unlinked before either throw below, so that no ended wait stays on the watch.
  unwatch();
  // Checked before ec, since a stall cancels the wait and would otherwise surface as a plain
  // cancellation error.
  if (connection_->stalled()) std::rethrow_exception(stall_failure(*timeout_));
  if (ec) throw boost::system::system_error(ec);
}

void DirectTransfer::watch() {
  if (timeout_) plan_.connections->stalls().watch(*connection_, *timeout_, deadline_);
}

void DirectTransfer::unwatch() noexcept {
  if (timeout_) plan_.connections->stalls().unwatch(*connection_);
}

void DirectTransfer::progress() {
  // Counted from the last progress, not from the start of a wait: with a 30 s time-out and bytes
  // last moved at second 10, a wait begun at second 12 ends by second 40.
  if (timeout_) deadline_ = std::chrono::steady_clock::now() + *timeout_;
}

}  // namespace tarn_agents::net::detail
