#pragma once
// Sends a provider's requests with the one retry policy that every provider
// shares: a transport failure, a time-out or a retryable status (408, 409,
// 429, 5xx) is retried at most `max_retries` times, after the wait the
// provider asks for (Retry-After) or an exponential back-off; no retry starts
// once `timeout` seconds have passed since the first attempt. A refusal that
// is final raises ApiError with the provider's message.
//
// Cancelling the awaiting coroutine ends the transfer in flight (and a wait
// between attempts) at once.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/net/client.hpp"

#include <functional>
#include <string>

namespace tarn_agents::tarn_inference::transport {

struct ClientSettings {
  int max_retries = 2;
  // Seconds; for connecting, for any stretch without progress, and for the
  // whole run of attempts. 0 = none.
  double timeout = 600.0;
};

// Prepares each attempt's copy of a request just before it is sent (e.g.
// signs it with the current time).
using AttemptPreparer = std::function<void(net::Request&)>;

class RetryingClient {
 public:
  // `log_name` names the logger that reports retries; `options` are the
  // HTTP options beside the time-out.
  RetryingClient(ClientSettings settings, std::string log_name, net::ClientOptions options = {},
                 AttemptPreparer prepare = {});

  const ClientSettings& settings() const noexcept { return settings_; }

  // The whole answer of the first attempt that succeeds.
  aio::awaitable<net::Response> send(net::Request request) const;
  // The answer of the first attempt that succeeds, its body still unread.
  aio::awaitable<net::StreamResponse> open_stream(net::Request request) const;

 private:
  ClientSettings settings_;
  std::string log_name_;
  net::Client http_;
  AttemptPreparer prepare_;
};

}  // namespace tarn_agents::tarn_inference::transport
