#pragma once
// DefaultRequestHandler: runs an AgentExecutor for each message and keeps the
// tasks in a TaskStore.
//
// A message starts a run: the executor's `execute` (the producer) writes to
// the run's event queue while a recorder takes each event off, records it in
// the stored task and hands it to the readers of the run (the request that
// started it, and resubscribed clients). Recording stops at the first final
// event (a final status update or a message); the recorder keeps draining the
// queue until `execute` returns. The recorder does not depend on any reader:
// when a streaming client goes away the run goes on, and its task stays
// readable with `tasks/get`.
//
// `message/send` waits for the final event (or, with `blocking` false, for the
// first event) and answers with the stored task or the agent's message.
// `tasks/cancel` calls the executor's `cancel` with a queue of its own,
// records what it sends, then asks the run's producer, if it is still
// running, to stop; it answers with the task as recorded right then, or
// -32002 when the task did not reach the canceled state.
//
// A message that names a task continues it: unknown task -32001, a task in a
// terminal state -32602. A task has at most one run at a time: a message to a
// task whose run has not answered yet is refused with -32602 (see start_run
// for why it is not queued), so a cancel always stops the task's only run.
// A task in a terminal state is never changed again: what a run still says
// after it is dropped. An executor that throws fails its task with
// "Agent execution error: {error}".
//
// Everything is safe across threads: each request runs on its own strand,
// and the producer and recorder of a run share the strand of the request
// that started it.

#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/request_handler.hpp"
#include "tarn_agents/platform/a2a/task_store.hpp"

#include <memory>

namespace tarn_agents::a2a {

class DefaultRequestHandler : public RequestHandler {
 public:
  DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor, std::shared_ptr<TaskStore> task_store);
  ~DefaultRequestHandler() override;

  aio::awaitable<Task> on_get_task(TaskQueryParams params) override;
  aio::awaitable<Task> on_cancel_task(TaskIdParams params) override;
  aio::awaitable<SendMessageResult> on_message_send(MessageSendParams params,
                                                    std::shared_ptr<aio::Context> call_context = nullptr) override;
  // The task as the store keeps it, unless the history is to be cut.
  aio::awaitable<SendMessageAnswer> on_message_send_answer(
      MessageSendParams params, std::shared_ptr<aio::Context> call_context = nullptr) override;
  aio::AsyncGenerator<Event> on_message_send_stream(MessageSendParams params,
                                                    std::shared_ptr<aio::Context> call_context = nullptr) override;
  aio::AsyncGenerator<Event> on_resubscribe_to_task(TaskIdParams params) override;

  const std::shared_ptr<AgentExecutor>& agent_executor() const noexcept;
  const std::shared_ptr<TaskStore>& task_store() const noexcept;
  // Runs whose executor has not returned yet.
  std::size_t running_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarn_agents::a2a
