#include "tarn_agents/config/httpx_client_options.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace fields = record_fields;

HttpxClientOptions HttpxClientOptions::from_json(const boost::json::object& object, const std::string& path) {
  HttpxClientOptions options;
  for (const auto& [key, value] : object) {
    const auto field = fields::path_of(path, key);
    if (key == "timeout") {
      options.timeout = fields::read_float(value, field);
    } else if (key == "trust_env") {
      options.trust_env = fields::read_bool(value, field);
    } else if (key == "follow_redirects") {
      options.follow_redirects = fields::read_bool(value, field);
    } else {
      options.extra[key] = value;
    }
  }
  return options;
}

HttpxClientOptions HttpxClientOptions::from_json(const boost::json::value& value, const std::string& path) {
  if (!value.is_object()) {
    throw common::ValidationError(path, "Input should be a valid dictionary or instance of HttpxClientOptions");
  }
  return from_json(value.get_object(), path);
}

boost::json::object HttpxClientOptions::to_map(const DumpOptions& options) const {
  boost::json::object out;
  fields::put(out, "timeout", boost::json::value(timeout), options);
  fields::put(out, "trust_env", boost::json::value(trust_env), options);
  fields::put(out, "follow_redirects", boost::json::value(follow_redirects), options);
  for (const auto& [key, value] : extra) {
    fields::put(out, key, value.is_null() ? std::nullopt : std::optional<boost::json::value>(value), options);
  }
  return out;
}

}  // namespace tarn_agents
