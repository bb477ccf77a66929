#pragma once
// Helpers of the executor tests: a request context for a text message, the
// events an executor put on a queue, the executors' logger, and an executor
// that dispatches a scripted stream with a clock the test sets.

#include "support/log_capture.hpp"

#include "tarn_agents/a2a/server/base_executor.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/a2a/event_queue.hpp"
#include "tarn_agents/platform/a2a/request_context.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json.hpp>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {

namespace json = boost::json;

inline a2a::RequestContext text_request(std::vector<std::string> texts, std::string task_id = "task-1",
                                        std::optional<json::object> metadata = std::nullopt,
                                        std::optional<a2a::Task> current_task = std::nullopt) {
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = "msg-1";
  for (auto& t : texts) params.message.parts.push_back(a2a::TextPart{std::move(t), std::nullopt});
  params.metadata = std::move(metadata);
  return a2a::RequestContext(std::move(params), std::move(task_id), "ctx-1", std::move(current_task));
}

inline std::shared_ptr<a2a::EventQueue> new_queue() {
  static boost::asio::io_context ctx;  // only an executor for wake-ups
  return std::make_shared<a2a::EventQueue>(ctx.get_executor());
}

inline std::vector<a2a::Event> drain(const std::shared_ptr<a2a::EventQueue>& queue) {
  std::vector<a2a::Event> out;
  while (auto e = queue->try_dequeue_event()) out.push_back(std::move(*e));
  return out;
}

inline const a2a::TaskStatusUpdateEvent& status_of(const a2a::Event& e) {
  return std::get<a2a::TaskStatusUpdateEvent>(e);
}
inline const a2a::TaskArtifactUpdateEvent& artifact_of(const a2a::Event& e) {
  return std::get<a2a::TaskArtifactUpdateEvent>(e);
}
inline std::string text_of(const a2a::Message& m) { return std::get<a2a::TextPart>(m.parts.at(0)).text; }
inline std::string status_text(const a2a::Event& e) {
  const auto& s = status_of(e);
  return s.status.message ? text_of(*s.status.message) : std::string();
}

// "status:<state>" or "artifact".
inline std::vector<std::string> kinds(const std::vector<a2a::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<a2a::TaskStatusUpdateEvent>(&e)) {
      out.push_back("status:" + std::string(a2a::to_string(s->status.state)));
    } else if (std::holds_alternative<a2a::TaskArtifactUpdateEvent>(e)) {
      out.push_back("artifact");
    } else {
      out.push_back("other");
    }
  }
  return out;
}

// The parent logger of the executors' loggers.
inline const std::string EXECUTORS_LOGGER = "tarn_agents.a2a.server";

// A concrete executor for the tests: its processing dispatches `script`
// record by record (the clock set to `clock_at_record[i]`, when given, before
// record i), or runs `processing` when that is set; it keeps the queries its
// requests gave. The test sets the clock of cumulative time.
class ScriptedExecutor : public BaseA2AExecutor {
 public:
  std::vector<A2AStreamRecord> script;
  std::vector<double> clock_at_record;
  std::function<aio::awaitable<void>()> processing;
  std::vector<std::string> queries;
  double clock = 1000.0;

  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> event_queue) override {
    auto checks = co_await _handle_initial_execute_checks(context, event_queue);
    if (!checks) co_return;
    queries.push_back(checks->query);
    auto run = processing ? processing()
                          : dispatch(checks->updater, context.task_id(), context.context_id(), event_queue,
                                     std::move(checks->metadata));
    co_await _execute_agent_processing(std::move(run), checks->updater, context.task_id(), context.context_id());
  }

 protected:
  double monotonic_now() const override { return clock; }

 private:
  aio::awaitable<void> dispatch(a2a::TaskUpdater updater, std::string task_id, std::string context_id,
                                std::shared_ptr<a2a::EventQueue> queue, json::object metadata) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (i < clock_at_record.size()) clock = clock_at_record[i];
      std::optional<json::object> given;
      if (!metadata.empty()) given = metadata;
      bool done = co_await _handle_stream_event(script[i], updater, task_id, context_id, queue, std::move(given));
      if (done) break;
    }
  }
};

// The events after the "submitted" and "working" updates that start a new
// task (checked to be there).
inline std::vector<a2a::Event> after_start(std::vector<a2a::Event> events) {
  const std::vector<std::string> start = {"status:submitted", "status:working"};
  if (events.size() < 2 || kinds({events.begin(), events.begin() + 2}) != start)
    throw std::runtime_error("the task did not start with submitted, working");
  events.erase(events.begin(), events.begin() + 2);
  return events;
}

// Artifact delivery with a clock the test sets, as an executor holds it.
struct ArtifactDesk {
  ExecutorTasks tasks;
  double clock = 1000.0;
  CumulativeTime time{tasks, [this] { return clock; }};
  ArtifactDelivery delivery{tasks, time};
};

inline A2AEvent event(A2AStreamEventType type, std::string content, json::object metadata = {}) {
  A2AEvent e;
  e.event_type = type;
  e.content = std::move(content);
  e.metadata = std::move(metadata);
  return e;
}

}  // namespace tarn_agents::testing
