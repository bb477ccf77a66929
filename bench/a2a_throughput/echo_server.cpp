#include "echo_server.hpp"

#include "tarn_agents/platform/a2a/agent_executor.hpp"
#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/a2a/server_application.hpp"
#include "tarn_agents/platform/a2a/task_updater.hpp"
#include "tarn_agents/platform/a2a/utils.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

namespace a2a = tarn_agents::a2a;

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace bench {

namespace {

class EchoExecutor : public a2a::AgentExecutor {
 public:
  aio::awaitable<void> execute(const a2a::RequestContext& context,
                               std::shared_ptr<a2a::EventQueue> queue) override {
    std::string text = context.get_user_input();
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
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

  auto handler = std::make_shared<a2a::DefaultRequestHandler>(std::make_shared<EchoExecutor>(),
                                                              std::make_shared<a2a::InMemoryTaskStore>());
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  net::Server server({.threads = threads, .idle_timeout = std::chrono::seconds(60)});
  a2a::A2AServerApplication(echo_card(), handler).build().mount(server);
  const int port = server.start();
  std::printf("LISTENING %d\n", port);
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  server.stop(std::chrono::milliseconds(500));
  return 0;
}

}  // namespace bench
