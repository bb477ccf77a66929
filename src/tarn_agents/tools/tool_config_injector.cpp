#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <map>
#include <mutex>

namespace tarn_agents {

namespace {

// The configuration state of one injected tool.
struct Injected {
  std::weak_ptr<const chat::BaseTool> tool;  // tells a live tool from a new one at the same address
  ConfigSchemaPtr schema;
  ToolConfigPtr config;
};

// Tools may be shared by agents built on different threads.
struct Registry {
  std::mutex mutex;
  std::map<const chat::BaseTool*, Injected> tools;

  Injected* find(const chat::BaseTool& tool) {
    auto it = tools.find(&tool);
    if (it == tools.end()) return nullptr;
    if (it->second.tool.lock().get() != &tool) {
      tools.erase(it);
      return nullptr;
    }
    return &it->second;
  }
  void drop_expired() {
    std::erase_if(tools, [](const auto& entry) { return entry.second.tool.expired(); });
  }
};

Registry& registry() {
  static common::NoDestructor<Registry> instance;  // tools may be used while the process exits
  return *instance;
}

Injected& injected_or_throw(Registry& r, const chat::BaseTool& tool, std::string_view operation) {
  if (auto* entry = r.find(tool)) return *entry;
  throw common::AttributeError("tool '" + tool.name + "' has no operation '" + std::string(operation) +
                               "': no configuration was injected into it");
}

std::string schema_name(const ConfigSchemaPtr& schema) { return schema ? schema->name() : "None"; }

logkit::Logger& injector_logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.tools.tool_config_injector");
  return instance;
}

// Python's text forms of a list and a set of names.
template <class Names>
std::string names_text(const Names& names, const char* open, const char* close) {
  std::string text = open;
  bool first = true;
  for (const auto& name : names) {
    if (!first) text += ", ";
    first = false;
    text += common::py_repr_string(name);
  }
  return text + close;
}

ToolConfigPtr extract_nested_config(const chat::BaseTool& tool, const ConfigSchema& schema,
                                    const boost::json::object& metadata) {
  const auto* per_tool = metadata.if_contains(TOOL_CONFIGS_KEY);
  if (!per_tool || !per_tool->is_object()) return nullptr;
  const auto* entry = per_tool->get_object().if_contains(tool.name);
  if (!entry || !entry->is_object()) return nullptr;
  try {
    return schema.validate(entry->get_object());
  } catch (const std::exception& e) {
    injector_logger().debug("Failed to validate nested config for tool '" + tool.name + "': " + e.what());
    return nullptr;
  }
}

ToolConfigPtr extract_flattened_config(const chat::BaseTool& tool, const ConfigSchema& schema,
                                       const boost::json::object& metadata) {
  const std::vector<std::string> fields = schema.field_names();
  if (fields.empty()) return nullptr;
  boost::json::object collected;
  for (const auto& field : fields) {
    if (const auto* value = metadata.if_contains(field)) collected[field] = *value;
  }
  if (collected.empty()) {
    if (!metadata.empty() && injector_logger().is_enabled_for(logkit::DEBUG)) {
      std::vector<std::string> keys;
      for (const auto& entry : metadata) keys.emplace_back(entry.key());
      injector_logger().debug("No valid config fields found in flattened metadata for tool '" + tool.name +
                              "'. Available metadata keys: " + names_text(keys, "[", "]") +
                              ", Expected config fields: " + names_text(fields, "[", "]"));
    }
    return nullptr;
  }
  std::set<std::string> missing;
  for (const auto& required : schema.required_field_names()) {
    if (!collected.contains(required)) missing.insert(required);
  }
  if (!missing.empty()) {
    injector_logger().warning("Missing required fields for flattened config in tool '" + tool.name +
                              "': " + names_text(missing, "{", "}"));
    return nullptr;
  }
  try {
    return schema.validate(collected);
  } catch (const std::exception& e) {
    injector_logger().debug("Failed to validate flattened config for tool '" + tool.name + "': " + e.what());
    return nullptr;
  }
}

}  // namespace

void inject_config_methods_into_tool(const chat::ToolPtr& tool, ConfigSchemaPtr config_schema) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.drop_expired();
  r.tools[tool.get()] = Injected{tool, std::move(config_schema), nullptr};
}

bool has_injected_config(const chat::BaseTool& tool) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.find(tool) != nullptr;
}

ConfigSchemaPtr injected_config_schema(const chat::BaseTool& tool) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto* entry = r.find(tool);
  return entry ? entry->schema : nullptr;
}

void set_tool_config(const chat::BaseTool& tool, const boost::json::value& config) {
  ConfigSchemaPtr schema;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& entry = injected_or_throw(r, tool, "set_tool_config");
    if (config.is_null()) {
      entry.config = nullptr;
      return;
    }
    schema = entry.schema;
  }
  if (!config.is_object() || !schema) {
    throw common::ValueError("Config must be an instance of " + schema_name(schema) + " or dict, got " +
                             common::py_type_name(config));
  }
  // Validated outside the lock: a schema may take its time or log.
  ToolConfigPtr instance = schema->validate(config.get_object());
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  injected_or_throw(r, tool, "set_tool_config").config = std::move(instance);
}

void set_tool_config(const chat::BaseTool& tool, ToolConfigPtr config) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& entry = injected_or_throw(r, tool, "set_tool_config");
  if (!config) {
    entry.config = nullptr;
    return;
  }
  if (!entry.schema || !entry.schema->is_instance(*config)) {
    throw common::ValueError("Config must be an instance of " + schema_name(entry.schema) + " or dict, got " +
                             schema_name(config->schema));
  }
  entry.config = std::move(config);
}

ToolConfigPtr get_default_config(const chat::BaseTool& tool) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return injected_or_throw(r, tool, "get_default_config").config;
}

bool has_tool_config(const chat::BaseTool& tool) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return injected_or_throw(r, tool, "has_tool_config").config != nullptr;
}

ToolConfigPtr get_tool_config(const chat::BaseTool& tool, const chat::RunConfig* config) {
  ConfigSchemaPtr schema;
  ToolConfigPtr stored;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& entry = injected_or_throw(r, tool, "get_tool_config");
    schema = entry.schema;
    stored = entry.config;
  }
  // Resolved outside the lock: validation may take its time and logs.
  if (config && schema && !config->metadata.empty()) {
    if (auto nested = extract_nested_config(tool, *schema, config->metadata)) return nested;
    if (auto flattened = extract_flattened_config(tool, *schema, config->metadata)) return flattened;
  }
  return stored;
}

ToolConfigPtr get_tool_config(const chat::BaseTool& tool, const chat::RunConfig& config) {
  return get_tool_config(tool, &config);
}

}  // namespace tarn_agents
