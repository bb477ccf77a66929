#pragma once
// One connection's session: it waits for a request, has it read (see
// RequestReader), answers it (or the refusal), and streams an answer while
// watching for the client's departure, until the connection is to close.

#include "tarn_agents/platform/net/server.hpp"
#include "tarn_agents/platform/net/server/detail/admission.hpp"
#include "tarn_agents/platform/net/server/detail/connections.hpp"
#include "tarn_agents/platform/net/server/detail/request_reader.hpp"
#include "tarn_agents/platform/net/server/detail/server_core.hpp"
#include "tarn_agents/platform/net/server/detail/watchdog.hpp"

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tarn_agents::net::detail {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using tcp = boost::asio::ip::tcp;

  // `slot` counts the connection among the server's (see Connections) until
  // its socket is closed.
  Session(ServerCore& core, tcp::socket socket, const tcp::endpoint& peer, ConnectionSlot slot);
  ~Session();

  aio::awaitable<void> run();
  tcp::socket::executor_type executor() { return socket_.get_executor(); }
  // Called on the session's loop when the server stops: an idle
  // connection is closed, a busy one is closed after its response.
  void begin_stop();
  // Cancels the running handler and closes the connection.
  void force_stop();
  // Called on the session's loop once the connection, idle or lingering,
  // was claimed to make room for a new one (see Connections): a lingering
  // one is closed at once (what the client sent meanwhile dropped first, so
  // that the close sends no reset); an idle one's wait is cancelled, and
  // the wait closes it when nothing has arrived (see
  // RequestReader::wait_for_request); one whose request is read too slowly
  // is answered 408 and closed (refuse_slow). Nothing, when the claim was
  // answered already.
  void answer_claim();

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
  // The request read whole, or nothing (a refusal has been answered).
  aio::awaitable<std::optional<ServerRequest>> read_request();
  aio::awaitable<void> dispatch(Exchange& exchange);
  aio::awaitable<bool> write_response(ServerResponse response, bool keep_alive);
  // The answer being written closes its connection to give its place to a
  // new connection waiting (see Connections::crowded).
  bool frees_for_newcomers() const;
  template <class Fields>
  void say_how_long_kept(Fields& message) const;
  // Answers a request that is not served, saying why, and closes the
  // connection.
  aio::awaitable<void> refuse(Refusal refusal);
  // Answers with `answer`; the connection then closes (lingering).
  aio::awaitable<void> reject(ServerResponse answer);
  // Answers a connection counted to be refused (its address held its share
  // of the connections, or it found no place in time) with the busy
  // answer, unread.
  aio::awaitable<void> refuse_connection();
  // Closes the connection's sending side after an answer, and reads and
  // drops what the client still sends, within bounds, before it closes.
  aio::awaitable<void> linger();
  // Reads and drops what the socket holds now, up to `limit` bytes, without
  // waiting: the error that ended the reads (would_block when it is empty).
  boost::system::error_code drop_arrived(std::size_t limit, std::size_t& dropped);
  template <class Buffers>
  aio::awaitable<boost::system::error_code> send(const Buffers& buffers);
  // Frames the chunks (see write_chunks) and writes what the socket takes
  // now; the rest is copied into `unsent`.
  boost::system::error_code write_chunks_now(std::span<const std::array<std::string_view, 3>> chunks, bool last,
                                             std::string& unsent);
  void refuse_slow();
  // Writes `answer` without waiting and closes the connection at once.
  void answer_and_close(const std::string& answer);
  void watch_client();
  void client_went_away();
  void close();
  template <class Buffers>
  aio::awaitable<void> write_body(Buffers buffers);

  ServerCore& core_;
  // Before the socket: its place is given back once the socket is closed.
  ConnectionSlot slot_;
  tcp::socket socket_;
  // The client's address, for its share of the admission and the requests.
  Admission::Address client_{};
  std::string remote_address_;
  Watchdog watchdog_;
  RequestReader reader_;
  std::uint64_t watch_phase_ = 0;
  bool idle_ = false;  // waiting for a request: a stop closes it at once
  // An answer (or a stream's head) went out since the last request began:
  // the connection, when it ends, lingers.
  bool answered_ = false;
  bool lingering_ = false;
  Watchdog::time_point lingered_by_;  // the end of the lingering in progress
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
