#include "tarn_agents/platform/a2a/request_handler_default.hpp"

#include "tarn_agents/platform/a2a/detail/request_handler_task_events.hpp"
#include "tarn_agents/platform/a2a/detail/request_handler_task_locks.hpp"
#include "tarn_agents/platform/a2a/server_error.hpp"
#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tarn_agents::a2a {

namespace asio = boost::asio;

namespace {

bool is_final_event(const Event& event) {
  if (std::holds_alternative<Message>(event)) return true;
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) return status->final;
  return false;
}

// One execution of the executor for a task: its queue, the readers the
// recorder forwards to, and the means to stop its producer.
struct Run {
  Run(aio::executor e, std::string task, std::string context)
      : task_id(std::move(task)),
        context_id(std::move(context)),
        ex(e),
        queue(std::make_shared<EventQueue>(e)),
        done(std::make_shared<EventQueue>(e)) {}

  const std::string task_id;
  const std::string context_id;
  std::optional<Message> first_message;
  const aio::executor ex;  // the strand of the request that started the run
  const std::shared_ptr<EventQueue> queue;
  asio::cancellation_signal producer_signal;  // used on `ex` only
  bool producer_done = false;                 // used on `ex` only
  // Set, under the task's lock, once a cancel request has recorded and
  // forwarded its events: what the stopped producer still says is dropped.
  std::atomic<bool> ended_by_cancel{false};
  // Set once the run's final event (or a cancel) is recorded: the task has
  // answered, though its producer may still be finishing.
  std::atomic<bool> answered{false};
  // Carries no events; closed once the run has ended (producer returned and
  // its queue drained), which is what a waiter for the run awaits.
  const std::shared_ptr<EventQueue> done;

  std::mutex mutex;
  std::vector<std::weak_ptr<EventQueue>> readers;
  bool readers_ended = false;

  // A queue that receives the run's events from now on (closed at once when
  // the run's final event has passed).
  std::shared_ptr<EventQueue> add_reader() {
    auto reader = std::make_shared<EventQueue>(ex);
    std::lock_guard lock(mutex);
    if (readers_ended) {
      reader->close();
    } else {
      readers.push_back(reader);
    }
    return reader;
  }

  // The readers are taken under the lock and given the event outside it: a
  // reader on this thread may take it up in place (see aio::WakeSignal). The
  // last reader (usually the only one) is handed the event itself.
  void forward(Event event) {
    std::vector<std::shared_ptr<EventQueue>> live;
    {
      std::lock_guard lock(mutex);
      live.reserve(readers.size());
      for (auto it = readers.begin(); it != readers.end();) {
        if (auto reader = it->lock()) {
          live.push_back(std::move(reader));
          ++it;
        } else {
          it = readers.erase(it);  // the reader went away
        }
      }
    }
    for (std::size_t i = 0; i < live.size(); ++i)
      live[i]->put(i + 1 < live.size() ? Event(event) : std::move(event));
  }

  // Holds the readers there are now (see EventQueue::hold); they are
  // released by the caller.
  std::vector<std::shared_ptr<EventQueue>> hold_readers() {
    std::vector<std::shared_ptr<EventQueue>> held;
    {
      std::lock_guard lock(mutex);
      held.reserve(readers.size());
      for (const auto& weak : readers)
        if (auto reader = weak.lock()) held.push_back(std::move(reader));
    }
    for (const auto& reader : held) reader->hold();
    return held;
  }

  void end_readers() {
    std::vector<std::weak_ptr<EventQueue>> ended;
    {
      std::lock_guard lock(mutex);
      if (readers_ended) return;
      readers_ended = true;
      ended.swap(readers);
    }
    for (auto& weak : ended)
      if (auto reader = weak.lock()) reader->close();
  }

  aio::awaitable<void> wait_done() const {
    while (co_await done->dequeue_event()) {
    }
  }

  void stop_producer(const std::shared_ptr<Run>& self) {
    asio::post(ex, [self] {
      if (!self->producer_done) self->producer_signal.emit(asio::cancellation_type::terminal);
    });
  }
};

}  // namespace

struct DefaultRequestHandler::State {
  State(std::shared_ptr<AgentExecutor> e, std::shared_ptr<TaskStore> s) : executor(std::move(e)), store(std::move(s)) {}

