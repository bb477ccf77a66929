// Many requests at once on a server running on several threads: streams,
// sends, and cancels racing the runs they cancel. Every request gets its
// answer and every task ends recorded in the store.

#include "server_test_support.hpp"

#include "tarn_agents/platform/aio/gather.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace aio = tarn_agents::aio;

namespace tarn_agents::testing {

using namespace tarn_agents::a2a;  // the layer under test
namespace {

constexpr int CLIENT_THREADS = 3;
constexpr int REQUESTS_PER_THREAD = 40;

aio::awaitable<bool> one_stream(A2AClient client, int n) {
  auto events = client.send_message_streaming(message_params("stream"), n);
  bool completed = false;
  while (auto r = co_await events.next()) {
    if (!r->is_success() || r->id != json::value(n)) co_return false;
    if (auto* s = std::get_if<TaskStatusUpdateEvent>(&r->result())) completed = s->status.state == TaskState::completed;
  }
  co_return completed;
}

aio::awaitable<bool> one_send(A2AClient client, int n) {
  auto r = co_await client.send_message(message_params("echo " + std::to_string(n)));
  co_return r.is_success() && std::get<Task>(r.result()).status.state == TaskState::completed;
}

// Starts a hanging task and cancels it.
aio::awaitable<bool> one_cancel(A2AClient client) {
  auto params = message_params("hang");
  params.configuration.emplace();
  params.configuration->blocking = false;
  auto started = co_await client.send_message(params);
  if (!started.is_success()) co_return false;
  TaskIdParams cancel;
  cancel.id = std::get<Task>(started.result()).id;
  auto r = co_await client.cancel_task(cancel);
  co_return r.is_success() && r.result().status.state == TaskState::canceled;
}

aio::awaitable<int> many(A2AClient client, int thread) {
  auto ex = co_await aio::current_executor();
  aio::CompletionQueue<bool> queue(ex);
  for (int i = 0; i < REQUESTS_PER_THREAD; ++i) {
    int n = thread * 1000 + i;
    switch (i % 3) {
      case 0: queue.spawn(one_stream(client, n)); break;
      case 1: queue.spawn(one_send(client, n)); break;
      default: queue.spawn(one_cancel(client)); break;
    }
  }
  int ok = 0;
  while (auto done = co_await queue.next())
    if (done->second) ++ok;
  co_return ok;
}

TEST(ServerConcurrency, ServesManyRequestsAtOnceOnAllThreads) {
  const int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  ServedAgent agent(std::make_shared<ScriptedExecutor>(), test_card(), {.threads = threads});
  std::vector<int> ok(CLIENT_THREADS, 0);
  std::vector<std::thread> clients;
  for (int t = 0; t < CLIENT_THREADS; ++t)
    clients.emplace_back([&, t] { ok[t] = aio::run_blocking([&] { return many(agent.client(), t); }); });
  for (auto& c : clients) c.join();
  for (int t = 0; t < CLIENT_THREADS; ++t) EXPECT_EQ(ok[t], REQUESTS_PER_THREAD) << "client thread " << t;
  EXPECT_EQ(agent.store().size(), static_cast<std::size_t>(CLIENT_THREADS * REQUESTS_PER_THREAD));
}

}  // namespace
}  // namespace tarn_agents::testing
