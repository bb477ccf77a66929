#pragma once
// One curl transfer driven by the awaiting coroutine's executor: the sockets
// curl asks about are watched with Asio descriptors, and curl acts on them
// only inside pump(), called from the coroutine that wants headers or the
// next body chunk. Nothing reads between pulls, so an unread stream exerts
// back-pressure through TCP. The multi handle (and with it the idle
// connections) may be shared with the other transfers of the loop: see
// curl_loop.hpp.
//
// A request goes out as the client's other paths send it (CurlAttempts):
// when the prerequest hook stops curl, the transfer runs once more with a
// fresh connection or fails. Each run has an easy handle of its own (see
// CurlShare), and what curl hands over of the answer is read as the
// client's other paths read it (CurlAnswerCheck). Where that reading has
// the answer whole and curl reads on (it frames the body otherwise, until
// the close, say), the transfer ends there and its connection is closed.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/client/detail/curl_answer_check.hpp"
#include "tarn_agents/platform/net/client/detail/curl_attempts.hpp"
#include "tarn_agents/platform/net/client/detail/curl_loop.hpp"
#include "tarn_agents/platform/net/client/detail/transfer.hpp"

#include "tarn_agents/platform/aio/wake_signal.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <curl/curl.h>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::net::detail {

class CurlTransfer final : public Transfer, public std::enable_shared_from_this<CurlTransfer>, private TransferEvents {
 public:
  // What curl is asked to do: the whole exchange, or only to connect (and
  // hand the connected socket over, see take_socket).
  enum class Mode { exchange, connect_only };

  // `request` carries the merged headers; the transfer keeps its own copy.
  CurlTransfer(aio::executor ex, const ClientOptions& options, SharedRequest request, Mode mode = Mode::exchange);
  ~CurlTransfer() override;

  aio::awaitable<void> await_headers() override;
  aio::awaitable<std::optional<std::string>> next_chunk() override;
  std::string effective_url() const override;

  // After a connect_only transfer connected: a descriptor of its own for
  // the connected socket (curl closes its own when the transfer ends).
  // common::ConnectionError when there is none.
  int take_socket();

 private:
  void apply_body_bound() override {
    if (body_bound_) check_.bound_body(*body_bound_);
  }
  struct Watch;
  struct Ready {
    curl_socket_t fd;
    int flags;
  };
  enum class Goal { headers, chunk };
  // Why this run of curl's was stopped, when it was.
  enum class Stop {
    none,
    fresh_connection,     // run again on a fresh connection
    closed_after_sending, // the request may not be sent again
    switched_protocols,   // a 101 nobody asked for
  };

  // A new easy handle set up for this transfer, or nullptr.
  CURL* new_easy();
  // The check of an answer to this transfer's request, before any of it came.
  CurlAnswerCheck answer_check() const;
  aio::awaitable<void> pump(Goal goal);
  void process();
  void arm(const std::shared_ptr<Watch>& watch);
  void arm_idle_timer();
  // Wakes the pump; `in_place` false from inside curl, which must not be
  // called again before it returns.
  void notify(bool in_place = true);
  void progress();
  // Once curl is done: the failure, or the next run.
  void settle();
  void run_again_on_a_fresh_connection();
  // The answer is whole as check_ reads it, and curl reads on: ended here.
  void end_where_the_answer_ends();
  // The connection the answer comes on carries no other request: curl
  // closes it when the transfer ends, and the registry holds it unfit.
  void carry_no_other_request();

  bool on_socket(curl_socket_t fd, int what) override;
  void on_done(CURLcode result) override;
  void wake() override { notify(false); }
  static size_t on_write(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t dl_now, curl_off_t, curl_off_t ul_now);
  static int on_prerequest(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);

  aio::executor ex_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool verify_;
  bool trust_env_;
  Mode mode_;
  std::shared_ptr<CurlLoop> loop_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};

  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::vector<Ready> ready_;
  boost::asio::steady_timer idle_timer_;
  bool idle_due_ = false;
  bool idle_armed_ = false;
  std::chrono::steady_clock::time_point deadline_;
  aio::WakeSignal wake_;

  bool started_ = false;
  bool headers_done_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::exception_ptr failure_;
  CurlAnswerCheck check_;
  std::string body_;
  curl_off_t last_dl_ = 0, last_ul_ = 0;

  // How often curl came to send the request; of this run, on which
  // connection last, and what the answer allows that connection.
  CurlAttempts attempts_;
  CurlConnections::Held connection_;
  std::optional<std::chrono::milliseconds> idle_allowed_;
  Stop stop_ = Stop::none;
};

}  // namespace tarn_agents::net::detail