  const std::shared_ptr<AgentExecutor> executor;
  const std::shared_ptr<TaskStore> store;
  TaskLocks locks;

  // The latest run of each task. Only the run's coroutines own it: a run
  // (with its queues, bound to the server's io_context) must never outlive
  // them, also when the server is torn down in the middle of a run.
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<Run>> runs;

  std::shared_ptr<Run> find_run(const std::string& task_id) const {
    std::lock_guard lock(mutex);
    auto it = runs.find(task_id);
    return it == runs.end() ? nullptr : it->second.lock();
  }
  void register_run(const std::shared_ptr<Run>& run) {
    std::lock_guard lock(mutex);
    runs[run->task_id] = run;
  }
  void unregister_run(const std::shared_ptr<Run>& run) {
    std::lock_guard lock(mutex);
    auto it = runs.find(run->task_id);
    if (it != runs.end() && it->second.lock() == run) runs.erase(it);
  }
  std::size_t live_runs() const {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& [id, run] : runs) n += run.expired() ? 0 : 1;
    return n;
  }
};

namespace {

using State = DefaultRequestHandler::State;

// The task an event changes; none for a message.
const std::string* task_of(const Event& event) {
  if (const auto* task = std::get_if<Task>(&event)) return &task->id;
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) return &status->task_id;
  if (const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event)) return &artifact->task_id;
  return nullptr;
}

// What recording one event does to its stored task, creating the task for
// the first update of a new one. A task in a terminal state is never changed
// again: the event is not passed on then either.
struct Recording {
  const Event& event;
  Run& run;
  bool pass_on = true;

  bool operator()(std::optional<Task>& task) {
    if (task && is_terminal(task->status.state)) {
      pass_on = false;
      return false;
    }
    if (const auto* whole = std::get_if<Task>(&event)) {
      task = *whole;
      return true;
    }
    const auto* status = std::get_if<TaskStatusUpdateEvent>(&event);
    const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event);
    if (!task) {
      const std::string& task_id = status ? status->task_id : artifact->task_id;
      const std::string& context_id = status ? status->context_id : artifact->context_id;
      // The first message goes into the task made for it (the run needs it
      // no more): a message of megabytes is not copied again.
      std::optional<Message> first;
      if (task_id == run.task_id) first.swap(run.first_message);
      task = new_task_for_update(task_id, context_id, std::move(first));
    }
    if (status) {
      apply_status_update(*task, *status);
    } else {
      apply_artifact_update(*task, *artifact);
    }
    return true;
  }
};

// Records one event in its stored task, changed where the store keeps it. A
// store that fails does not stop the readers from seeing the event. False
// when the task is in a terminal state: the event is not passed on then.
aio::awaitable<bool> record_event(std::shared_ptr<State> s, std::shared_ptr<Run> run, const Event& event) {
  const std::string* changed = task_of(event);
  if (!changed) co_return true;  // a message is the answer, not a task change
  Recording recording{event, *run};
  try {
    co_await s->store->update(*changed, std::ref(recording));
  } catch (...) {
    aio::rethrow_if_cancelled();
  }
  co_return recording.pass_on;
}

// Records one event of the run and hands it to its readers, both under the
// task's lock, so that readers see a task's events in the order the store
// took them, a cancel's included. False when a cancel has ended the run or
// its task is already in a terminal state. The event is handed on to the
// readers, so it is moved from (taken by reference: a copy would sit in this
// coroutine's frame).
aio::awaitable<bool> record_and_forward(std::shared_ptr<State> s, std::shared_ptr<Run> run, Event& event) {
  std::optional<TaskLocks::Guard> guard;
  if (const std::string* task_id = task_of(event)) guard.emplace(co_await s->locks.acquire(*task_id));
  if (run->ended_by_cancel) co_return false;
  if (!co_await record_event(s, run, event)) co_return false;
  run->forward(std::move(event));
  co_return true;
}

