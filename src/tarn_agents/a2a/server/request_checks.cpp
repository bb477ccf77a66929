#include "tarn_agents/a2a/server/request_checks.hpp"

#include "tarn_agents/a2a/server/detail/executor_log.hpp"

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

namespace {

// Answers the request as failed, with `reason`. Awaited where it is called:
// it reads the request by reference.
aio::awaitable<void> refuse(const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> event_queue,
                            const char* reason) {
  a2a::TaskUpdater refusal(std::move(event_queue), context.task_id(), context.context_id());
  co_await refusal.failed(a2a::new_agent_text_message(reason));
}

// The request accepted, or nothing with `refusal` set to the reason.
std::optional<InitialExecuteChecks> accept(const a2a::RequestContext& context,
                                           const std::shared_ptr<a2a::EventQueue>& event_queue, const char*& refusal) {
  const a2a::Message* message = context.message();
  if (!message || message->parts.empty()) {
    refusal = "No message content provided.";
    return std::nullopt;
  }
  std::string query = context.get_user_input();  // the texts of its text parts, one per line
  if (query.empty()) {
    refusal = "Extracted query is empty.";
    return std::nullopt;
  }
  json::object metadata = request_metadata(context);
  return InitialExecuteChecks{a2a::TaskUpdater(event_queue, context.task_id(), context.context_id()),
                              std::move(query), std::move(metadata)};
}

}  // namespace

// The request is read and the refusal made outside this frame: it stays
// within the thread's recycled coroutine frames.
aio::awaitable<std::optional<InitialExecuteChecks>> check_request(const a2a::RequestContext& context,
                                                                  std::shared_ptr<a2a::EventQueue> event_queue) {
  const char* refusal = nullptr;
  std::optional<InitialExecuteChecks> accepted = accept(context, event_queue, refusal);
  if (!accepted) {
    co_await refuse(context, std::move(event_queue), refusal);
    co_return std::nullopt;
  }
  if (!context.current_task()) co_await accepted->updater.submit();
  co_await accepted->updater.start_work();
  co_return accepted;
}

}  // namespace tarn_agents
