#include "tarn_agents/platform/a2a/agent_card.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"

#include <algorithm>
#include <initializer_list>

namespace tarn_agents::a2a {

using detail::FieldReader;
using detail::item_path;
using detail::put_optional;
using detail::strings_to_json;

namespace {

// Copies the members of `in` whose keys are not in `known`.
json::object undeclared(const json::object& in, std::initializer_list<std::string_view> known) {
  json::object out;
  for (const auto& [key, value] : in)
    if (std::find(known.begin(), known.end(), std::string_view(key)) == known.end()) out[key] = value;
  return out;
}

void put_strings(json::object& out, std::string_view key, const std::optional<std::vector<std::string>>& items) {
  if (items) out[key] = strings_to_json(*items);
}

}  // namespace

AgentCapabilities AgentCapabilities::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  AgentCapabilities c;
  c.streaming = r.optional_bool("streaming");
  c.push_notifications = r.optional_bool("pushNotifications");
  c.state_transition_history = r.optional_bool("stateTransitionHistory");
  if (auto* items = r.optional_array("extensions")) c.extensions = *items;
  return c;
}

json::object AgentCapabilities::to_json() const {
  json::object out;
  put_optional(out, "streaming", streaming);
  put_optional(out, "pushNotifications", push_notifications);
  put_optional(out, "stateTransitionHistory", state_transition_history);
  put_optional(out, "extensions", extensions);
  return out;
}

AgentSkill AgentSkill::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  AgentSkill s;
  s.id = r.required_string("id");
  s.name = r.required_string("name");
  s.description = r.required_string("description");
  s.tags = r.required_strings("tags");
  s.examples = r.optional_strings("examples");
  s.input_modes = r.optional_strings("inputModes");
  s.output_modes = r.optional_strings("outputModes");
  s.extra = undeclared(r.object(), {"id", "name", "description", "tags", "examples", "inputModes", "outputModes"});
  return s;
}

json::object AgentSkill::to_json() const {
  json::object out;
  out["id"] = id;
  out["name"] = name;
  out["description"] = description;
  out["tags"] = strings_to_json(tags);
  put_strings(out, "examples", examples);
  put_strings(out, "inputModes", input_modes);
  put_strings(out, "outputModes", output_modes);
  for (const auto& [key, value] : extra) out[key] = value;
  return out;
}

AgentCard AgentCard::from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  AgentCard c;
  c.name = r.required_string("name");
  c.description = r.required_string("description");
  c.url = r.required_string("url");
  c.version = r.required_string("version");
  c.protocol_version = r.optional_string("protocolVersion");
  c.preferred_transport = r.optional_string("preferredTransport");
  c.capabilities = AgentCapabilities::from_json(r.required("capabilities"), r.path_of("capabilities"));
  c.default_input_modes = r.required_strings("defaultInputModes");
  c.default_output_modes = r.required_strings("defaultOutputModes");
  const auto& skills = r.required_array("skills");
  for (std::size_t i = 0; i < skills.size(); ++i)
    c.skills.push_back(AgentSkill::from_json(skills[i], item_path(r.path_of("skills"), i)));
  if (auto* p = r.find("provider")) {
    FieldReader pr(*p, r.path_of("provider"));
    c.provider = AgentProvider{pr.required_string("organization"), pr.required_string("url")};
  }
  c.documentation_url = r.optional_string("documentationUrl");
  c.icon_url = r.optional_string("iconUrl");
  c.supports_authenticated_extended_card = r.optional_bool("supportsAuthenticatedExtendedCard");
  c.extra = undeclared(r.object(), {"name", "description", "url", "version", "protocolVersion", "preferredTransport",
                                    "capabilities", "defaultInputModes", "defaultOutputModes", "skills", "provider",
                                    "documentationUrl", "iconUrl", "supportsAuthenticatedExtendedCard"});
  return c;
}

json::object AgentCard::to_json() const {
  json::object out;
  out["name"] = name;
  out["description"] = description;
  out["url"] = url;
  out["version"] = version;
  put_optional(out, "protocolVersion", protocol_version);
  put_optional(out, "preferredTransport", preferred_transport);
  out["capabilities"] = capabilities.to_json();
  out["defaultInputModes"] = strings_to_json(default_input_modes);
  out["defaultOutputModes"] = strings_to_json(default_output_modes);
  json::array skill_items;
  for (const auto& s : skills) skill_items.emplace_back(s.to_json());
  out["skills"] = std::move(skill_items);
  if (provider) out["provider"] = json::object{{"organization", provider->organization}, {"url", provider->url}};
  put_optional(out, "documentationUrl", documentation_url);
  put_optional(out, "iconUrl", icon_url);
  put_optional(out, "supportsAuthenticatedExtendedCard", supports_authenticated_extended_card);
  for (const auto& [key, value] : extra) out[key] = value;
  return out;
}

}  // namespace tarn_agents::a2a