// Takes every event of the run off its queue until the producer has closed
// it: records and forwards them up to the final one, drops the rest.
aio::awaitable<void> record_run(std::shared_ptr<State> s, std::shared_ptr<Run> run) {
  bool finished = false;
  // The readers are held while more of the run's events wait here: what the
  // producer put in one go reaches them (and their writers) together.
  std::vector<std::shared_ptr<EventQueue>> held;
  const auto release = [&held] {
    for (const auto& reader : held) reader->release();
    held.clear();
  };
  for (;;) {
    if (!run->queue->has_events()) release();
    // The event is made by its dequeue, not assigned: an assigned one would
    // sit in this frame twice, outgrowing the thread's recycled frames.
    try {
      std::optional<Event> event = co_await run->queue->dequeue_event();
      if (!event) break;
      if (finished) continue;
      if (held.empty() && run->queue->has_events()) held = run->hold_readers();
      const bool final_event = is_final_event(*event);
      if (!co_await record_and_forward(s, run, *event)) {
        finished = true;
        run->answered = true;
        run->end_readers();
        continue;
      }
      if (final_event) {
        finished = true;
        run->answered = true;
        run->end_readers();
      }
    } catch (...) {
      break;  // cancelled: the server is going away
    }
  }
  run->answered = true;
  run->end_readers();
  release();
  s->unregister_run(run);
  run->done->close();
}

TaskStatusUpdateEvent execution_failure(const Run& run, const std::string& error) {
  TaskStatusUpdateEvent event;
  event.task_id = run.task_id;
  event.context_id = run.context_id;
  event.status.state = TaskState::failed;
  event.status.message = new_agent_text_message("Agent execution error: " + error, run.context_id, run.task_id);
  event.status.timestamp = status_timestamp_now();
  event.final = true;
  return event;
}

// The request's context is held apart: in this frame it would outgrow the
// thread's recycled coroutine frames.
aio::awaitable<void> produce(std::shared_ptr<State> s, std::shared_ptr<Run> run,
                             std::unique_ptr<const RequestContext> context) {
  try {
    co_await s->executor->execute(*context, run->queue);
  } catch (...) {
    auto error = std::current_exception();
    if (!aio::is_cancellation(error)) run->queue->put(execution_failure(*run, common::exception_message(error)));
  }
  run->producer_done = true;
  run->queue->close();
}

struct Started {
  std::shared_ptr<Run> run;
  std::shared_ptr<EventQueue> reader;
};

std::string terminal_state_text(const Task& task) {
  return "Task " + task.id + " is in terminal state: " + std::string(to_string(task.status.state));
}

std::string still_working_text(const Task& task) {
  return "Task " + task.id + " is still working: send the next message once it has answered (" +
         std::string(to_string(task.status.state)) + " now), or cancel it first";
}

// A task has at most one run at a time. A message to a task whose run has not
// answered yet is refused (-32602) rather than queued: a queued request would
// stay open for as long as the run takes (forever for a run that waits), the
// queue would grow with every impatient client, and the sender would answer a
// state of the conversation it has not seen. A run that has answered (say
// input-required) but whose producer is still returning is waited for, so a
// client that continues right after the answer is never refused.
// Waits until the message's task may take a new run: `task` is then the
// stored task, with the message added to its history and saved, and `guard`
// holds its lock.
aio::awaitable<void> continue_task(std::shared_ptr<State> s, const Message& message, std::optional<Task>& task,
                                   std::optional<TaskLocks::Guard>& guard) {
  for (;;) {
    guard.emplace(co_await s->locks.acquire(*message.task_id));
    task = co_await s->store->get(*message.task_id);
    if (!task) throw ServerError(task_not_found_error(*message.task_id));
    if (is_terminal(task->status.state)) throw ServerError(invalid_params_error(terminal_state_text(*task)));
    auto previous = s->find_run(*message.task_id);
    if (!previous) break;
    if (!previous->answered) throw ServerError(invalid_params_error(still_working_text(*task)));
    guard.reset();
    co_await previous->wait_done();
  }
  add_message_to_history(*task, message);
  co_await s->store->save(*task);
}

