#include "tarn_agents/platform/ordo_connectors/connector.hpp"

namespace tarn_agents::ordo_connectors {

namespace json = boost::json;

OrdoConnector::OrdoConnector(std::string api_base_url, std::string api_key, ConnectionOptions options)
    : api_(std::move(api_base_url), std::move(api_key), options) {}

std::pair<json::value, json::object> OrdoConnector::execute(std::string_view action, std::string_view endpoint,
                                                            int max_attempts, const json::object& input_) const {
  int attempts = 0;
  json::value response = api_.with_attempts(max_attempts, attempts, [&] { return api_.execute(action, endpoint, input_); });
  return {std::move(response), json::object{{"attempts", attempts}}};
}

std::vector<std::string> OrdoConnector::get_available_modules() const {
  json::value answer = api_.list_modules();
  const json::value* modules = answer.is_object() ? answer.get_object().if_contains("modules") : nullptr;
  if (!modules || !modules->is_array()) {
    throw PlatformError(200, "connector platform answered no \"modules\" list");
  }
  std::vector<std::string> names;
  for (const auto& name : modules->get_array()) {
    if (!name.is_string()) throw PlatformError(200, "connector platform listed a module name that is not a text");
    names.emplace_back(name.get_string());
  }
  return names;
}

}  // namespace tarn_agents::ordo_connectors
