// A ReAct agent served with to_a2a on several threads under many requests at
// once: streams, sends, cancels of hanging runs and cancels racing runs that
// may already have finished. Every task ends in the store in a final state,
// and the executor keeps no entry of any of them afterwards.

#include "served_agent_support.hpp"

#include "tarn_agents/a2a/server/langgraph_executor.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/a2a/client.hpp"
#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/a2a/task_store.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace a2a = tarn_agents::a2a;
namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

using namespace tarn_agents::testing;

constexpr int CLIENT_THREADS = 3;
constexpr int REQUESTS_PER_THREAD = 24;

// A task one request made, the states it may end in, and what went wrong
// with the request itself (empty when nothing).
struct Outcome {
  std::string task_id;
  std::set<a2a::TaskState> final_states;
  std::string problem;
};

class ServedAgentUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    model_server_.start();
    api_key_.emplace("OPENAI_API_KEY", "sk-test");
    base_url_.emplace("OPENAI_BASE_URL", model_server_.base_url());
    auto agent = std::make_shared<LangGraphReactAgent>(
        "weather_agent", "Answer weather questions with the tool.",
        LangGraphReactAgentOptions{.model = MODEL, .tools = ToolList{weather_tool()}});
    // The executor and the store are ours so that their state can be looked at.
    executor_ = std::make_shared<LangGraphA2AExecutor>(agent);
    store_ = std::make_shared<a2a::InMemoryTaskStore>();
    auto handler = std::make_shared<a2a::DefaultRequestHandler>(executor_, store_);
    const int threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
    server_.emplace(net::ServerOptions{.threads = threads});
    to_a2a(agent, weather_card(), {.task_store = store_, .request_handler = handler}).mount(*server_);
    port_ = server_->start();
  }
  void TearDown() override { server_.reset(); }

  // A blocking send is answered only when its run has ended, and 72 runs at
  // once on a loaded machine of two cores take longer than the default five
  // seconds: the client's limit bounds a hang only.
  a2a::A2AClient client() const {
    return a2a::A2AClient(net::Client({.timeout = std::chrono::seconds(60)}),
                          "http://127.0.0.1:" + std::to_string(port_) + "/");
  }

  fake_openai::FakeOpenAIServer model_server_{fake_openai::parse_script(json::parse(WEATHER_SCRIPT))};
  std::optional<fake_openai::ScopedEnv> api_key_;
  std::optional<fake_openai::ScopedEnv> base_url_;
  std::shared_ptr<LangGraphA2AExecutor> executor_;
  std::shared_ptr<a2a::InMemoryTaskStore> store_;
  std::optional<net::Server> server_;
  int port_ = 0;
};

const std::set<a2a::TaskState> COMPLETED{a2a::TaskState::completed};
const std::set<a2a::TaskState> CANCELED{a2a::TaskState::canceled};

aio::awaitable<Outcome> one_stream(a2a::A2AClient client, int n) {
  auto events = client.send_message_streaming(message_params(QUESTION), n);
  Outcome out{.final_states = COMPLETED};
  std::optional<a2a::TaskState> last;
  while (auto r = co_await events.next()) {
    if (!r->is_success() || r->id != json::value(n)) {
      out.problem = "stream " + std::to_string(n) + " got a wrong response";
      co_return out;
    }
    if (const auto* s = std::get_if<a2a::TaskStatusUpdateEvent>(&r->result())) {
      out.task_id = s->task_id;
      last = s->status.state;
    }
  }
  if (last != a2a::TaskState::completed) out.problem = "stream " + std::to_string(n) + " did not end completed";
  co_return out;
}

aio::awaitable<Outcome> one_send(a2a::A2AClient client) {
  auto r = co_await client.send_message(message_params(QUESTION));
  Outcome out{.final_states = COMPLETED};
  if (!r.is_success()) {
    out.problem = "send failed: " + r.error().message;
    co_return out;
  }
  const auto& task = std::get<a2a::Task>(r.result());
  out.task_id = task.id;
  if (task.status.state != a2a::TaskState::completed) out.problem = "send did not answer with a completed task";
  co_return out;
}