// Starts the run of a message whose task may take it: its recorder and its
// producer (the agent's executor).
Started launch_run(const std::shared_ptr<State>& s, const aio::executor& ex, MessageSendParams& params,
                   std::optional<Task>& task, std::shared_ptr<aio::Context> call_context,
                   std::optional<TaskLocks::Guard>& guard) {
  const Message& message = params.message;
  std::string task_id = message.task_id ? *message.task_id : common::uuid4();
  std::string context_id = message.context_id ? *message.context_id : task ? task->context_id : common::uuid4();
  auto context = std::make_unique<const RequestContext>(std::move(params), task_id, context_id, std::move(task),
                                                        std::vector<Task>{}, std::move(call_context));

  auto run = std::make_shared<Run>(ex, task_id, context_id);
  run->first_message = *context->message();
  auto reader = run->add_reader();
  s->register_run(run);  // under the task's lock: no second run starts meanwhile
  guard.reset();
  asio::co_spawn(ex, record_run(s, run), asio::detached);
  // The completion handler holds the run until the producer's coroutine has
  // wholly ended: its cancellation state lives in `producer_signal`, and Asio
  // still touches it after the body returned (a body that never suspended is
  // finished through the loop), when everyone else may have let go of the run.
  asio::co_spawn(ex, produce(s, run, std::move(context)),
                 asio::bind_cancellation_slot(run->producer_signal.slot(), [run](const std::exception_ptr&) {}));
  return Started{std::move(run), std::move(reader)};
}

// A task has at most one run at a time. A message to a task whose run has not
// answered yet is refused (-32602) rather than queued: a queued request would
// stay open for as long as the run takes (forever for a run that waits), the
// queue would grow with every impatient client, and the sender would answer a
// state of the conversation it has not seen. A run that has answered (say
// input-required) but whose producer is still returning is waited for, so a
// client that continues right after the answer is never refused. Awaited
// where it is called: it takes the parameters by reference, and its frame
// stays within the thread's recycled coroutine frames.
aio::awaitable<Started> start_run(std::shared_ptr<State> s, MessageSendParams& params,
                                  std::shared_ptr<aio::Context> call_context) {
  auto ex = co_await aio::current_executor();
  std::optional<Task> task;
  std::optional<TaskLocks::Guard> guard;
  if (params.message.task_id) co_await continue_task(s, params.message, task, guard);
  co_return launch_run(s, ex, params, task, std::move(call_context), guard);
}

void apply_to(Task& task, const Event& event) {
  if (const auto* status = std::get_if<TaskStatusUpdateEvent>(&event)) {
    if (status->task_id == task.id) apply_status_update(task, *status);
  } else if (const auto* artifact = std::get_if<TaskArtifactUpdateEvent>(&event)) {
    if (artifact->task_id == task.id) apply_artifact_update(task, *artifact);
  } else if (const auto* whole = std::get_if<Task>(&event)) {
    if (whole->id == task.id) task = *whole;
  }
}

}  // namespace

DefaultRequestHandler::DefaultRequestHandler(std::shared_ptr<AgentExecutor> agent_executor,
                                             std::shared_ptr<TaskStore> task_store) {
  if (!agent_executor) throw common::ValueError("agent_executor must not be null");
  if (!task_store) throw common::ValueError("task_store must not be null");
  state_ = std::make_shared<State>(std::move(agent_executor), std::move(task_store));
}

// Runs still going keep the state alive; they end with their producers.
DefaultRequestHandler::~DefaultRequestHandler() = default;

const std::shared_ptr<AgentExecutor>& DefaultRequestHandler::agent_executor() const noexcept {
  return state_->executor;
}

const std::shared_ptr<TaskStore>& DefaultRequestHandler::task_store() const noexcept { return state_->store; }

std::size_t DefaultRequestHandler::running_count() const { return state_->live_runs(); }

aio::awaitable<Task> DefaultRequestHandler::on_get_task(TaskQueryParams params) {
  auto task = co_await state_->store->get(params.id);
  if (!task) throw ServerError(task_not_found_error(params.id));
  co_return limit_history(std::move(*task), params.history_length);
}

aio::awaitable<SendMessageResult> DefaultRequestHandler::on_message_send(MessageSendParams params,
                                                                         std::shared_ptr<aio::Context> call_context) {
  SendMessageAnswer answer = co_await on_message_send_answer(std::move(params), std::move(call_context));
  if (auto* message = std::get_if<Message>(&answer)) co_return std::move(*message);
  co_return Task(*std::get<std::shared_ptr<const Task>>(answer));
}

