#include "tarn_agents/tools/tool_config_injector.hpp"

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
  static Registry instance;
  return instance;
}

Injected& injected_or_throw(Registry& r, const chat::BaseTool& tool, std::string_view operation) {
  if (auto* entry = r.find(tool)) return *entry;
  throw common::AttributeError("tool '" + tool.name + "' has no attribute '" + std::string(operation) +
                               "': no configuration was injected into it");
}

std::string schema_name(const ConfigSchemaPtr& schema) { return schema ? schema->name() : "None"; }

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

}  // namespace tarn_agents
