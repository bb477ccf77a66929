#pragma once
// RequestHandler: what the server does for each protocol method, independent
// of the transport. Failures the client must see are thrown as ServerError
// (server_error.hpp); a stream throws them at its first item.

#include "tarn_agents/platform/a2a/events.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <variant>

namespace tarn_agents::a2a {

// What `message/send` answers: the task, or the agent's direct message.
using SendMessageResult = std::variant<Task, Message>;
// The same answer as the server writes it: the task may be the one its store
// keeps, shared rather than copied (never null).
using SendMessageAnswer = std::variant<std::shared_ptr<const Task>, Message>;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  // `tasks/get`.
  virtual aio::awaitable<Task> on_get_task(TaskQueryParams params) = 0;
  // `tasks/cancel`.
  virtual aio::awaitable<Task> on_cancel_task(TaskIdParams params) = 0;
  // `message/send`. `call_context` holds the context variables of the call
  // (null: none); the run it starts sees them (RequestContext::call_context).
  virtual aio::awaitable<SendMessageResult> on_message_send(MessageSendParams params,
                                                            std::shared_ptr<aio::Context> call_context = nullptr) = 0;
  // `message/send` as the server answers it. This one answers what
  // `on_message_send` answers; a handler whose tasks are kept in memory may
  // answer with the kept task instead of a copy of it.
  virtual aio::awaitable<SendMessageAnswer> on_message_send_answer(
      MessageSendParams params, std::shared_ptr<aio::Context> call_context = nullptr);
  // `message/stream`: every event of the run, up to and including the final one.
  virtual aio::AsyncGenerator<Event> on_message_send_stream(MessageSendParams params,
                                                            std::shared_ptr<aio::Context> call_context = nullptr) = 0;
  // `tasks/resubscribe`: the task as stored, then the further events of its run.
  virtual aio::AsyncGenerator<Event> on_resubscribe_to_task(TaskIdParams params) = 0;
};

}  // namespace tarn_agents::a2a
