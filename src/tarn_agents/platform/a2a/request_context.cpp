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
  // Joined from the parts where they are: the texts are not copied first
  // (a message may carry megabytes).
  std::string out;
  if (!params_) return out;
  std::size_t size = 0;
  bool first = true;
  for (const auto& part : params_->message.parts)
    if (const auto* text = std::get_if<TextPart>(&part)) {
      size += (first ? 0 : delimiter.size()) + text->text.size();
      first = false;
    }
  out.reserve(size);
  first = true;
  for (const auto& part : params_->message.parts)
    if (const auto* text = std::get_if<TextPart>(&part)) {
      if (!first) out += delimiter;
      out += text->text;
      first = false;
    }
  return out;
}

}  // namespace tarn_agents::a2a
