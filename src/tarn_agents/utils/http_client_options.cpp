#include "tarn_agents/utils/http_client_options.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/object.hpp>

#include <cmath>

namespace tarn_agents {

namespace json = boost::json;

namespace {

bool bool_option(const json::value& v, std::string_view key) {
  if (!v.is_bool()) throw common::TypeError("HTTP client option '" + std::string(key) + "' must be a boolean");
  return v.get_bool();
}

}  // namespace

net::ClientOptions http_client_options_from_kwargs(const json::value& kwargs) {
  net::ClientOptions options;
  if (kwargs.is_null()) return options;
  const json::object* map = kwargs.if_object();
  if (!map) throw common::TypeError("HTTP client options must be a map");
  for (const auto& [key, value] : *map) {
    if (key == "timeout") {
      if (value.is_null()) {
        options.timeout.reset();
      } else if (value.is_number() && !value.is_bool()) {
        const double seconds = value.to_number<double>();
        if (!(seconds >= 0) || !std::isfinite(seconds))
          throw common::TypeError("HTTP client option 'timeout' must be a non-negative number of seconds");
        options.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
      } else {
        throw common::TypeError("HTTP client option 'timeout' must be a number of seconds or null");
      }
    } else if (key == "headers") {
      const json::object* headers = value.if_object();
      if (!headers) throw common::TypeError("HTTP client option 'headers' must be a map of texts");
      for (const auto& [name, text] : *headers) {
        if (!text.is_string()) throw common::TypeError("HTTP header '" + std::string(name) + "' must be a text");
        options.headers.set(std::string(name), std::string(text.get_string()));
      }
    } else if (key == "trust_env") {
      options.trust_env = bool_option(value, key);
    } else if (key == "follow_redirects") {
      options.follow_redirects = bool_option(value, key);
    } else if (key == "verify") {
      options.verify = bool_option(value, key);
    } else if (key == "max_redirects") {
      if (!value.is_int64()) throw common::TypeError("HTTP client option 'max_redirects' must be an integer");
      options.max_redirects = static_cast<int>(value.get_int64());
    } else {
      throw common::TypeError("Unsupported HTTP client option: '" + std::string(key) + "'");
    }
  }
  return options;
}

}  // namespace tarn_agents
