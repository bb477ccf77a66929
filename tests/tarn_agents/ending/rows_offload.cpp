// Blocking work that outlives the loop of the coroutine awaiting it: a
// server stopped and destroyed while a handler's offloaded call runs; a
// stop asked for by the offloaded call itself, the server then destroyed; an
// agent's own loop destroyed while its tool's offloaded call runs. Each call
// ends on its pool thread with its result dropped; nothing completes into
// the freed loop. And a worker that outlives its starter: a server's loop
// thread started later often gets the starter's id, which must not make the
// worker one of the server's own threads.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/ending/ending_rows.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/aio/thread_pool.hpp"
#include "tarn_agents/platform/aio/worker_thread.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarn_agents::testing::offload_rows {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// What an offloaded call reports, and when it may end.
struct Call {
  std::atomic<bool> started{false};
  std::atomic<bool> released{false};
  std::atomic<bool> ended{false};

  // The blocking part: until the row lets it end (after what it destroys),
  // or for 30 s at most.
  void block() {
    started.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Polls `done` for up to `bound`: a bound on a wait, not a deadline.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds bound = 30s) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  return done();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "row failed: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Once the call has ended, its pool thread has a moment to drop the result
// (the moment the old offload completed into the freed loop), then the
// process ends.
[[noreturn]] void exit_once_ended(const Call& call) {
  if (!eventually([&] { return call.ended.load(); })) fail("the offloaded call never ended");
  std::this_thread::sleep_for(300ms);
  std::exit(0);
}

// Sends a request and reads nothing: the handler's answer may never come.
std::unique_ptr<tcp::socket> send_request(asio::io_context& io, int port, const std::string& target) {
  auto socket = std::make_unique<tcp::socket>(io);
  socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(*socket, asio::buffer(request));
  return socket;
}

aio::awaitable<net::ServerResponse> slow_handler(std::shared_ptr<Call> call) {
  auto work = [call] {
    call->block();
    call->ended.store(true);
    return std::string(64, 'w');  // a result that owns memory
  };
  std::string text = co_await aio::offload(std::move(work));
  co_return net::ServerResponse::text(std::move(text));
}

aio::awaitable<net::ServerResponse> stopping_handler(std::shared_ptr<Call> call, net::Server* server) {
  auto work = [call, server] {
    call->started.store(true);
    server->stop(500ms);  // on a pool thread: waits for the stop's end
    call->ended.store(true);
    return std::string(64, 's');
  };
  std::string text = co_await aio::offload(std::move(work));
  co_return net::ServerResponse::text(std::move(text));
}

// A handler awaits a long blocking call; the application stops the server
// (the stop gives up on the call after its grace and 2 s more, and joins
// the loops) and destroys it; then the call ends.
void offload_outlives_a_stopped_server() {
  auto call = std::make_shared<Call>();
  auto server = std::make_unique<net::Server>(net::ServerOptions{.threads = 2});
  server->route("GET", "/slow", [call](net::Exchange&) { return slow_handler(call); });
  const int port = server->start();
  asio::io_context client;
  auto socket = send_request(client, port, "/slow");
  if (!eventually([&] { return call->started.load(); })) fail("the handler never offloaded");
  server->stop(200ms);
  server.reset();
  call->released.store(true);
  exit_once_ended(*call);
}

// The offloaded call itself stops the server (waiting there for the stop's
// end); the application waits for the stop and destroys the server while
// the call returns.
void stop_from_offloaded_work_then_destroy() {
  auto call = std::make_shared<Call>();
  auto server = std::make_unique<net::Server>(net::ServerOptions{.threads = 2});
  net::Server* raw = server.get();
  server->route("GET", "/stop", [call, raw](net::Exchange&) { return stopping_handler(call, raw); });
  const int port = server->start();
  asio::io_context client;
  auto socket = send_request(client, port, "/stop");
  if (!eventually([&] { return call->started.load(); })) fail("the handler never offloaded");
  server->wait();
  server.reset();
  exit_once_ended(*call);
}

aio::awaitable<chat::ToolOutput> slow_tool(std::shared_ptr<Call> call) {
  auto work = [call] {
    call->block();
    call->ended.store(true);
    return std::string("looked up");
  };
  std::string found = co_await aio::offload(std::move(work));
  co_return chat::ToolOutput(std::move(found));
}

aio::awaitable<void> drain(aio::AsyncGenerator<AgentStreamChunk>* stream) {
  for (;;) {
    auto item = co_await stream->next();
    if (!item) break;
  }
}

// A ReAct agent streams on the application's own io_context; its tool's
// blocking call runs when the application stops that loop, destroys the
// stream, then the io_context.
void agents_loop_destroyed_while_its_tool_offloads() {
  auto call = std::make_shared<Call>();
  fake_openai::ScopedEnv api_key("OPENAI_API_KEY", "sk-test");
  fake_openai::FakeOpenAIServer model(fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [
    {"when": {"last_role": "user"}, "tool_calls": [{"name": "slow_lookup", "arguments": {}}]},
    {"when": {"last_role": "tool"}, "reply": "Done."}]})")));
  model.start();
  fake_openai::ScopedEnv base_url("OPENAI_BASE_URL", model.base_url());
  auto tool = chat::StructuredTool::from_function(
      "slow_lookup", "Looks something up, slowly.", json::object{{"type", "object"}, {"properties", json::object{}}},
      [call](json::object, const chat::RunConfig&) { return slow_tool(call); });
  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4o-mini";
  options.tools = ToolList{tool};
  auto agent = std::make_shared<LangGraphReactAgent>("looker", "Use the tool.", std::move(options));

