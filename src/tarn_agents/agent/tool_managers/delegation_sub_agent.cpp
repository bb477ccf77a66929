#include "tarn_agents/agent/tool_managers/delegation_sub_agent.hpp"

#include "tarn_agents/agent/base_agent.hpp"
#include "tarn_agents/agent/streaming_sub_agent.hpp"

#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace json = boost::json;

namespace {

// The parent's thread id is read under this key only, whatever key the
// parent agent keeps it under: a parent keeping it elsewhere has none here.
constexpr std::string_view PARENT_THREAD_KEY = "thread_id";

// The parent's conversation thread id from the tool's run configuration, or
// none when it carries none (the sub-agent then gets a thread of its own).
std::optional<json::value> parent_thread_id_of(const chat::RunConfig* config) {
  if (!config) return std::nullopt;
  const auto* value = config->configurable.if_contains(PARENT_THREAD_KEY);
  if (!value || !common::is_truthy(*value)) return std::nullopt;
  return *value;
}

}  // namespace


bool has_a2a_stream(const BaseAgent& agent) { return agent.streaming_sub_agent() != nullptr; }

std::optional<std::string> thread_id_key_of(const BaseAgent& agent) {
  if (const StreamingSubAgent* streaming = agent.streaming_sub_agent()) return streaming->sub_agent_thread_id_key();
  return std::nullopt;
}

aio::AsyncGenerator<A2AStreamRecord> open_a2a_stream(BaseAgent& agent, std::string query, RunArgs args,
                                                     std::shared_ptr<aio::Context> context) {
  if (StreamingSubAgent* streaming = agent.streaming_sub_agent())
    return streaming->arun_a2a_stream(std::move(query), std::move(args), std::move(context));
  throw common::TypeError("'" + common::class_name_of(agent) + "' offers no A2A event stream");
}

json::object sub_agent_configurable_kwargs(const BaseAgent& agent, const chat::RunConfig* config) {
  const std::optional<std::string> key = thread_id_key_of(agent);
  if (!key) return {};
  json::object configurable;
  if (std::optional<json::value> parent_thread_id = parent_thread_id_of(config)) {
    configurable[*key] = std::move(*parent_thread_id);
  } else {
    configurable[*key] = "delegation_to_" + agent.name + "_" + common::short_id();
  }
  return json::object{{"configurable", std::move(configurable)}};
}

}  // namespace tarn_agents
