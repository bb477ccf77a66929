#pragma once
// A served agent for the server tests: a scripted executor behind the
// default request handler, on a real HTTP server on a loopback port.
//
// The first text part of the user's message picks the script:
//   "stream"  working "Thinking", three chunks of one artifact, completed
//   "message" a direct message reply
//   "boom"    the executor throws
//   "hang"    working, then waits until it is cancelled
//   "slow N"  working, then N status updates 20 ms apart, then completed
//   "ask"     working, then input-required (final): the task waits for more
//   anything else: echoed back in an artifact "final_response", completed
// Its cancel() reports the task canceled (final).

#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test

inline std::vector<Part> text_parts(std::string text) {
  std::vector<Part> parts;
  parts.push_back(TextPart{std::move(text), std::nullopt});
  return parts;
}

class ScriptedExecutor : public AgentExecutor {
 public:
  std::atomic<int> executions{0};
  std::atomic<int> cancels{0};

  aio::awaitable<void> execute(const RequestContext& context, std::shared_ptr<EventQueue> queue) override {
    ++executions;
    const std::string text = context.get_user_input();
    TaskUpdater updater(queue, context.task_id(), context.context_id());
    if (text == "message") {
      co_await queue->enqueue_event(new_agent_text_message("Plain reply", context.context_id()));
      co_return;
    }
    if (text == "boom") throw common::RuntimeError("boom");
    if (!context.current_task()) co_await updater.submit();
    co_await updater.start_work(new_agent_text_message("Thinking", context.context_id(), context.task_id()));
    if (text == "stream") {
      co_await updater.add_artifact(text_parts("Hel"), "answer", "streaming_response", std::nullopt, false, false);
      co_await updater.add_artifact(text_parts("lo "), "answer", "streaming_response", std::nullopt, true, false);
      co_await updater.add_artifact(text_parts("world"), "answer", "streaming_response", std::nullopt, true, true);
    } else if (text == "ask") {
      co_await updater.update_status(TaskState::input_required, new_agent_text_message("Which city?"), true);
      co_return;
    } else if (text == "hang") {
      co_await aio::sleep(std::chrono::hours(24));
    } else if (text.rfind("slow ", 0) == 0) {
      const int steps = std::stoi(text.substr(5));
      for (int i = 0; i < steps; ++i) {
        co_await aio::sleep(std::chrono::milliseconds(20));
        co_await updater.update_status(TaskState::working, new_agent_text_message("step " + std::to_string(i)));
      }
    } else {
      co_await updater.add_artifact(text_parts(text), std::nullopt, "final_response");
    }
    co_await updater.complete(new_agent_text_message("Done", context.context_id(), context.task_id()));
  }

  aio::awaitable<void> cancel(const RequestContext& context, std::shared_ptr<EventQueue> queue) override {
    ++cancels;
    TaskUpdater updater(queue, context.task_id(), context.context_id());
    co_await updater.cancel(new_agent_text_message("Canceled by test", context.context_id(), context.task_id()));
  }
};

inline AgentCard test_card(bool streaming = true) {
  AgentCard card;
  card.name = "Scripted Server Agent";
  card.description = "Answers by script.";
  card.url = "/";
  card.version = "1.0.0";
  card.protocol_version = "0.3.0";
  card.preferred_transport = "JSONRPC";
  card.capabilities.streaming = streaming;
  card.capabilities.push_notifications = false;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  AgentSkill skill;
  skill.id = "script";
  skill.name = "Script";
  skill.description = "Runs a script.";
  skill.tags = {"test"};
  card.skills.push_back(skill);
  return card;
}

class ServedAgent {
 public:
  explicit ServedAgent(std::shared_ptr<AgentExecutor> executor = std::make_shared<ScriptedExecutor>(),
                       AgentCard card = test_card(), net::ServerOptions options = {.threads = 4},
                       std::vector<Route> extra_routes = {})
      : executor_(std::move(executor)),
        store_(std::make_shared<InMemoryTaskStore>()),
        handler_(std::make_shared<DefaultRequestHandler>(executor_, store_)),
        server_(options) {
    A2AServerApplication(std::move(card), handler_).build(std::move(extra_routes)).mount(server_);
    port_ = server_.start();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string rpc_url() const { return base_url() + "/"; }
  A2AClient client() const { return A2AClient(net::Client(), rpc_url()); }
  DefaultRequestHandler& handler() { return *handler_; }
  InMemoryTaskStore& store() { return *store_; }
  net::Server& server() { return server_; }

 private:
  std::shared_ptr<AgentExecutor> executor_;
  std::shared_ptr<InMemoryTaskStore> store_;
  std::shared_ptr<DefaultRequestHandler> handler_;
  net::Server server_;
  int port_ = 0;
};

inline MessageSendParams message_params(std::string text, std::optional<std::string> task_id = std::nullopt) {
  Message m;
  m.role = Role::user;
  m.message_id = common::uuid4();
  m.parts = text_parts(std::move(text));
  m.task_id = std::move(task_id);
  MessageSendParams params;
  params.message = std::move(m);
  return params;
}

// Posts a raw body to `url` and returns the response.
inline net::Response post_raw(const std::string& url, std::string body,
                              std::string content_type = "application/json") {
  return aio::run_blocking([&]() -> aio::awaitable<net::Response> {
    net::Request request("POST", url, {{"Content-Type", content_type}}, std::move(body));
    co_return co_await net::Client().request(std::move(request));
  });
}

}  // namespace tarn_agents::testing