// Starts `text` without waiting for its end, then cancels it. A hanging run
// is still running, so its cancel must succeed; a weather run may have
// finished first, and then the cancel is refused as not cancelable.
aio::awaitable<Outcome> one_cancel(a2a::A2AClient client, std::string text, bool may_have_finished) {
  auto params = message_params(text);
  params.configuration.emplace();
  params.configuration->blocking = false;
  auto started = co_await client.send_message(params);
  Outcome out{.final_states = may_have_finished ? std::set{a2a::TaskState::completed, a2a::TaskState::canceled}
                                                : CANCELED};
  if (!started.is_success()) {
    out.problem = "non-blocking send failed: " + started.error().message;
    co_return out;
  }
  out.task_id = std::get<a2a::Task>(started.result()).id;
  a2a::TaskIdParams cancel;
  cancel.id = out.task_id;
  auto r = co_await client.cancel_task(cancel);
  if (r.is_success()) {
    if (r.result().status.state != a2a::TaskState::canceled) out.problem = "cancel did not answer canceled";
  } else if (!may_have_finished || r.error().code != -32002) {
    out.problem = "cancel failed: " + std::to_string(r.error().code) + " " + r.error().message;
  }
  co_return out;
}

aio::awaitable<std::vector<Outcome>> many(a2a::A2AClient client, int thread) {
  auto ex = co_await aio::current_executor();
  aio::CompletionQueue<Outcome> queue(ex);
  for (int i = 0; i < REQUESTS_PER_THREAD; ++i) {
    switch (i % 4) {
      case 0: queue.spawn(one_stream(client, thread * 1000 + i)); break;
      case 1: queue.spawn(one_send(client)); break;
      case 2: queue.spawn(one_cancel(client, HANG_QUESTION, false)); break;
      default: queue.spawn(one_cancel(client, QUESTION, true)); break;
    }
  }
  std::vector<Outcome> outcomes;
  while (auto done = co_await queue.next()) outcomes.push_back(std::move(done->second));
  co_return outcomes;
}

TEST_F(ServedAgentUnderLoad, EveryTaskEndsFinalInTheStoreAndLeavesNoExecutorEntries) {
  std::vector<Outcome> outcomes;
  std::mutex outcomes_mutex;
  std::vector<std::thread> clients;
  for (int t = 0; t < CLIENT_THREADS; ++t) {
    clients.emplace_back([&, t] {
      std::vector<Outcome> mine;
      try {
        mine = aio::run_blocking([&] { return many(client(), t); });
      } catch (const std::exception& e) {  // a failure of the test, not of the process
        mine.push_back({.problem = std::string("client ") + std::to_string(t) + " failed: " + e.what()});
      }
      std::lock_guard lock(outcomes_mutex);
      outcomes.insert(outcomes.end(), mine.begin(), mine.end());
    });
  }
  for (auto& c : clients) c.join();

  for (const auto& o : outcomes) EXPECT_EQ(o.problem, "");
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(CLIENT_THREADS * REQUESTS_PER_THREAD));
  std::set<std::string> task_ids;
  for (const auto& o : outcomes) {
    EXPECT_FALSE(o.task_id.empty());
    task_ids.insert(o.task_id);
  }
  EXPECT_EQ(task_ids.size(), outcomes.size()) << "two requests share a task";
  EXPECT_EQ(store_->size(), outcomes.size());

  // A run ends its executor entries as it finishes, which may come just
  // after its request was answered (the canceled runs report their own end
  // after the cancel's answer): wait for that, boundedly.
  auto has_entries = [&](const Outcome& o) { return executor_->has_task_entries(o.task_id); };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::any_of(outcomes.begin(), outcomes.end(), has_entries) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  for (const auto& o : outcomes) {
    EXPECT_FALSE(executor_->has_task_entries(o.task_id)) << "task " << o.task_id;
    auto stored = aio::run_blocking([&]() -> aio::awaitable<a2a::Response<a2a::Task>> {
      a2a::TaskQueryParams query;
      query.id = o.task_id;
      co_return co_await client().get_task(query);
    });
    ASSERT_TRUE(stored.is_success()) << "task " << o.task_id << ": " << stored.error().message;
    const auto state = stored.result().status.state;
    EXPECT_TRUE(o.final_states.contains(state)) << "task " << o.task_id << " ended " << a2a::to_string(state);
  }
}

}  // namespace
}  // namespace tarn_agents
