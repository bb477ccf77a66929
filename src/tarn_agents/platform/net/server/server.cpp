#include "tarn_agents/platform/net/server.hpp"

#include "tarn_agents/platform/aio/free_memory.hpp"
#include "tarn_agents/platform/aio/process_end.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/net/server/detail/accept_loop.hpp"
#include "tarn_agents/platform/net/server/detail/session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace tarn_agents::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

boost::json::value ServerRequest::json() const {
  boost::system::error_code ec;
  auto value = common::parse_json(body, ec);
  if (ec) throw common::ValueError("request body is not valid JSON: " + ec.message());
  return value;
}

ServerResponse ServerResponse::json(const boost::json::value& value, int status) {
  ServerResponse response;
  response.status = status;
  response.headers.set("Content-Type", "application/json");
  response.body = common::json_text(value);
  return response;
}

ServerResponse ServerResponse::text(std::string body, int status, std::string content_type) {
  ServerResponse response;
  response.status = status;
  response.headers.set("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

aio::awaitable<void> Exchange::start_stream(int status, Headers headers) {
  return session_.start_stream(*this, status, std::move(headers));
}

aio::awaitable<void> Exchange::start_sse(Headers headers) {
  Headers all{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
  all.update(headers);
  return start_stream(200, std::move(all));
}

aio::awaitable<void> Exchange::write(std::string_view data) { return session_.write_chunk(data); }

namespace {

// Where the first CR or LF of `text` is, or npos. Two vector scans: every
// event's data is searched, and find_first_of looks up both characters for
// every byte.
std::size_t line_break_in(std::string_view text) {
  if (text.empty()) return std::string_view::npos;
  const auto* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
  const std::size_t before_lf = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
  if (const auto* cr = static_cast<const char*>(std::memchr(text.data(), '\r', before_lf)))
    return static_cast<std::size_t>(cr - text.data());
  return lf ? before_lf : std::string_view::npos;
}

void check_single_line(std::string_view field, const std::string& value) {
  if (line_break_in(value) != std::string_view::npos)
    throw common::ValueError("event " + std::string(field) + " must not contain a line break");
}

// A "data:" line for each line of `data` (split at CRLF, CR or LF).
void append_data_lines(std::string& text, std::string_view data) {
  for (;;) {
    auto end = line_break_in(data);
    text += "data: ";
    text += data.substr(0, end);
    text += '\n';
    if (end == std::string_view::npos) break;
    bool crlf = data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n';
    data.remove_prefix(end + (crlf ? 2 : 1));
  }
}

aio::awaitable<void> write_owned(Exchange& exchange, std::string text) { co_await exchange.write(text); }

}  // namespace

aio::awaitable<void> Exchange::send_event(const SseEvent& event) {
  check_single_line("type", event.event);
  check_single_line("id", event.id);
  if ((event.event.empty() || event.event == "message") && event.id.empty()) return send_data(event.data);
  std::string text;
  text.reserve(event.event.size() + event.id.size() + event.data.size() + 32);
  if (!event.event.empty() && event.event != "message") text.append("event: ").append(event.event) += '\n';
  if (!event.id.empty()) text.append("id: ").append(event.id) += '\n';
  append_data_lines(text, event.data);
  text += '\n';
  return write_owned(*this, std::move(text));
}

// One line of data, the usual case, goes out as it stands between its field
// name and the blank line: no text is put together for it.
aio::awaitable<void> Exchange::send_data(std::string_view data) {
  if (line_break_in(data) == std::string_view::npos)
    return session_.write_chunk(std::array<std::string_view, 3>{"data: ", data, "\n\n"});
  std::string text;
  text.reserve(data.size() + 32);
  append_data_lines(text, data);
  text += '\n';
  return write_owned(*this, std::move(text));
}

aio::awaitable<void> Exchange::send_data(std::span<const std::string> data, bool last) {
  static_assert(MAX_DATA_BATCH <= detail::Session::MAX_GATHERED_CHUNKS);
  if (data.size() > MAX_DATA_BATCH) throw common::ValueError("too many events for one write");
  std::array<std::array<std::string_view, 3>, MAX_DATA_BATCH> chunks;
  // Texts only for data of several lines (rare): kept out of the frame,
  // which then stays small enough for the thread's recycled frames.
  std::unique_ptr<std::array<std::string, MAX_DATA_BATCH>> texts;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::string_view one = data[i];
    if (line_break_in(one) == std::string_view::npos) {
      chunks[i] = {"data: ", one, "\n\n"};
    } else {
      if (!texts) texts = std::make_unique<std::array<std::string, MAX_DATA_BATCH>>();
      std::string& text = (*texts)[i];
      append_data_lines(text, one);
      text += '\n';
      chunks[i] = {text, {}, {}};
    }
  }
  co_await session_.write_chunks(std::span<const std::array<std::string_view, 3>>(chunks.data(), data.size()), last);
}

bool Exchange::client_gone() const noexcept { return session_.client_gone(); }

Server::Server(ServerOptions options) : core_(std::make_shared<detail::ServerCore>(std::move(options))) {}

Server::~Server() {
  // At the process's end (a static server) nothing waits for long answers.
  stop(aio::process_ending() ? EXIT_STOP_GRACE : DEFAULT_STOP_GRACE);
  // On one of its own threads (its last owner released in a handler) that
  // only asked for the stop: the stopper, which owns the core, goes on
  // alone and frees it once the loops' threads have ended.
  std::lock_guard lock(core_->mutex);
  if (core_->stopper.joinable()) core_->stopper.detach();
}

void Server::route(std::string method, std::string path, Handler handler) {
  if (core_->started) throw common::RuntimeError("routes must be added before the server starts");
  core_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void Server::busy_answer(BusyAnswer answer) {
  if (core_->started) throw common::RuntimeError("the busy answer must be set before the server starts");
  core_->busy_answer = std::move(answer);
}

int Server::start() {
  auto& core = *core_;
  if (core.started) throw common::RuntimeError("the server was already started");
  aio::keep_freed_blocks_for_large_work();  // a large request's blocks are used again, not faulted in afresh
  // The descriptor limit is raised first: the bound left unset comes from it.
  const detail::ConnectionLimits limits = detail::connection_limits_at_start(core.options);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(core.options.host, ec);
  if (ec) throw common::ValueError("invalid host address '" + core.options.host + "'");
  tcp::endpoint endpoint(address, static_cast<unsigned short>(core.options.port));
  const int threads = std::max(1, core.options.threads);
  for (int i = 0; i < threads; ++i) core.loops.push_back(std::make_unique<asio::io_context>(1));
  core.acceptor.emplace(*core.loops.front());
  core.acceptor->open(endpoint.protocol(), ec);
  if (!ec) core.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core.acceptor->bind(endpoint, ec);
  if (!ec) core.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    core.acceptor.reset();
    core.loops.clear();
    throw common::ConnectionError("cannot listen on " + core.options.host + ":" +
                                  std::to_string(core.options.port) + ": " + ec.message());
  }
  port_ = core.acceptor->local_endpoint().port();
  // A change that may let a waiting connection in ends the waits for a
  // place, on the listener's loop (the timers are that loop's alone). A
  // lane of connections for each loop.
  core.connections.configure(
      limits, [&core] { asio::post(*core.loops.front(), [&core] { core.wake_accepting(); }); }, core.loops.size());
  core.accept_pause.emplace(*core.loops.front());
  core.accept_wake.emplace(*core.loops.front());
  core.accept_log.emplace(*core.loops.front(), core.options.host + ":" + std::to_string(port_),
                          core.connections.limits());
  asio::co_spawn(core.acceptor->get_executor(), detail::accept_loop(core), asio::detached);
  // Under the lock, so that a stop asked for on a loop thread meanwhile finds
  // every thread.
  std::lock_guard lock(core.mutex);
  core.started = true;
  core.accepting = true;
  for (auto& loop : core.loops) {
    core.threads.emplace_back([&core, &loop = *loop] {
      aio::ProcessEndWatch exit_here_ends_the_process;
      {
        // Known as one of the server's own before it runs anything.
        std::lock_guard marking(core.mutex);
        core.thread_marks.push_back(aio::this_thread_mark());
      }
      aio::LoopMarker marker(&loop);
      // A loop runs until the server stops, also while it has no connection.
      auto keep_running = asio::make_work_guard(loop);
      loop.run();
    });
  }
  return port_;
}

bool Server::running() const noexcept {
  std::lock_guard lock(core_->mutex);
  return core_->started && !core_->stopped;
}

void Server::stop(std::chrono::milliseconds grace) {
  detail::ServerCore::request_stop(core_, grace);
  std::unique_lock lock(core_->mutex);
  // On one of its loops the stop is only asked for (see server.hpp).
  if (!core_->started || core_->on_own_thread()) return;
  std::thread stopper = std::move(core_->stopper);
  if (stopper.joinable()) {
    lock.unlock();
    stopper.join();
    return;
  }
  if (core_->end_unstarted_stop(lock)) return;
  // Another thread joins the stopper.
  core_->changed.wait(lock, [&] { return core_->stopped; });
}

void Server::wait() {
  std::unique_lock lock(core_->mutex);
  if (core_->on_own_thread())
    throw common::RuntimeError(
        "Server::wait() was called on one of the server's own threads, which would wait for itself to end; "
        "a handler that ends its server calls stop(), which there asks for the stop and returns at once");
  core_->changed.wait(lock, [&] { return !core_->started || core_->stopped; });
}

}  // namespace tarn_agents::net
