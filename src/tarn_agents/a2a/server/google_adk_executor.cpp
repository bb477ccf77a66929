#include "tarn_agents/a2a/server/google_adk_executor.hpp"

#include "tarn_agents/a2a/server/detail/agent_stream_executor_body.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

template class AgentStreamExecutor<GoogleADKAgent, json::object>;

namespace {

constexpr StreamExecutorTexts ADK_EXECUTOR_TEXTS{
    .logger_name = "tarn_agents.a2a.server.google_adk_executor",
    .wrong_agent = "Expected agent to be GoogleADKAgent, got ",
    .agent_kind = "ADK",
    .cancelled = "ADK Stream processing for task ",
    .failure_prefix = "Error during streaming",
    .metadata_to_agent = false,
};

std::string content_text(const json::object& record) {
  const auto* content = record.if_contains("content");
  if (!content || content->is_null()) return {};
  return content->is_string() ? std::string(content->as_string()) : common::py_str(*content);
}

// The record as the dispatcher's event: its event type says what to do.
A2AEvent event_of(A2AStreamEventType type, std::string content, bool is_final) {
  A2AEvent event;
  event.event_type = type;
  event.content = std::move(content);
  event.is_final = is_final;
  return event;
}

}  // namespace

GoogleADKExecutor::GoogleADKExecutor(std::shared_ptr<AgentInterface> agent_)
    : AgentStreamExecutor(std::move(agent_), ADK_EXECUTOR_TEXTS) {}

std::string auth_required_message(const json::value& auth_content) {
  std::string message = "Authorization is required.";
  std::string url = DEFAULT_AUTH_URL;
  if (const auto* content = auth_content.if_object()) {
    // A key that is present gives its value, even an empty one.
    if (const auto* given = content->if_contains("message"))
      message = given->is_string() ? std::string(given->as_string()) : common::py_str(*given);
    if (const auto* given = content->if_contains("auth_url"))
      url = given->is_string() ? std::string(given->as_string()) : common::py_str(*given);
  }
  return message + " Visit " + url;
}

std::string GoogleADKExecutor::_auth_message(const json::value& auth_content) {
  return auth_required_message(auth_content);
}

json::value GoogleADKExecutor::stream_configurable(const std::string& task_id, const std::string& context_id) const {
  return json::object{{"thread_id", task_id}, {"context_id", context_id}};
}

std::optional<json::object> GoogleADKExecutor::gather_metadata(json::object& gathered, const json::object&) const {
  return gathered;
}

// Not a coroutine: what a status record asks for is worked out here, and a
// record passes through the update's or the dispatcher's frame alone (this
// one, awaited for every record, outgrew the thread's recycled frames).
aio::awaitable<bool> GoogleADKExecutor::handle_record(json::object& record, const a2a::TaskUpdater& updater,
                                                      const std::string& task_id, const std::string& context_id,
                                                      const std::shared_ptr<a2a::EventQueue>& event_queue,
                                                      std::optional<json::object> metadata) {
  const auto* status_value = record.if_contains("status");
  const std::string_view status =
      status_value && status_value->is_string() ? std::string_view(status_value->get_string()) : std::string_view();
  if (status == "auth_required" || status == "canceled") {
    const bool auth = status == "auth_required";
    const auto* content = record.if_contains("content");
    std::string text = auth ? _auth_message(content ? *content : json::value(json::object{})) : content_text(record);
    return end_task(updater, auth ? a2a::TaskState::auth_required : a2a::TaskState::canceled,
                    a2a::new_agent_text_message(std::move(text), context_id, task_id),
                    StatusUpdateParams{.final = true, .task_id = task_id, .context_id = context_id});
  }
  if (status == "working" || status == "completed") {
    const bool completed = status == "completed";
    return dispatch_owned_record(
        event_of(completed ? A2AStreamEventType::FINAL_RESPONSE : A2AStreamEventType::STATUS_UPDATE,
                 content_text(record), completed),
        updater, task_id, context_id, event_queue, std::move(metadata));
  }
  // "failed" records, and anything else, as the dispatcher reads them.
  return AgentStreamExecutor::handle_record(record, updater, task_id, context_id, event_queue, std::move(metadata));
}

aio::awaitable<bool> GoogleADKExecutor::end_task(const a2a::TaskUpdater& updater, a2a::TaskState state,
                                                 a2a::Message message, StatusUpdateParams params) {
  co_await _update_status(updater, state, std::move(message), std::move(params));
  co_return true;
}

}  // namespace tarn_agents
