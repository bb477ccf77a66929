#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"

#include <chrono>

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

const json::object* object_at(const json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

bool truthy(const json::value& v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_null()) return false;
  if (v.is_number()) return v.to_number<double>() != 0.0;
  if (v.is_string()) return !v.as_string().empty();
  if (v.is_array()) return !v.as_array().empty();
  return !v.as_object().empty();
}

bool same_text(const json::object& a, const json::object& b);

// Equal values written in the same order: what is sent for them is the same.
bool same_text(const json::value& a, const json::value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::kind::string:
      return a.get_string() == b.get_string();
    case json::kind::object:
      return same_text(a.get_object(), b.get_object());
    case json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!same_text(x[i], y[i])) return false;
      return true;
    }
    default:
      return a == b;
  }
}

bool same_text(const json::object& a, const json::object& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->key() != j->key() || !same_text(i->value(), j->value())) return false;
  return true;
}

// Whether `defs` are still what the tools describe (see
// BaseTool::parameters_schema for a tool without a schema).
bool still_described(const chat::Tools& tools, const std::vector<ToolDefinition>& defs) {
  static const common::NoDestructor<json::object> any_arguments({{"type", "object"}, {"properties", json::object{}}});
  std::size_t at = 0;
  for (const auto& tool : tools) {
    if (!tool) continue;
    if (at == defs.size()) return false;
    const ToolDefinition& def = defs[at++];
    const json::object& schema = tool->args_schema.empty() ? *any_arguments : tool->args_schema;
    if (def.name != tool->name || def.description != tool->description || !same_text(def.parameters, schema))
      return false;
  }
  return at == defs.size();
}

}  // namespace

ToolDefinition ToolDefinition::from_json(const json::value& value) {
  if (!value.is_object()) throw common::ValidationError("tools", "each tool must be an object");
  const json::object* obj = &value.as_object();
  if (const auto* fn = object_at(*obj, "function")) obj = fn;
  ToolDefinition def;
  const auto* name = obj->if_contains("name");
  if (!name || !name->is_string() || name->as_string().empty()) {
    throw common::ValidationError("tools.name", "a tool needs a non-empty name");
  }
  def.name = std::string(name->as_string());
  if (const auto* d = obj->if_contains("description"); d && d->is_string()) def.description = std::string(d->as_string());
  for (std::string_view key : {"parameters", "args_schema", "input_schema"}) {
    if (const auto* p = object_at(*obj, key)) {
      def.parameters = *p;
      break;
    }
  }
  if (def.parameters.empty()) def.parameters = json::object{{"type", "object"}, {"properties", json::object{}}};
  return def;
}

BaseLMInvoker::BaseLMInvoker(ModelId model_id, LMInvokerConfig config) : model_id_(std::move(model_id)) {
  const auto& values = config.values;
  if (const auto* h = values.if_contains("default_hyperparameters"); h && !h->is_null()) {
    if (!h->is_object()) throw common::ValidationError("default_hyperparameters", "must be a map");
    default_hyperparameters_ = h->as_object();
  }
  if (const auto* a = values.if_contains("output_analytics")) output_analytics_ = truthy(*a);
  if (config.retry_config) retry_config_ = *config.retry_config;
  if (!config.tools.empty()) {
    tools_ = std::move(config.tools);
  } else if (const auto* t = values.if_contains("tools"); t && !t->is_null()) {
    if (!t->is_array()) throw common::ValidationError("tools", "must be a list");
    std::vector<ToolDefinition> defs;
    for (const auto& item : t->as_array()) defs.push_back(ToolDefinition::from_json(item));
    tools_ = std::move(defs);
  }
}

void BaseLMInvoker::set_tools(const chat::Tools& tools) {
  // The definitions made so far stay while they still describe these tools
  // (an agent sets its tools again before every call, mostly the same ones).
  std::lock_guard lock(tools_mutex_);
  if (const auto* held = std::get_if<chat::Tools>(&tools_); held && *held == tools) return;
  tools_ = tools;
}

void BaseLMInvoker::set_tools(std::vector<ToolDefinition> tools) {
  std::lock_guard lock(tools_mutex_);
  tools_ = std::move(tools);
  definitions_.reset();
}

std::vector<ToolDefinition> BaseLMInvoker::tool_definitions() const { return *current_definitions(); }

namespace {

// The definitions of `tools`: `kept` while it still describes them, else
// made anew and kept. The caller holds the lock over `kept`.
std::shared_ptr<const std::vector<ToolDefinition>> describe_tools(
    const chat::Tools& tools, std::shared_ptr<const std::vector<ToolDefinition>>& kept) {
  if (kept && still_described(tools, *kept)) return kept;
  auto out = std::make_shared<std::vector<ToolDefinition>>();
  for (const auto& tool : tools) {
    if (!tool) continue;
    out->push_back(ToolDefinition{tool->name, tool->description, tool->parameters_schema()});
  }
  kept = std::move(out);
  return kept;
}

}  // namespace

std::shared_ptr<const std::vector<ToolDefinition>> BaseLMInvoker::current_definitions() const {
  std::lock_guard lock(tools_mutex_);
  if (const auto* defs = std::get_if<std::vector<ToolDefinition>>(&tools_)) {
    if (!definitions_) definitions_ = std::make_shared<const std::vector<ToolDefinition>>(*defs);
    return definitions_;
  }
  return describe_tools(std::get<chat::Tools>(tools_), definitions_);
}

std::shared_ptr<const std::vector<ToolDefinition>> BaseLMInvoker::definitions_of(const chat::Tools& tools) const {
  std::lock_guard lock(tools_mutex_);
  return describe_tools(tools, given_definitions_);
}

aio::awaitable<LMInvokeResult> BaseLMInvoker::invoke(std::vector<Message> messages,
                                                     std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  return invoke_with(std::move(messages), current_definitions(), std::move(event_emitter));
}

aio::awaitable<LMInvokeResult> BaseLMInvoker::invoke(std::vector<Message> messages, const chat::Tools& tools,
                                                     std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  return invoke_with(std::move(messages), definitions_of(tools), std::move(event_emitter));
}

aio::awaitable<LMInvokeResult> BaseLMInvoker::invoke_with(std::vector<Message> messages,
                                                          std::shared_ptr<const std::vector<ToolDefinition>> tools,
                                                          std::shared_ptr<tarn_core::EventEmitter> event_emitter) {
  auto started = std::chrono::steady_clock::now();
  auto output = co_await invoke_model(std::move(messages), *tools, std::move(event_emitter));
  if (output_analytics_) {
    output.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    co_return output;
  }
  if (output.tool_calls.empty()) co_return std::move(output.response);
  co_return output;
}

}  // namespace tarn_agents::tarn_inference
