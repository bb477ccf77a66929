// One delegation call: thread selection, the parent step, running the
// sub-agent (its A2A stream with forwarding, or its blocking run) and the
// failure answer.

#include "tarn_agents/agent/tool_managers/delegation_tool_manager.hpp"

#include "tarn_agents/agent/tool_managers/detail/blocking_call.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_answer.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_context_vars.hpp"
#include "tarn_agents/agent/tool_managers/delegation_forwarding.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_detail.hpp"
#include "tarn_agents/agent/tool_managers/detail/delegation_stream_artifacts.hpp"

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;
using delegation_detail::logger;

namespace {

// The sub-agent's run arguments from its keyword map.
RunArgs run_args_from(const json::object& configurable_kwargs) {
  RunArgs args;
  if (const auto* configurable = configurable_kwargs.if_contains("configurable"))
    args.configurable = std::make_shared<json::value>(*configurable);
  return args;
}

// The content of a sub-agent's failure record ({"status": "failed", ...},
// which carries no event type), or none for any other record.
std::optional<std::string> failure_content(const A2AStreamRecord& record) {
  const auto* map = std::get_if<json::object>(&record);
  if (!map || map->contains("event_type")) return std::nullopt;
  const auto* status = map->if_contains("status");
  if (!status || !status->is_string() || status->get_string() != "failed") return std::nullopt;
  const auto* content = map->if_contains("content");
  return content ? common::py_str(*content) : std::string("the sub-agent reported a failure");
}

}  // namespace

json::object DelegationToolManager::_get_configurable_kwargs(const BaseAgent& agent,
                                                             const chat::RunConfig* config) const {
  return sub_agent_configurable_kwargs(agent, config);
}

void DelegationToolManager::set_delegation_parent_step(aio::Context& context, const chat::RunConfig& config) {
  std::optional<std::string> parent_step_id;
  try {
    const auto* value = config.configurable.if_contains("parent_step_id");
    if (value && !value->is_null()) parent_step_id = common::py_str(*value);
  } catch (...) {
    parent_step_id.reset();
  }
  // Not restored when the call ends: the call's context is its own.
  _DELEGATION_PARENT_STEP_ID_CVAR.set(context, std::move(parent_step_id));
}

aio::awaitable<chat::ToolOutput> DelegationToolManager::delegate_to_agent(std::shared_ptr<BaseAgent> agent,
                                                                          std::string query,
                                                                          chat::RunConfig config) const {
  graph::StreamWriter writer = graph::get_stream_writer(config);
  std::exception_ptr failure;
  try {
    logger().debug("DelegationToolManager: Delegating to '" + agent->name + "'");
    json::object configurable_kwargs = _get_configurable_kwargs(*agent, &config);
    AgentRunResult result;
    if (has_a2a_stream(*agent)) {
      // The sub-agent's stream runs in the calling tool's own context: the
      // forwarding sees what the stream sets there (its thread id), and
      // nothing reaches the other tool calls.
      std::shared_ptr<aio::Context> context = config.context ? config.context : std::make_shared<aio::Context>();
      set_delegation_parent_step(*context, config);
      auto streaming = _handle_delegation_streaming(agent, query, std::move(configurable_kwargs), writer, context);
      std::optional<A2AStreamRecord> final_chunk = co_await std::move(streaming);
      result = _format_final_chunk_sub_agent_output(final_chunk);
    } else {
      // The blocking run goes off the loop, so the parent's loop keeps
      // serving its other work meanwhile.
      RunArgs args = run_args_from(configurable_kwargs);
      auto blocking_run = [agent, query, args] { return agent->run(query, args); };
      auto run_op = run_blocking_call(std::move(blocking_run));
      result = co_await std::move(run_op);
    }
    co_return _handle_delegation_response_with_extras(agent->name, result);
  } catch (...) {
    aio::rethrow_if_cancelled();
    failure = std::current_exception();
  }
  _notify_error_via_writer(writer, agent->name, failure);
  co_return _handle_delegation_error(agent->name, failure);
}

