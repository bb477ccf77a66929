#include "tarn_agents/a2a/server/langgraph_executor.hpp"

#include "tarn_agents/a2a/server/detail/agent_stream_executor_body.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

template class AgentStreamExecutor<BaseLangGraphAgent, A2AStreamRecord>;

namespace {

constexpr StreamExecutorTexts GRAPH_EXECUTOR_TEXTS{
    .logger_name = "tarn_agents.a2a.server.langgraph_executor",
    .wrong_agent = "Expected langgraph_agent_instance to be BaseLangGraphAgent, got ",
    .agent_kind = "LangChain",
    .cancelled = "LangChain stream processing for task ",
    .failure_prefix = "Error during streaming",
};

}  // namespace

LangGraphA2AExecutor::LangGraphA2AExecutor(std::shared_ptr<AgentInterface> langgraph_agent_instance)
    : AgentStreamExecutor(std::move(langgraph_agent_instance), GRAPH_EXECUTOR_TEXTS) {}

json::object LangGraphA2AExecutor::_get_configurable_kwargs(const std::string& task_id) const {
  return task_configurable_kwargs(agent->thread_id_key, task_id);
}

json::value LangGraphA2AExecutor::stream_configurable(const std::string& task_id, const std::string&) const {
  json::object kwargs = _get_configurable_kwargs(task_id);
  return std::move(kwargs["configurable"]);
}

std::optional<json::object> LangGraphA2AExecutor::gather_metadata(json::object& gathered,
                                                                  const A2AStreamRecord& record) const {
  // A map is read where the record keeps it (no copy per record), and merges
  // without fail; anything else is merged as a sequence of pairs, or refused.
  if (const json::object* record_map = record_metadata_map(record)) {
    update_from_mapping(gathered, *record_map);
  } else if (const json::value record_metadata = record_get(record, "metadata"); !record_metadata.is_null()) {
    try {
      update_from_mapping(gathered, record_metadata);
    } catch (const std::exception& e) {
      stream_log().warning("Invalid metadata payload from chunk: " + common::py_str(record_metadata) +
                           ", error: " + e.what());
    }
  }
  if (gathered.empty()) return std::nullopt;
  return gathered;
}

}  // namespace tarn_agents
