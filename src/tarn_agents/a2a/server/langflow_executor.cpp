#include "tarn_agents/a2a/server/langflow_executor.hpp"

#include "tarn_agents/a2a/server/detail/agent_stream_executor_body.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

template class AgentStreamExecutor<LangflowAgent, A2AStreamRecord>;

namespace {

constexpr StreamExecutorTexts LANGFLOW_EXECUTOR_TEXTS{
    .logger_name = "tarn_agents.a2a.server.langflow_executor",
    .wrong_agent = "Expected LangflowAgent instance, got ",
    .agent_kind = "Langflow",
    .failure_prefix = "Error during Langflow execution",
    .log_termination = true,
};

}  // namespace

LangflowA2AExecutor::LangflowA2AExecutor(std::shared_ptr<AgentInterface> langflow_agent_instance)
    : AgentStreamExecutor(std::move(langflow_agent_instance), LANGFLOW_EXECUTOR_TEXTS) {
  stream_log().info("Initialized LangflowA2AExecutor for agent '" + agent->name + "'");
}

json::object LangflowA2AExecutor::_get_configurable_kwargs(const std::string& task_id) const {
  return task_configurable_kwargs("thread_id", task_id);
}

json::value LangflowA2AExecutor::stream_configurable(const std::string& task_id, const std::string&) const {
  stream_log().debug("Starting Langflow agent stream for task " + task_id);
  return std::move(_get_configurable_kwargs(task_id)["configurable"]);
}

std::optional<json::object> LangflowA2AExecutor::gather_metadata(json::object& gathered,
                                                                 const A2AStreamRecord& record) const {
  // Only a record holding keys is merged; anything else is left to the
  // dispatcher as it is.
  if (const json::object* added = record_metadata_map(record); added && !added->empty()) {
    try {
      update_from_mapping(gathered, *added);
    } catch (const std::exception& e) {
      stream_log().warning("Invalid metadata in chunk: " + common::py_str(json::value(*added)) + ", error: " +
                           e.what());
    }
  }
  if (gathered.empty()) return std::nullopt;
  return gathered;
}

}  // namespace tarn_agents
