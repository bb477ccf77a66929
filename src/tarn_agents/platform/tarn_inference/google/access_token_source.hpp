#pragma once
// OAuth access tokens for a service account: the signed assertion is traded
// at the account's token address, and the token is kept until shortly before
// it expires. Each token is kept out of error texts until a couple of
// refreshes after it was replaced. Copies share the cached token; calls from
// several threads at once are safe (two may fetch at the same moment; both
// tokens are valid).

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/tarn_inference/google/service_account.hpp"
#include "tarn_agents/platform/tarn_inference/transport/retrying_client.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace tarn_agents::tarn_inference::google {

class AccessTokenSource {
 public:
  // A token is fetched again this long before it expires.
  static constexpr std::chrono::seconds EXPIRY_MARGIN{60};
  // How many of the latest tokens are kept out of error texts (the current
  // one and those it replaced); older ones are forgotten.
  static constexpr std::size_t REDACTED_TOKENS = 3;

  AccessTokenSource(ServiceAccount account, transport::ClientSettings settings);

  const ServiceAccount& account() const noexcept;

  // A valid access token. Errors: ApiError when the token address refuses
  // the assertion, common::ValueError for an answer without a token, and
  // the transport's errors.
  aio::awaitable<std::string> token() const;

 private:
  struct State;
  static aio::awaitable<std::string> fetch(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace tarn_agents::tarn_inference::google
