// The Langflow agent's two streams: the text pieces of a streamed flow run,
// and the shared event records served over A2A, with their builders.

#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/agent/langflow/detail/langflow_agent_logger.hpp"
#include "tarn_agents/clients/langflow/client.hpp"
#include "tarn_agents/clients/langflow/types.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace json = boost::json;

namespace tarn_agents {
namespace {

constexpr const char* INITIAL_STEP_ID = "status_update_001";

json::value field_or(const json::object& record, std::string_view key, json::value fallback) {
  const auto* value = record.if_contains(key);
  return value ? *value : fallback;
}

bool is_type(const json::value& type, LangflowEventType expected) {
  return type.is_string() && type.get_string() == value_of(expected);
}

// Ends a stream the reader leaves early; a failure of the close itself is
// only logged, the reader's own failure goes on.
aio::awaitable<void> release(aio::AsyncGenerator<json::value>& values) {
  co_await aio::clear_cancellation();
  const std::exception_ptr close_failure = co_await aio::aclose_catching(values);
  if (close_failure)
    langflow_agent_logger().warning("Closing the flow's stream failed: " + common::exception_message(close_failure));
}

}  // namespace

aio::AsyncGenerator<AgentStreamChunk> LangflowAgent::arun_stream(std::string query, RunArgs args) {
  return aio::AsyncGenerator<AgentStreamChunk>([this, query = std::move(query), args = std::move(args)](
                                                   aio::Yield<AgentStreamChunk> yield) -> aio::awaitable<void> {
    aio::AsyncGenerator<json::value> values;
    std::exception_ptr failure;
    try {
      json::value session_id = _get_or_create_session(args);
      langflow_agent_logger().debug(log_prefix() + "Streaming flow " + flow_id + " with session " +
                                    common::py_str(session_id));
      values = api_client->stream_flow(query, session_id, client_kwargs(args));
      while (auto value = co_await values.next()) {
        auto event = LangflowApiClient::parse_stream_event(*value);
        if (!event) continue;
        json::value content = field_or(*event, "content", "");
        if (!common::is_truthy(content)) continue;
        AgentStreamChunk piece(common::py_str(content));
        co_await yield(std::move(piece));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    co_await release(values);
    aio::rethrow_if_cancelled(failure);
    const std::string error = common::exception_message(failure);
    langflow_agent_logger().error(log_prefix() + "Error during streaming: " + error);
    AgentStreamChunk record(json::object{{"error", "Streaming failed: " + error}});
    co_await yield(std::move(record));
  });
}

aio::AsyncGenerator<A2AStreamRecord> LangflowAgent::arun_a2a_stream(std::string query, RunArgs args) {
  return aio::AsyncGenerator<A2AStreamRecord>([this, query = std::move(query), args = std::move(args)](
                                                  aio::Yield<A2AStreamRecord> yield) -> aio::awaitable<void> {
    aio::AsyncGenerator<json::value> values;
    std::optional<json::value> session_id;
    std::exception_ptr failure;
    try {
      session_id = _get_or_create_session(args);
      langflow_agent_logger().debug(log_prefix() + "A2A streaming flow " + flow_id + " with session " +
                                    common::py_str(*session_id));
      A2AStreamRecord initial = _create_initial_status_event(*session_id);
      co_await yield(std::move(initial));
      std::string final_text;
      values = api_client->stream_flow(query, *session_id, client_kwargs(args));
      while (auto value = co_await values.next()) {
        auto event = LangflowApiClient::parse_stream_event(*value);
        if (!event) continue;
        const json::value type = field_or(*event, "type", nullptr);
        const json::value content = field_or(*event, "content", "");
        if (is_type(type, LangflowEventType::ADD_MESSAGE)) {
          if (common::is_truthy(content)) final_text = common::py_str(content);
          continue;
        }
        // Nothing after the end event is read.
        if (is_type(type, LangflowEventType::END)) break;
        if (!common::is_truthy(content)) continue;
        A2AStreamRecord progress = _create_a2a_event(A2AStreamEventType::STATUS_UPDATE, common::py_str(content),
                                                     false, std::nullopt, *session_id);
        co_await yield(std::move(progress));
      }
      co_await values.aclose();
      A2AStreamRecord final_response = _create_final_response_event(std::move(final_text), *session_id);
      co_await yield(std::move(final_response));
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    co_await release(values);
    aio::rethrow_if_cancelled(failure);
    const std::string error = common::exception_message(failure);
    langflow_agent_logger().error(log_prefix() + "Error during A2A streaming: " + error);
    // The error event names the stream's own session; only a stream that
    // failed before it had one asks the rule again.
    json::value error_session = session_id ? *session_id : _get_error_session_id(args);
    A2AStreamRecord error_event = _create_error_event(error, error_session);
    co_await yield(std::move(error_event));
  });
}

A2AEvent LangflowAgent::_create_initial_status_event(const json::value& session_id) const {
  json::object metadata{{"agent_name", name},
                        {"step_id", INITIAL_STEP_ID},
                        {"previous_step_ids", json::array{}},
                        {"session_id", session_id}};
  return _create_a2a_event(A2AStreamEventType::STATUS_UPDATE, "Performing agent tasks", false, std::move(metadata));
}

A2AEvent LangflowAgent::_create_final_response_event(std::string content, const json::value& session_id) const {
  return _create_a2a_event(A2AStreamEventType::FINAL_RESPONSE, std::move(content), true, std::nullopt, session_id);
}

json::value LangflowAgent::_get_error_session_id(const RunArgs& args) const {
  try {
    return _get_or_create_session(args);
  } catch (const std::exception& e) {
    langflow_agent_logger().error(log_prefix() + "Error getting session_id: " + e.what());
    return nullptr;
  }
}

A2AEvent LangflowAgent::_create_error_event(const std::string& error_message, const json::value& session_id) const {
  return _create_a2a_event(A2AStreamEventType::ERROR, "A2A streaming failed: " + error_message, true, std::nullopt,
                           session_id);
}

A2AEvent LangflowAgent::_create_a2a_event(A2AStreamEventType event_type, std::string content, bool is_final,
                                          std::optional<json::object> metadata, const json::value& session_id) const {
  if (!metadata) {
    metadata = json::object{
        {"agent_name", name}, {"step_id", "langflow_" + common::short_id()}, {"previous_step_ids", json::array{}}};
  }
  if (common::is_truthy(session_id)) (*metadata)["session_id"] = session_id;
  A2AEvent event;
  event.event_type = event_type;
  event.content = std::move(content);
  event.metadata = std::move(*metadata);
  event.is_final = is_final;
  return event;
}

}  // namespace tarn_agents
