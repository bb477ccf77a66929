#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"

#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/logger.hpp"
#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/transport/detail/retry_policy.hpp"

#include <fmt/format.h>

#include <optional>
#include <type_traits>

namespace tarn_agents::tarn_inference::transport {

namespace {

using Clock = std::chrono::steady_clock;

net::ClientOptions with_timeout(net::ClientOptions options, const ClientSettings& settings) {
  if (settings.timeout > 0) {
    options.timeout = std::chrono::milliseconds(static_cast<long long>(settings.timeout * 1000.0));
  } else {
    options.timeout = std::nullopt;
  }
  return options;
}

// The address without its query: a query may carry a key.
std::string loggable_url(const std::string& url) { return url.substr(0, url.find('?')); }

// What to do after a failed attempt: the wait before the next one, or
// nothing when the failure is final.
struct Outcome {
  std::exception_ptr failure;
  std::optional<std::chrono::milliseconds> wait;
};

aio::awaitable<std::string> error_body(net::Response& response) { co_return response.body; }
aio::awaitable<std::string> error_body(net::StreamResponse& response) { co_return co_await response.read(); }

// One attempt of `request` (shared with the attempt, not copied, unless the
// preparer changes it for this attempt): the whole answer, or its headers
// with the body still unread.
template <class R>
aio::awaitable<R> open(const net::Client& http, net::SharedRequest request, const AttemptPreparer& prepare) {
  if (prepare) {
    auto attempt_request = *request;
    prepare(attempt_request);
    request = std::make_shared<const net::Request>(std::move(attempt_request));
  }
  if constexpr (std::is_same_v<R, net::Response>) {
    co_return co_await http.request(std::move(request));
  } else {
    co_return co_await http.stream(std::move(request));
  }
}

template <class R>
aio::awaitable<R> with_retries(net::Client http, ClientSettings settings, std::string log_name,
                               AttemptPreparer prepare, net::SharedRequest request) {
  std::optional<Clock::time_point> deadline;
  if (settings.timeout > 0) {
    deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(settings.timeout * 1000.0));
  }
  for (int attempt_number = 0;; ++attempt_number) {
    Outcome outcome;
    bool retryable = false;
    try {
      R response = co_await open<R>(http, request, prepare);
      if (response.is_success()) co_return std::move(response);
      auto body = co_await error_body(response);
      auto error = api_error_from_response(response.status, body);
      if (!is_retryable_status(response.status)) throw error;
      retryable = true;
      outcome.wait = retry_delay(attempt_number, response.headers, body);
      outcome.failure = std::make_exception_ptr(error);
    } catch (const common::TimeoutError&) {
      retryable = true;
      outcome.failure = std::current_exception();
      outcome.wait = backoff_delay(attempt_number);
    } catch (const common::ConnectionError&) {
      retryable = true;
      outcome.failure = std::current_exception();
      outcome.wait = backoff_delay(attempt_number);
    }
    bool out_of_time = deadline && Clock::now() + *outcome.wait >= *deadline;
    if (!retryable || attempt_number >= settings.max_retries || out_of_time) std::rethrow_exception(outcome.failure);
    logkit::get_logger(log_name).info(fmt::format("Retrying request to {} in {:.3f} seconds (retry {} of {}): {}",
                                                  loggable_url(request->url),
                                                  static_cast<double>(outcome.wait->count()) / 1000.0,
                                                  attempt_number + 1, settings.max_retries,
                                                  common::exception_message(outcome.failure)));
    co_await aio::sleep(*outcome.wait);
  }
}

}  // namespace

RetryingClient::RetryingClient(ClientSettings settings, std::string log_name, net::ClientOptions options,
                               AttemptPreparer prepare)
    : settings_(settings),
      log_name_(std::move(log_name)),
      http_(with_timeout(std::move(options), settings)),
      prepare_(std::move(prepare)) {}

aio::awaitable<net::Response> RetryingClient::send(net::Request request) const {
  // Copies, so the call does not depend on this object staying alive.
  return with_retries<net::Response>(http_, settings_, log_name_, prepare_,
                                     std::make_shared<const net::Request>(std::move(request)));
}

aio::awaitable<net::StreamResponse> RetryingClient::open_stream(net::Request request) const {
  return with_retries<net::StreamResponse>(http_, settings_, log_name_, prepare_,
                                           std::make_shared<const net::Request>(std::move(request)));
}

}  // namespace tarn_agents::tarn_inference::transport
