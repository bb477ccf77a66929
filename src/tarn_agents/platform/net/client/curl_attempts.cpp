#include "tarn_agents/platform/net/client/detail/curl_attempts.hpp"

#include "tarn_agents/platform/net/client/detail/reuse_rules.hpp"

namespace tarn_agents::net::detail {

CurlAttempts::Verdict CurlAttempts::before_sending(CurlConnections::Found found, CURL* easy) {
  using Found = CurlConnections::Found;
  if (++attempts_ == 1) return found == Found::unfit ? Verdict::fresh_connection : Verdict::send;
  // Curl sends the request again: the kept connection it went out on died
  // without an answer. What curl counts as sent of it stays counted.
  long sent = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
  if (sent_again_ || (sent > 0 && !may_send_again(method_))) return Verdict::closed_after_sending;
  sent_again_ = true;
  return found == Found::fresh ? Verdict::send : Verdict::fresh_connection;
}

bool CurlAttempts::next_run() {
  // A fresh connection is never found unfit and curl sends nothing again
  // on one, so a request runs twice at most.
  attempts_ = 0;
  return ++runs_ <= 2;
}

}  // namespace tarn_agents::net::detail
