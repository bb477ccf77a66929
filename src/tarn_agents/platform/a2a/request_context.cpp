#include "tarn_agents/platform/a2a/request_context.hpp"

#include "tarn_agents/platform/a2a/utils.hpp"

namespace tarn_agents::a2a {

RequestContext::RequestContext(std::optional<MessageSendParams> params, std::string task_id, std::string context_id,
                               std::optional<Task> current_task, std::vector<Task> related_tasks,
                               std::shared_ptr<aio::Context> call_context)
    : params_(std::move(params)),
      task_id_(std::move(task_id)),
      context_id_(std::move(context_id)),
      current_task_(std::move(current_task)),
      related_tasks_(std::move(related_tasks)),
      call_context_(std::move(call_context)) {
  if (params_) {
    params_->message.task_id = task_id_;
    params_->message.context_id = context_id_;
  }
}

std::string RequestContext::get_user_input(std::string_view delimiter) const {
  std::string out;
  if (!params_) return out;
  bool first = true;
  for (const auto& text : get_text_parts(params_->message.parts)) {
    if (!first) out += delimiter;
    out += text;
    first = false;
  }
  return out;
}

}  // namespace tarn_agents::a2a
