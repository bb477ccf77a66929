#include "tarn_agents/platform/ordo_connectors/platform_api.hpp"

#include "tarn_agents/platform/common/json_parse.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/ordo_connectors/errors.hpp"

#include <boost/json/serialize.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>

#include <thread>

namespace tarn_agents::ordo_connectors {

namespace json = boost::json;

namespace {

// How much of an error body a PlatformError message quotes.
constexpr std::size_t ERROR_BODY_QUOTE = 500;

std::string checked_base_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty()) {
    throw common::ValueError("connector platform address must be an http or https address, got '" + url + "'");
  }
  return url;
}

std::string checked_key(std::string key) {
  if (key.empty()) throw common::ValueError("connector platform API key cannot be empty");
  // It travels in a header: a line break would end the header early.
  if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw common::ValueError("connector platform API key must not hold line breaks or NUL characters");
  }
  common::register_secret(key);  // kept out of the error texts that quote the service's answers
  return key;
}

std::string segment(std::string_view text) { return boost::urls::encode(text, boost::urls::pchars); }

std::string quoted_body(const std::string& body) { return common::redacted_excerpt(body, ERROR_BODY_QUOTE, "..."); }

// The platform's own explanation in an error answer ({"error": {"message"}}
// or {"error": "text"}), else the body itself.
std::string error_message(const net::Response& response) {
  boost::system::error_code ec;
  json::value answer = common::parse_json(response.body, ec);
  if (!ec && answer.is_object()) {
    const json::value* error = answer.get_object().if_contains("error");
    if (error && error->is_string()) return std::string(error->get_string());
    if (error && error->is_object()) {
      const json::value* message = error->get_object().if_contains("message");
      if (message && message->is_string()) return std::string(message->get_string());
    }
  }
  return response.body.empty() ? "HTTP " + std::to_string(response.status) + " error" : quoted_body(response.body);
}

}  // namespace

PlatformApi::PlatformApi(std::string api_base_url, std::string api_key, ConnectionOptions options)
    : base_url_(checked_base_url(std::move(api_base_url))),
      api_key_(checked_key(std::move(api_key))),
      options_(options),
      http_(net::ClientOptions{.timeout = options.timeout}) {}

json::value PlatformApi::list_modules() const { return call("GET", "/v1/modules", nullptr); }

json::value PlatformApi::execute(std::string_view app, std::string_view endpoint, const json::object& input) const {
  json::value body = json::object{{"input", input}};
  return call("POST", "/v1/apps/" + segment(app) + "/endpoints/" + segment(endpoint), &body);
}

json::value PlatformApi::list_tools(std::string_view app) const {
  return call("GET", "/v1/apps/" + segment(app) + "/tools", nullptr);
}

json::value PlatformApi::call(const std::string& method, const std::string& path, const json::value* body) const {
  net::Headers headers{{"Authorization", "Bearer " + api_key_}, {"Accept", "application/json"}};
  std::string text;
  if (body) {
    headers.set("Content-Type", "application/json");
    text = json::serialize(*body);
  }
  net::Response response = http_.request(net::Request(method, base_url_ + path, std::move(headers), std::move(text)));
  if (!response.is_success()) {
    throw PlatformError(response.status, "connector platform " + method + " " + path + " failed with " +
                                             std::to_string(response.status) + ": " + error_message(response));
  }
  boost::system::error_code ec;
  json::value answer = common::parse_json(response.body, ec);
  if (ec) {
    throw PlatformError(response.status, "connector platform " + method + " " + path +
                                             " answered a body that is not JSON: " + quoted_body(response.body));
  }
  return answer;
}

void PlatformApi::pause_before(int attempt) const {
  auto delay = options_.retry_delay;
  for (int i = 2; i < attempt && delay < std::chrono::seconds(10); ++i) delay *= 2;
  if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

bool PlatformApi::retryable(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformError& e) {
    return e.retryable();
  } catch (const common::ConnectionError&) {
    return true;
  } catch (const common::TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tarn_agents::ordo_connectors
