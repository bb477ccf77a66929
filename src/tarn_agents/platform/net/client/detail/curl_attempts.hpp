#pragma once
// When curl may send one request, over the runs of curl's it takes, as the
// client's other paths send it (reuse_rules.hpp). Curl calls its
// prerequest hook each time it comes to send the request, and sends it
// again by itself when a kept connection died without an answer; the
// first time may go out only on a connection fit to carry it, a later one
// only when the request may be sent again, on a fresh connection. A run
// stopped for a fresh connection is followed by one more (curl then told
// to connect afresh), and a request goes out twice at most.

#include "tarn_agents/platform/net/client/detail/curl_connections.hpp"

#include <curl/curl.h>

#include <string>

namespace tarn_agents::net::detail {

class CurlAttempts {
 public:
  enum class Verdict {
    send,
    fresh_connection,      // stop this run; the next runs on a fresh connection
    closed_after_sending,  // stop: the request may not be sent again
  };

  explicit CurlAttempts(std::string method) : method_(std::move(method)) {}

  // Curl comes to send the request in this run of `easy` (its prerequest
  // hook), on the connection `found`.
  Verdict before_sending(CurlConnections::Found found, CURL* easy);
  // Whether the run stopped for a fresh connection may be followed by
  // another; false: the request fails as closed_after_sending().
  bool next_run();
  // Whether curl came to send the request in the current run.
  bool sent_in_this_run() const noexcept { return attempts_ > 0; }

 private:
  std::string method_;
  int attempts_ = 0;         // in this run
  bool sent_again_ = false;  // the one more time a request may go out is used
  int runs_ = 1;
};

}  // namespace tarn_agents::net::detail
