#pragma once
// A plain-HTTP exchange the client writes and reads itself on a kept
// connection of its loop (see plain_connections.hpp): the request head as
// curl writes it (request_head.hpp), the answer read by an AnswerReader
// (answer_reader.hpp).
// curl only connects (so names resolve, connections fail and time out as
// in every other transfer) and hands the connected socket over.
//
// A request is sent once. Only when a kept connection turns out closed
// before any answer is it sent again, once, on a new connection: a request
// none of whose bytes could be written, or one a client may repeat (not
// POST nor PATCH, RFC 9110 9.2.2); any other fails, saying it may have been
// processed. A connection goes back to the loop once its answer was read
// whole with nothing after it, within the idle time its server announced;
// a transfer dropped or cancelled before that closes it. The limit on
// stalls is the client's time-out, as for curl's transfers, kept by the
// loop's StallWatch.

#include "tarn_agents/platform/net/client/detail/answer_reader.hpp"
#include "tarn_agents/platform/net/client/detail/plain_connections.hpp"
#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include <optional>

namespace tarn_agents::net::detail {

class DirectTransfer final : public Transfer, public std::enable_shared_from_this<DirectTransfer> {
 public:
  // What a direct transfer of `request` needs, or nothing when curl must
  // run it (not on a library loop, a proxy may apply, not plain HTTP, or a
  // field curl treats specially).
  struct Plan {
    std::shared_ptr<const PlainTarget> target;
    std::string head;
    PlainConnections* connections = nullptr;
    explicit operator bool() const noexcept { return connections != nullptr; }
  };
  static Plan target_for(const aio::executor& ex, const ClientOptions& options, const Request& request);

  DirectTransfer(aio::executor ex, const ClientOptions& options, SharedRequest request, Plan plan);
  ~DirectTransfer() override;

  aio::awaitable<void> await_headers() override;
  aio::awaitable<std::optional<std::string>> next_chunk() override;
  std::string effective_url() const override { return plan_.target->effective_url; }

 private:
  enum class Wait { read, write };

  void apply_body_bound() override {
    if (reader_ && body_bound_) reader_->bound_body(*body_bound_);
  }
  aio::awaitable<void> connect();
  // Sends the request, or as much of it as the server takes (a failure is
  // raised only when no answer follows).
  aio::awaitable<void> send();
  // Reads until the final answer's head is in; false when a kept
  // connection turned out closed before any answer.
  aio::awaitable<bool> read_head();
  // Reads once more (after the socket is readable, with `wait_first`) and
  // reads what came; false at the connection's end.
  aio::awaitable<bool> read_more(bool wait_first = false);
  // At the connection's end: the answer's end, or a failure.
  void read_end();
  aio::awaitable<void> wait(Wait what);
  // The limit on the wait that follows (none without a time-out), and its end.
  void watch();
  void unwatch() noexcept;
  void progress();
  void finish();
  void drop_connection() noexcept;

  std::optional<std::chrono::milliseconds> timeout_;
  bool trust_env_;
  Plan plan_;
  aio::executor ex_;
  std::unique_ptr<PlainConnection> connection_;
  std::optional<AnswerReader> reader_;
  bool reused_ = false;  // the connection carried an earlier request
  std::size_t sent_ = 0;  // bytes of the request written
  std::string send_failure_;  // why the request could not be sent whole
  std::optional<std::chrono::milliseconds> idle_limit_;  // announced by the answer
  bool complete_ = false;  // the answer was read whole
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace tarn_agents::net::detail
