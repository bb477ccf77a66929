#include "tarn_agents/platform/tarn_inference/google/access_token_source.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include <deque>
#include <mutex>
#include <optional>

namespace tarn_agents::tarn_inference::google {

namespace {

using Clock = std::chrono::system_clock;

struct CachedToken {
  std::string value;
  Clock::time_point refresh_at;
};

long long seconds_since_epoch(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

struct AccessTokenSource::State {
  State(ServiceAccount a, transport::ClientSettings settings)
      : account(std::move(a)), http(settings, "tarn_inference.google") {}

  ServiceAccount account;
  transport::RetryingClient http;
  std::mutex mutex;
  std::optional<CachedToken> cached;
  // The tokens kept out of error texts: the current one and the last few it
  // replaced (a line written just after a refresh may still carry the one
  // before); older ones are forgotten, or a long-running server would keep
  // every token it ever had.
  std::deque<common::ScopedSecret> redacted;
};

AccessTokenSource::AccessTokenSource(ServiceAccount account, transport::ClientSettings settings)
    : state_(std::make_shared<State>(std::move(account), settings)) {}

const ServiceAccount& AccessTokenSource::account() const noexcept { return state_->account; }

aio::awaitable<std::string> AccessTokenSource::token() const {
  auto state = state_;
  {
    std::lock_guard lock(state->mutex);
    if (state->cached && Clock::now() < state->cached->refresh_at) co_return state->cached->value;
  }
  co_return co_await fetch(std::move(state));
}

aio::awaitable<std::string> AccessTokenSource::fetch(std::shared_ptr<State> state) {
  auto now = Clock::now();
  std::string body = "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=" +
                     state->account.signed_assertion(seconds_since_epoch(now));
  net::Headers headers;
  headers.set("Content-Type", "application/x-www-form-urlencoded");
  headers.set("Accept", "application/json");
  net::Request request("POST", state->account.token_uri(), headers, std::move(body));
  auto response = co_await state->http.send(std::move(request));
  auto answer = transport::parse_object(response.body, "The token answer");
  auto token = transport::text_at(answer, "access_token");
  if (token.empty()) throw common::ValueError("The token answer of " + state->account.token_uri() + " holds no access_token");
  auto lifetime = std::chrono::seconds(transport::count_at(answer, "expires_in"));
  std::lock_guard lock(state->mutex);
  state->redacted.emplace_back(token);
  while (state->redacted.size() > AccessTokenSource::REDACTED_TOKENS) state->redacted.pop_front();
  state->cached = CachedToken{token, now + lifetime - AccessTokenSource::EXPIRY_MARGIN};
  co_return token;
}

}  // namespace tarn_agents::tarn_inference::google