// The stored task is answered as the store keeps it: a copy of a task of
// megabytes costs its request as much as the agent's own work.
aio::awaitable<SendMessageAnswer> DefaultRequestHandler::on_message_send_answer(
    MessageSendParams params, std::shared_ptr<aio::Context> call_context) {
  auto s = state_;
  const bool blocking = !(params.configuration && params.configuration->blocking == false);
  const auto history_length = params.configuration ? params.configuration->history_length : std::nullopt;
  Started started = co_await start_run(s, params, std::move(call_context));
  std::optional<Event> last;
  while (auto event = co_await started.reader->dequeue_event()) {
    last = std::move(event);
    if (!blocking) break;
  }
  if (last)
    if (auto* message = std::get_if<Message>(&*last)) co_return std::move(*message);
  auto task = co_await s->store->view(started.run->task_id);
  if (!task) throw ServerError(internal_error("the agent finished without producing a task or a message"));
  if (history_length) task = std::make_shared<const Task>(limit_history(Task(*task), history_length));
  co_return task;
}

aio::AsyncGenerator<Event> DefaultRequestHandler::on_message_send_stream(MessageSendParams params,
                                                                         std::shared_ptr<aio::Context> call_context) {
  return aio::AsyncGenerator<Event>([s = state_, params = std::move(params), call_context = std::move(call_context)](
                                        aio::Yield<Event> yield) mutable -> aio::awaitable<void> {
        Started started = co_await start_run(s, params, std::move(call_context));
        while (auto event = co_await started.reader->dequeue_event()) co_await yield.take(*event);
      });
}

aio::AsyncGenerator<Event> DefaultRequestHandler::on_resubscribe_to_task(TaskIdParams params) {
  return aio::AsyncGenerator<Event>(
      [s = state_, id = std::move(params.id)](aio::Yield<Event> yield) -> aio::awaitable<void> {
        // Join the run first, so that nothing falls between the snapshot and
        // the first forwarded event.
        auto run = s->find_run(id);
        auto reader = run ? run->add_reader() : nullptr;
        auto task = co_await s->store->get(id);
        if (!task) throw ServerError(task_not_found_error(id));
        const bool terminal = is_terminal(task->status.state);
        co_await yield(std::move(*task));
        if (terminal || !reader) co_return;
        while (auto event = co_await reader->dequeue_event()) co_await yield(std::move(*event));
      });
}

aio::awaitable<Task> DefaultRequestHandler::on_cancel_task(TaskIdParams params) {
  auto s = state_;
  auto ex = co_await aio::current_executor();
  auto task = co_await s->store->get(params.id);
  if (!task) throw ServerError(task_not_found_error(params.id));
  if (is_terminal(task->status.state)) throw ServerError(task_not_cancelable_error(task->id, task->status.state));

  auto queue = std::make_shared<EventQueue>(ex);
  RequestContext context(std::nullopt, task->id, task->context_id, *task);
  co_await s->executor->cancel(context, queue);
  queue->close();
  auto run = s->find_run(task->id);

  // The cancel's events are recorded and handed to the run's readers (streams
  // and resubscriptions of the task) under the task's lock, before the run's
  // producer is stopped: a blocking send then reads the canceled state, and
  // nothing the stopped producer says afterwards replaces it.
  Task result;
  {
    auto guard = co_await s->locks.acquire(task->id);
    auto stored = co_await s->store->get(task->id);
    result = stored ? std::move(*stored) : *task;
    // The run may have finished while the executor was cancelling it.
    if (is_terminal(result.status.state) && result.status.state != TaskState::canceled)
      throw ServerError(task_not_cancelable_error(result.id, result.status.state));
    std::vector<Event> events;
    while (auto event = queue->try_dequeue_event()) {
      apply_to(result, *event);
      events.push_back(std::move(*event));
    }
    if (!events.empty()) {
      co_await s->store->save(result);
      if (run && result.status.state == TaskState::canceled) {
        for (const auto& event : events) run->forward(event);
        run->ended_by_cancel = true;
        run->answered = true;
      }
    }
  }
  if (run) {
    if (run->ended_by_cancel) run->end_readers();
    run->stop_producer(run);
  }
  if (result.status.state != TaskState::canceled)
    throw ServerError(task_not_cancelable_error(result.id, result.status.state));
  co_return result;
}

}  // namespace tarn_agents::a2a
