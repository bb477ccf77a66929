#include "tarn_agents/agent/react/thread_id_lookup.hpp"

#include "tarn_agents/agent/react/detail/react_log.hpp"

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using react_detail::agent_prefix;
using react_detail::logger;

namespace {

// A configuration that sets nothing at all counts as no configuration; one
// with any entry, even without "configurable", is a real one.
bool sets_nothing(const chat::RunConfig& config) {
  return config.configurable.empty() && config.metadata.empty() && config.objects.empty() && !config.stream_writer &&
         !config.callbacks && !config.context && !config.recursion_limit;
}

// Whether a node's configuration carries anything its caller set. The run's
// live hooks (stream writer, callback sink, context) are left out: the graph
// engine and the tool node install those themselves, so inside a node they
// say nothing of the caller's configuration.
bool sets_any_setting(const chat::RunConfig& config) {
  return !config.configurable.empty() || !config.metadata.empty() || !config.objects.empty() ||
         config.recursion_limit.has_value();
}

// The warning of a lookup made without a configuration.
void warn_no_config(const std::string& agent_name, const std::string& thread_id) {
  logger().warning(agent_prefix(agent_name) + "No config provided, generated new thread_id: " + thread_id);
}

}  // namespace

std::string ThreadIdLookup::from_config(const chat::RunConfig* config) const {
  if (!config || sets_nothing(*config)) {
    std::string thread_id = common::uuid4();
    warn_no_config(agent_name_, thread_id);
    return thread_id;
  }
  const std::string key = thread_id_key_.empty() ? "thread_id" : thread_id_key_;
  const json::value* value = config->configurable.if_contains(key);
  if (!value) throw common::KeyError("'" + key + "'");
  return common::py_str(*value);
}

bool ThreadIdLookup::reads_config_alone(const chat::RunConfig& config) { return sets_any_setting(config); }

std::string ThreadIdLookup::for_run(const chat::RunConfig& config, const graph::State& state) const {
  if (sets_any_setting(config)) return from_config(&config);
  // Run without a configuration: every lookup of this run must still find
  // the same thread. The first message's id, given when the input was
  // written, stays the same for the whole run.
  if (const auto* messages = state.get_if<chat::Messages>("messages");
      messages && !messages->empty() && messages->front() && messages->front()->id) {
    const std::string& thread_id = *messages->front()->id;
    warn_no_config(agent_name_, thread_id);
    return thread_id;
  }
  return from_config(nullptr);
}

}  // namespace tarn_agents
