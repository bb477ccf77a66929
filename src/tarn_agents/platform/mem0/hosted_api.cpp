#include "tarn_agents/platform/mem0/hosted_api.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/platform/mem0/errors.hpp"

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

namespace tarn_agents::mem0 {

namespace json = boost::json;

namespace {

// How much of an error body an ApiError message quotes.
constexpr std::size_t ERROR_BODY_QUOTE = 500;

std::string normalized_host(std::optional<std::string> given) {
  std::string host = given ? std::move(*given) : std::string(DEFAULT_HOST);
  while (!host.empty() && host.back() == '/') host.pop_back();
  auto url = boost::urls::parse_absolute_uri(host);
  if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
    throw common::ValueError("mem0 host must be an http or https address, got '" + host + "'");
  }
  return host;
}

std::string checked_key(std::string key) {
  if (common::is_blank(key)) throw common::ValueError("mem0 API key cannot be empty");
  // It travels in a header: a line break would end the header early.
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw common::ValueError("mem0 API key must not hold line breaks or NUL characters");
  }
  common::register_secret(key);  // kept out of the error texts that quote the service's answers
  return key;
}

std::string quoted_body(const std::string& body) { return common::redacted_excerpt(body, ERROR_BODY_QUOTE, "..."); }

}  // namespace

HostedApi::HostedApi(std::string api_key, std::optional<std::string> host, std::chrono::milliseconds timeout)
    : api_key_(checked_key(std::move(api_key))),
      host_(normalized_host(std::move(host))),
      http_(net::ClientOptions{.timeout = timeout}) {}

json::value HostedApi::ping() const {
  json::value answer = call("GET", "/v1/ping/", nullptr);
  const auto* record = answer.if_object();
  const json::value* status = record ? record->if_contains("status") : nullptr;
  if (!status || !status->is_string() || status->get_string() != "ok") {
    const json::value* message = record ? record->if_contains("message") : nullptr;
    throw ApiError(200, message && message->is_string() ? quoted_body(std::string(message->get_string()))
                                                        : std::string("API key is invalid"));
  }
  return answer;
}

json::value HostedApi::search(const std::string& query, const std::string& user_id, int limit) const {
  json::value body = json::object{{"query", query},
                                  {"output_format", "v1.1"},
                                  {"top_k", limit},
                                  {"filters", json::object{{"user_id", user_id}}}};
  return call("POST", "/v3/memories/search/", &body);
}

json::value HostedApi::add(const json::array& messages, const std::string& user_id) const {
  json::value body = json::object{{"messages", messages}, {"user_id", user_id}};
  return call("POST", "/v3/memories/add/", &body);
}

json::value HostedApi::call(const std::string& method, const std::string& path, const json::value* body) const {
  net::Headers headers{{"Authorization", "Token " + api_key_}, {"Accept", "application/json"}};
  std::string text;
  if (body) {
    headers.set("Content-Type", "application/json");
    text = json::serialize(*body);
  }
  net::Response response = http_.request(net::Request(method, host_ + path, std::move(headers), std::move(text)));
  if (!response.is_success()) {
    std::string message = response.body.empty() ? "HTTP " + std::to_string(response.status) + " error"
                                                : quoted_body(response.body);
    throw ApiError(response.status, "mem0 " + method + " " + path + " failed with " +
                                        std::to_string(response.status) + ": " + message);
  }
  boost::system::error_code ec;
  json::value answer = common::parse_json(response.body, ec);
  if (ec) {
    throw ApiError(response.status,
                   "mem0 " + method + " " + path + " answered a body that is not JSON: " + quoted_body(response.body));
  }
  return answer;
}

}  // namespace tarn_agents::mem0
