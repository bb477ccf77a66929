#include "tarn_agents/a2a/server/request_checks.hpp"

#include "tarn_agents/a2a/server/executor_log.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace json = boost::json;

json::object request_metadata(const a2a::RequestContext& context) {
  json::object metadata;
  const auto& params = context.params();
  if (params && params->metadata && !params->metadata->empty()) metadata = *params->metadata;
  // The text is made only for a logger that shows it.
  if (executor_logger().is_enabled_for(logkit::DEBUG))
    executor_logger().debug("Final extracted metadata: " + common::py_str(metadata));
  return metadata;
}

json::object task_configurable_kwargs(std::string_view thread_key, const std::string& task_id) {
  return json::object{{"configurable", json::object{{thread_key, task_id}}}};
}

aio::awaitable<std::optional<InitialExecuteChecks>> check_request(const a2a::RequestContext& context,
                                                                  std::shared_ptr<a2a::EventQueue> event_queue) {
  const a2a::Message* message = context.message();
  if (!message || message->parts.empty()) {
    a2a::TaskUpdater refusal(event_queue, context.task_id(), context.context_id());
    co_await refusal.failed(a2a::new_agent_text_message("No message content provided."));
    co_return std::nullopt;
  }
  std::string query;
  bool first = true;
  for (const auto& text : a2a::get_text_parts(message->parts)) {
    if (!first) query += '\n';
    query += text;
    first = false;
  }
  if (query.empty()) {
    a2a::TaskUpdater refusal(event_queue, context.task_id(), context.context_id());
    co_await refusal.failed(a2a::new_agent_text_message("Extracted query is empty."));
    co_return std::nullopt;
  }
  json::object metadata = request_metadata(context);
  a2a::TaskUpdater updater(event_queue, context.task_id(), context.context_id());
  if (!context.current_task()) co_await updater.submit();
  co_await updater.start_work();
  InitialExecuteChecks accepted{std::move(updater), std::move(query), std::move(metadata)};
  co_return accepted;
}

}  // namespace tarn_agents
