#pragma once
// One run of curl's of an S3 exchange, on an easy handle of its own (a
// handle used for an earlier transfer keeps state of it that some libcurl
// releases read again), driven to its end on the calling thread.
//
// The request goes out as the HTTP client's curl path sends it: the
// connection registry and CurlAttempts let it go out only on a connection
// fit to carry it (nothing waits on a kept one, neither bytes nobody asked
// for nor the store's end), and again only where it may be sent again. The
// answer is read as every HTTP reader of the library reads it
// (CurlAnswerCheck): each head judged once by the framing decision, the
// body taken as that decision frames it, and an answer curl would read
// otherwise refused. Where the decision has the answer whole and curl reads
// on, the run ends there. A connection whose answer was refused, that
// brought bytes after its answer or whose head does not keep it is marked
// unfit before curl can hand it to another exchange.

#include <curl/curl.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "tarn_agents/platform/net/client/detail/curl_answer_check.hpp"
#include "tarn_agents/platform/net/client/detail/curl_attempts.hpp"
#include "tarn_agents/platform/net/client/detail/curl_connections.hpp"
#include "tarn_agents/platform/objstore/detail/transfer_watch.hpp"
#include "tarn_agents/platform/objstore/exchange_records.hpp"

namespace tarn_agents::objstore::detail {

// What the runs of one pool have in common.
struct RunContext {
  CURLSH* share;
  net::detail::CurlConnections& connections;
  const ExchangeOptions& options;
};

class ExchangeRun {
 public:
  // `headers`: the request's header lines, kept by the caller for the run.
  // TransportError when curl cannot make a handle.
  ExchangeRun(const RunContext& context, const ExchangeRequest& request, curl_slist* headers,
              net::detail::CurlAttempts& attempts, TransferWatch& watch, bool fresh_connection);
  ~ExchangeRun();
  ExchangeRun(const ExchangeRun&) = delete;
  ExchangeRun& operator=(const ExchangeRun&) = delete;

  // Runs curl until the exchange ends or the run is stopped.
  void perform();
  // The run was stopped so that the request goes on a fresh connection.
  bool wants_fresh_connection() const noexcept { return stop_ == Stop::fresh_connection; }
  // The answer (a refused body included); TransportError or
  // SlowTransferError when there is none.
  ExchangeResponse take_response();

 private:
  enum class Stop { none, fresh_connection, closed_after_sending, switched_protocols };

  void set_up(bool fresh_connection);
  bool bounded() const noexcept { return request_.max_body && success_; }
  void refuse(std::uint64_t size, bool announced) noexcept;
  // The failure met inside a callback; curl is stopped by the callback's
  // answer, and the connection is not used again.
  void fail_inside_curl() noexcept;
  // While curl runs the transfer: its connection carries no other request
  // (curl closes it when the transfer ends, and the registry holds it unfit).
  void carry_no_other_request() noexcept;
  // "Reading object 'k' in bucket 'b'", for the exchange's errors.
  std::string doing_what() const;
  [[noreturn]] void raise(const std::string& why) const;
  [[noreturn]] void raise(std::exception_ptr failure) const;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_prerequest(void* self, char* remote_ip, char* local_ip, int remote_port, int local_port);

  const RunContext& context_;
  const ExchangeRequest& request_;
  net::detail::CurlAttempts& attempts_;
  TransferWatch& watch_;
  CURL* easy_;
  char error_text_[CURL_ERROR_SIZE] = {};

  net::detail::CurlAnswerCheck check_;
  net::detail::CurlConnections::Held connection_;
  std::optional<std::chrono::milliseconds> idle_allowed_;
  ExchangeResponse response_;
  bool success_ = false;  // the final head is a 2xx one
  bool final_head_ = false;
  bool ended_here_ = false;  // the decision had the answer whole; curl read on
  Stop stop_ = Stop::none;
  std::exception_ptr failure_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace tarn_agents::objstore::detail
