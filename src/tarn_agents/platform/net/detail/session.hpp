#pragma once
// The server's internals: the shared core (routes, io_context, the set of
// live connections) and one connection's session.

#include "tarn_agents/platform/net/detail/admission.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>

namespace tarn_agents::net::detail {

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

  // Registers a session unless the server is stopping.
  bool add(const std::shared_ptr<Session>& session);
  void remove(Session* session);
  // Runs `action` on the loop of every live session.
  void for_each_session(void (Session::*action)());
  // The last request of aio::LARGE_WORK_BYTES or more has ended: the
  // allocator's free memory goes back to the system, the tops of the loops'
  // own arenas included, unless large work starts again meanwhile.
  void large_work_over();

  ServerOptions options;
  Admission admission;
  std::vector<Route> routes;
  BusyAnswer busy_answer;  // empty: a short text
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  bool started = false;
  bool stopping = false;
  bool stopped = false;
  std::vector<std::thread> threads;
  // One loop per server thread; connections are handed to them in turn, so a
  // connection's work stays on one thread with no hand-offs between threads.
  // Declared last so that they are destroyed first: the coroutine frames they
  // still hold unregister their sessions from the members above.
  std::vector<std::unique_ptr<boost::asio::io_context>> loops;
  std::size_t next_loop = 0;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  using tcp = boost::asio::ip::tcp;

  Session(ServerCore& core, tcp::socket socket);
  ~Session();

  aio::awaitable<void> run();
  tcp::socket::executor_type executor() { return socket_.get_executor(); }
  // Called on the session's loop when the server stops: an idle
  // connection is closed, a busy one is closed after its response.
  void begin_stop();
  // Cancels the running handler and closes the connection.
  void force_stop();

  // Used by Exchange.
  aio::awaitable<void> start_stream(Exchange& exchange, int status, Headers headers);
  aio::awaitable<void> write_chunk(std::string_view data);
  // One chunk made of the pieces, in one write, without joining them first.
  aio::awaitable<void> write_chunk(std::array<std::string_view, 3> pieces);
  // Chunks made of pieces, all in one write: the same bytes as writing them
  // one by one. At most MAX_GATHERED_CHUNKS. With `last`, the stream's end
  // (the last chunk) goes in the same write.
  static constexpr std::size_t MAX_GATHERED_CHUNKS = 12;
  aio::awaitable<void> write_chunks(std::span<const std::array<std::string_view, 3>> chunks, bool last);
  bool client_gone() const noexcept { return gone_; }

 private:
  aio::awaitable<bool> serve_one();
  aio::awaitable<std::optional<ServerRequest>> read_request();
  // Counts `arrived` bytes of the request's body, taking its place first
  // when it has none; the reason when it does not fit.
  std::optional<std::string> count_body(std::size_t arrived);
  // What the client sent and the socket holds now (without waiting), read
  // into the buffer's free room; 0 for nothing.
  std::size_t read_arrived();
  aio::awaitable<boost::system::error_code> send_continue();
  aio::awaitable<void> dispatch(Exchange& exchange);
  aio::awaitable<bool> write_response(ServerResponse response, bool keep_alive);
  // Answers `status` with a text saying why, and closes the connection.
  aio::awaitable<void> reject(int status, std::string_view why);
  // Answers with `answer` and closes the connection gracefully.
  aio::awaitable<void> reject(ServerResponse answer);
  template <class Buffers>
  aio::awaitable<boost::system::error_code> send(const Buffers& buffers);
  // Frames the chunks (see write_chunks) and writes what the socket takes
  // now; the rest is copied into `unsent`.
  boost::system::error_code write_chunks_now(std::span<const std::array<std::string_view, 3>> chunks, bool last,
                                             std::string& unsent);
  // The time limit of the phase in progress (reading, writing, waiting for
  // the next request): `arm` starts one, `disarm` ends it. The timer is set
  // only when a limit comes earlier than its expiry; when it fires before the
  // limit, it is set again for it.
  void arm(std::chrono::milliseconds limit);
  void arm_until(boost::asio::steady_timer::time_point deadline);
  void disarm();
  void wait_for_deadline();
  void watch_client();
  void client_went_away();
  void close();
  template <class Buffers>
  aio::awaitable<void> write_body(Buffers buffers);

  ServerCore& core_;
  tcp::socket socket_;
  // The client's address, for its share of the admission and the requests.
  Admission::Address client_{};
  std::string remote_address_;
  // Holds what is read and not yet parsed: a header block, a chunk-size line
  // or a trailer (the body goes straight to the request). Bounded, because
  // the parser limits neither chunk extensions nor trailers.
  boost::beast::flat_buffer buffer_;
  boost::asio::steady_timer watchdog_;
  boost::asio::steady_timer::time_point deadline_ = boost::asio::steady_timer::time_point::max();
  bool watchdog_waiting_ = false;
  bool timed_out_ = false;
  std::uint64_t watch_phase_ = 0;
  bool idle_ = false;
  bool stop_requested_ = false;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool http10_ = false;   // the request is HTTP/1.0
  bool chunked_ = false;  // the started stream's body is chunked
  bool stream_ended_ = false;  // its end was sent with its last events
  bool gone_ = false;
  boost::asio::cancellation_signal handler_cancel_;
  // The admission of the request being read or served (empty while a body
  // has not begun to arrive).
  Admission::Ticket admitted_;
};

}  // namespace tarn_agents::net::detail