aio::awaitable<std::optional<A2AStreamRecord>> DelegationToolManager::_handle_delegation_streaming(
    std::shared_ptr<BaseAgent> agent, std::string query, json::object configurable_kwargs,
    graph::StreamWriter writer, std::shared_ptr<aio::Context> context) const {
  std::optional<A2AStreamRecord> final_chunk;
  std::optional<std::string> failure;
  DelegationStreamArtifacts artifacts;
  aio::AsyncGenerator<A2AStreamRecord> stream;
  std::exception_ptr read_failure;
  try {
    stream = open_a2a_stream(*agent, std::move(query), run_args_from(configurable_kwargs), context);
    // Read to the end: a later final record replaces an earlier one.
    while (auto record = co_await stream.next()) {
      _forward_sub_agent_chunk(*context, *record, writer);
      artifacts.collect(*record);
      if (_is_delegation_chunk_final(*record)) {
        final_chunk = std::move(*record);
      } else if (!failure) {
        failure = failure_content(*record);
      }
    }
  } catch (...) {
    read_failure = std::current_exception();
  }
  if (read_failure) {
    // However reading ended early (the delegating call's cancellation, a
    // record that could not be forwarded), the sub-agent's run ends here:
    // its graph and its tools are stopped and awaited before the call ends.
    co_await aio::clear_cancellation();
    const std::exception_ptr close_failure = co_await aio::aclose_catching(stream);
    if (close_failure)
      logger().warning("DelegationToolManager: Closing the stream of '" + agent->name +
                       "' failed: " + common::exception_message(close_failure));
    std::rethrow_exception(read_failure);
  }
  // A run that failed before giving an answer fails the delegation, so the
  // parent learns of it.
  if (!final_chunk && failure) throw common::RuntimeError(*failure);
  if (final_chunk) artifacts.attach_to(*final_chunk);
  co_return final_chunk;
}

bool DelegationToolManager::_is_delegation_chunk_final(const A2AStreamRecord& chunk) {
  if (const auto* event = std::get_if<A2AEvent>(&chunk)) return event->is_final;
  const auto& map = std::get<json::object>(chunk);
  if (const auto* is_final = map.if_contains("is_final"); is_final && common::is_truthy(*is_final)) return true;
  const auto* status = map.if_contains("status");
  return status && status->is_string() && status->get_string() == "completed";
}

void DelegationToolManager::_notify_error_via_writer(const graph::StreamWriter& writer, const std::string& agent_name,
                                                     const std::exception_ptr& exception) noexcept {
  try {
    A2AEvent event;
    event.event_type = A2AStreamEventType::ERROR;
    event.content = "Error in " + agent_name + ": " + common::exception_message(exception);
    event.is_final = false;
    writer(std::any(std::move(event)));
  } catch (...) {
    // The caller still gets the error text.
  }
}

std::string DelegationToolManager::_handle_delegation_error(const std::string& agent_name,
                                                            const std::exception_ptr& exception) {
  const std::string text = common::exception_message(exception);
  logger().error("DelegationToolManager: Error delegating to '" + agent_name + "': " + text, {.exception = exception});
  return "Error calling agent " + agent_name + ": " + text;
}

AgentRunResult DelegationToolManager::_format_final_chunk_sub_agent_output(
    const std::optional<A2AStreamRecord>& final_result) {
  return DelegationAnswer::run_result_of(final_result);
}

chat::ToolOutput DelegationToolManager::_handle_delegation_response_with_extras(const std::string& agent_name,
                                                                                const AgentRunResult& result) const {
  return DelegationAnswer::of(agent_name, result);
}

void DelegationToolManager::_forward_sub_agent_chunk(aio::Context& context, A2AStreamRecord& chunk,
                                                     const graph::StreamWriter& writer) const {
  forwarding().forward(context, chunk, writer);
}

SubAgentForwarding DelegationToolManager::forwarding() const { return SubAgentForwarding(parent_agent); }

}  // namespace tarn_agents
