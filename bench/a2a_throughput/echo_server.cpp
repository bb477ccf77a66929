#include "echo_server.hpp"

#include "child_process.hpp"

#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <malloc.h>

#include <string>
#include <thread>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace bench {

namespace {

namespace json = boost::json;

json::object step_metadata(std::string step_id, json::array previous, std::string kind, std::string status) {
  return json::object{{"agent_name", "Echo"},         {"step_id", std::move(step_id)},
                      {"previous_step_ids", std::move(previous)}, {"kind", std::move(kind)},
                      {"status", std::move(status)},  {"time", 0.012}};
}

// A task as a tool-using agent leaves it: status updates with step metadata,
// a tool call and its result, the answer as an artifact, then completion.
aio::awaitable<void> run_stored_task(const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> queue,
                                     std::string text) {
  a2a::TaskUpdater updater(queue, context.task_id(), context.context_id());
  const std::string query = text.substr(0, text.find(' ', 40));
  if (!context.current_task()) co_await updater.submit();
  auto started = a2a::new_agent_text_message("Performing agent tasks", context.context_id(), context.task_id());
  auto started_meta = step_metadata("status_update_001", json::array(), "agent_default", "running");
  co_await updater.update_status(a2a::TaskState::working, std::move(started), false, std::nullopt, started_meta);
  json::object call{{"id", "call_" + context.task_id().substr(0, 8)}, {"name", "search"},
                    {"args", json::object{{"query", query}}}};
  auto calling = a2a::new_agent_text_message("Processing with tools: search", context.context_id(), context.task_id());
  json::array after_start;
  after_start.emplace_back("status_update_001");
  auto calling_meta = step_metadata("agent_thinking_step_002", after_start, "agent_thinking_step", "running");
  json::array calls;
  calls.push_back(call);
  calling_meta["tool_info"] = json::object{{"tool_calls", std::move(calls)}, {"status", "running"}};
  co_await updater.update_status(a2a::TaskState::working, std::move(calling), false, std::nullopt, calling_meta);
  json::object result = call;
  result["output"] = text.substr(0, text.size() / 2);
  result["execution_time"] = 0.203;
  auto done = a2a::new_agent_text_message("Completed tool: search", context.context_id(), context.task_id());
  json::array after_call;
  after_call.emplace_back("agent_thinking_step_002");
  auto done_meta = step_metadata("agent_thinking_step_003", after_call, "agent_thinking_step", "finished");
  done_meta["tool_info"] = result;
  co_await updater.update_status(a2a::TaskState::working, std::move(done), false, std::nullopt, done_meta);
  std::vector<a2a::Part> parts;
  parts.push_back(a2a::TextPart{text, std::nullopt});
  std::optional<std::string> artifact_name = "final_response";
  co_await updater.add_artifact(std::move(parts), std::nullopt, artifact_name);
  auto finished = a2a::new_agent_text_message("Task completed successfully.", context.context_id(), context.task_id());
  co_await updater.update_status(a2a::TaskState::completed, std::move(finished), true);
}

// As a model-backed agent answers a long document: a task, working, a short
// answer as an artifact, completed.
aio::awaitable<void> answer_briefly(const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> queue,
                                    std::size_t characters) {
  a2a::TaskUpdater updater(queue, context.task_id(), context.context_id());
  if (!context.current_task()) co_await updater.submit();
  co_await updater.start_work();
  std::vector<a2a::Part> parts;
  parts.push_back(a2a::TextPart{"Read " + std::to_string(characters) + " characters.", std::nullopt});
  std::optional<std::string> artifact_name = "final_response";
  co_await updater.add_artifact(std::move(parts), std::nullopt, artifact_name);
  co_await updater.complete();
}

class EchoExecutor : public a2a::AgentExecutor {
 public:
  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> queue) override {
    std::string text = context.get_user_input();
    if (text.starts_with("store ")) {
      co_await run_stored_task(context, queue, text.substr(6));
      co_return;
    }
    if (text.starts_with("answer ")) {
      co_await answer_briefly(context, queue, text.size() - 7);
      co_return;
    }
    if (!text.starts_with("hold ")) {
      co_await queue->enqueue_event(a2a::new_agent_text_message(std::move(text), context.context_id()));
      co_return;
    }
    a2a::TaskUpdater updater(queue, context.task_id(), context.context_id());
    if (!context.current_task()) co_await updater.submit();
    co_await updater.start_work();
    co_await aio::sleep(std::chrono::milliseconds(std::stoi(text.substr(5))));
    co_await updater.complete();
  }

  aio::awaitable<void> cancel(const a2a::RequestContext& context, std::shared_ptr<a2a::EventQueue> queue) override {
    a2a::TaskUpdater updater(queue, context.task_id(), context.context_id());
    co_await updater.cancel();
  }
};

a2a::AgentCard echo_card() {
  a2a::AgentCard card;
  card.name = "Echo";
  card.description = "Echoes.";
  card.url = "/";
  card.version = "1.0.0";
  card.protocol_version = "0.3.0";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  return card;
}

}  // namespace

int serve_echo() {
  const bench::ChildServing serving;  // first: the server's threads inherit its signal mask

  auto handler = std::make_shared<a2a::DefaultRequestHandler>(std::make_shared<EchoExecutor>(),
                                                              std::make_shared<a2a::InMemoryTaskStore>());
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  net::Server server({.threads = threads, .idle_timeout = std::chrono::seconds(60)});
  // The counterpart of the JS server's garbage collection before a memory
  // reading: memory freed by the allocator goes back to the system.
  a2a::Route settle{"GET", "/debug/settle", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
                      malloc_trim(0);
                      co_return net::ServerResponse::text("settled");
                    }};
  std::vector<a2a::Route> extra;
  extra.push_back(std::move(settle));
  a2a::A2AServerApplication(echo_card(), handler).build(std::move(extra)).mount(server);
  serving.announce_and_wait(server.start());
  server.stop(std::chrono::milliseconds(500));
  return 0;
}

}  // namespace bench
