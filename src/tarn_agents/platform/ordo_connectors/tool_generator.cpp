#include "tarn_agents/platform/ordo_connectors/tool_generator.hpp"

#include "tarn_agents/platform/ordo_connectors/connector_tool.hpp"
#include "tarn_agents/platform/ordo_connectors/errors.hpp"

namespace tarn_agents::ordo_connectors {

namespace json = boost::json;

namespace {

[[noreturn]] void malformed(const std::string& app, std::size_t index, const std::string& field,
                            const std::string& problem) {
  throw PlatformError(200, "connector platform described tool " + std::to_string(index) + " of '" + app + "' with " +
                               field + (problem.empty() ? std::string() : " " + problem));
}

std::string text_field(const json::object& entry, const std::string& app, std::size_t index, const char* field,
                       const std::string& fallback, bool required) {
  const json::value* value = entry.if_contains(field);
  if (!value || value->is_null()) {
    if (required) malformed(app, index, std::string("no \"") + field + "\"", "");
    return fallback;
  }
  if (!value->is_string() || value->get_string().empty()) {
    malformed(app, index, std::string("\"") + field + "\"", "that is not a non-empty text");
  }
  return std::string(value->get_string());
}

std::shared_ptr<ConnectorTool> tool_from(const std::shared_ptr<const PlatformApi>& api, const std::string& app,
                                         std::size_t index, const json::value& described) {
  if (!described.is_object()) malformed(app, index, "a description", "that is not a record");
  const json::object& entry = described.get_object();
  std::string name = text_field(entry, app, index, "name", "", true);
  std::string endpoint = text_field(entry, app, index, "endpoint", name, false);
  std::string description;
  if (const json::value* value = entry.if_contains("description"); value && !value->is_null()) {
    if (!value->is_string()) malformed(app, index, "\"description\"", "that is not a text");
    description = std::string(value->get_string());
  }
  json::object parameters;
  if (const json::value* value = entry.if_contains("parameters"); value && !value->is_null()) {
    if (!value->is_object()) malformed(app, index, "\"parameters\"", "that is not a JSON Schema record");
    parameters = value->get_object();
  }
  return std::make_shared<ConnectorTool>(api, app, std::move(endpoint), std::move(name), std::move(description),
                                         std::move(parameters));
}

}  // namespace

ORDOConnectorToolGenerator::ORDOConnectorToolGenerator(std::string api_base_url, std::string api_key,
                                                       std::string app_name, ConnectionOptions options)
    : api_(std::make_shared<const PlatformApi>(std::move(api_base_url), std::move(api_key), options)),
      app_name_(std::move(app_name)) {}

chat::Tools ORDOConnectorToolGenerator::generate_tools() const {
  json::value answer = api_->list_tools(app_name_);
  const json::value* described = answer.is_object() ? answer.get_object().if_contains("tools") : nullptr;
  if (!described || !described->is_array()) {
    throw PlatformError(200, "connector platform answered no \"tools\" list for '" + app_name_ + "'");
  }
  chat::Tools tools;
  std::size_t index = 0;
  for (const auto& entry : described->get_array()) tools.push_back(tool_from(api_, app_name_, index++, entry));
  return tools;
}

}  // namespace tarn_agents::ordo_connectors