  auto loop = std::make_unique<asio::io_context>();
  std::optional<aio::AsyncGenerator<AgentStreamChunk>> stream(agent->arun_stream("look it up"));
  asio::co_spawn(*loop, drain(&*stream), asio::detached);
  std::thread runner([&] { loop->run(); });
  if (!eventually([&] { return call->started.load(); })) fail("the tool never offloaded");
  loop->stop();
  runner.join();
  stream.reset();
  loop.reset();
  call->released.store(true);
  if (!eventually([&] { return call->ended.load(); })) fail("the offloaded call never ended");
  std::this_thread::sleep_for(300ms);
  agent.reset();
  model.stop();
  std::exit(0);
}

aio::awaitable<net::ServerResponse> thread_handler(std::thread::id starter, std::shared_ptr<std::atomic<int>> reused) {
  reused->store(std::this_thread::get_id() == starter ? 1 : 0);
  co_return net::ServerResponse::text("ok");
}

// A worker whose starter has ended (joined) stops a server started since;
// the server's loop thread often has the starter's id. The stop waits for
// the server's end (the worker is none of its threads), and wait() there
// returns.
void worker_outlives_its_starter() {
  auto server = std::make_unique<net::Server>(net::ServerOptions{.threads = 1});
  std::promise<void> started;
  std::shared_future<void> server_started = started.get_future().share();
  std::atomic<bool> running_after_stop{true};
  std::atomic<bool> wait_threw{true};
  std::thread::id starter_id;
  std::thread worker;
  std::thread starter([&] {
    starter_id = std::this_thread::get_id();
    worker = aio::start_worker([&] {
      server_started.wait();
      server->stop(100ms);
      running_after_stop.store(server->running());
      try {
        server->wait();
        wait_threw.store(false);
      } catch (...) {
      }
    });
  });
  starter.join();
  auto reused = std::make_shared<std::atomic<int>>(-1);
  server->route("GET", "/thread", [starter_id, reused](net::Exchange&) { return thread_handler(starter_id, reused); });
  const int port = server->start();
  {
    asio::io_context client;
    auto socket = send_request(client, port, "/thread");
    asio::streambuf answer;
    asio::read_until(*socket, answer, "\r\n\r\n");
  }
  std::fprintf(stderr, "the server's loop thread has the ended starter's id: %s\n",
               reused->load() == 1 ? "yes" : "no");
  started.set_value();
  worker.join();
  if (running_after_stop.load()) fail("stop() on the worker returned with the server still running");
  if (wait_threw.load()) fail("wait() on the worker threw");
  server.reset();
  std::exit(0);
}

const EndingRows offload_rows{{
    {"OffloadOutlivesAStoppedAndDestroyedServer", offload_outlives_a_stopped_server},
    {"StopFromOffloadedWorkThenDestroyTheServer", stop_from_offloaded_work_then_destroy},
    {"AgentsLoopDestroyedWhileItsToolOffloads", agents_loop_destroyed_while_its_tool_offloads},
    {"WorkerOutlivesItsStarter", worker_outlives_its_starter},
}};

}  // namespace
}  // namespace tarn_agents::testing::offload_rows
