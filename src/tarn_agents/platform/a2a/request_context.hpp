#pragma once
// RequestContext: what an agent executor learns about one request: the send
// parameters (with the user's message), the ids of the task and its
// conversation, and the task as stored when the message continues one.
// A cancel request has a task but no send parameters.

#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/a2a/task.hpp"

#include "tarn_agents/platform/aio/context.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::a2a {

class RequestContext {
 public:
  // The message of `params` is given `task_id` and `context_id`.
  RequestContext(std::optional<MessageSendParams> params, std::string task_id, std::string context_id,
                 std::optional<Task> current_task = std::nullopt, std::vector<Task> related_tasks = {},
                 std::shared_ptr<aio::Context> call_context = nullptr);

  // The request's send parameters (nothing for a cancel request).
  const std::optional<MessageSendParams>& params() const noexcept { return params_; }
  // The user's message, or null.
  const Message* message() const noexcept { return params_ ? &params_->message : nullptr; }
  const std::string& task_id() const noexcept { return task_id_; }
  const std::string& context_id() const noexcept { return context_id_; }
  // The stored task the message continues, or the task to cancel.
  const std::optional<Task>& current_task() const noexcept { return current_task_; }
  // Tasks the message refers to (its referenceTaskIds that are stored).
  const std::vector<Task>& related_tasks() const noexcept { return related_tasks_; }

  // The context variables of the call that started the run (null: none);
  // what the run starts should run in a child of it.
  const std::shared_ptr<aio::Context>& call_context() const noexcept { return call_context_; }

  // The texts of the message's text parts joined by `delimiter`; empty
  // without a message.
  std::string get_user_input(std::string_view delimiter = "\n") const;

 private:
  std::optional<MessageSendParams> params_;
  std::string task_id_;
  std::string context_id_;
  std::optional<Task> current_task_;
  std::vector<Task> related_tasks_;
  std::shared_ptr<aio::Context> call_context_;
};

}  // namespace tarn_agents::a2a
