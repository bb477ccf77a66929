// to_a2a: the executor chosen by the agent's class or its nearest ancestor in
// the table, the options, and the routes of the application.

#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "tarn_agents/a2a/server/langgraph_executor.hpp"
#include "tarn_agents/a2a/server/to_a2a.hpp"
#include "tarn_agents/platform/common/class_name.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/a2a/request_handler_default.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace tarn_agents {
namespace {

// While a base constructor runs, virtual calls do not reach the derived class. Deferring the last
// construction step to this body lets it run when the object already is a MyOwnAgent.
class MyOwnAgent : public LangGraphReactAgent {
 public:
  MyOwnAgent() : LangGraphReactAgent(DeferConstruction{}, "mine", "x", {}) { _finish_react_construction(); }
};

// The counterpart to MyOwnAgent: it uses the ordinary constructor, so both ways of building a
// subclass are served in the tests.
class MyLangGraphAgent : public LangGraphAgent {
 public:
  MyLangGraphAgent() : LangGraphAgent("mine", "x") {}
};

// An agent of none of the table's classes.
class PlainAgent : public BaseAgent {
 public:
  PlainAgent() : BaseAgent("plain", "x") {}
  AgentRunResult run(std::string, RunArgs) override { return {}; }
  aio::awaitable<AgentRunResult> arun(std::string, RunArgs) override { co_return AgentRunResult{}; }
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string, RunArgs) override {
    // The body returns without yielding, so the stream ends at the first pull with no chunk.
    return aio::AsyncGenerator<AgentStreamChunk>(
        [](aio::Yield<AgentStreamChunk>) -> aio::awaitable<void> { co_return; });
  }
  void register_a2a_agents(const std::vector<a2a::AgentCard>&) override {}
};

struct Left {
  virtual ~Left() = default;
};
struct Right {
  virtual ~Right() = default;
};
struct Middle : Left {};
// Middle brings its own base, Left, which tells the two search orders apart: depth first gives
// Middle, Left, Right, whereas breadth first would give Middle, Right, Left.
struct Bottom : Middle, Right {};
// A diamond through virtual bases: the shared base is named once.
struct ViaLeft : virtual Left {};
struct ViaRight : virtual Left {};
struct Diamond : ViaLeft, ViaRight {};
template <class T>
struct Holder : T {};

a2a::AgentCard card() {
  a2a::AgentCard c;
  c.name = "Card";
  c.url = "/";
  c.version = "1";
  c.capabilities.streaming = true;
  return c;
}

// A request handler that records nothing and answers nothing; its presence
// is what the tests look at.
class NullHandler : public a2a::RequestHandler {
 public:
  aio::awaitable<a2a::Task> on_get_task(a2a::TaskQueryParams) override { co_return a2a::Task{}; }
  aio::awaitable<a2a::Task> on_cancel_task(a2a::TaskIdParams) override { co_return a2a::Task{}; }
  aio::awaitable<a2a::SendMessageResult> on_message_send(a2a::MessageSendParams, std::shared_ptr<aio::Context>) override {
    co_return a2a::Task{};
  }
  aio::AsyncGenerator<a2a::Event> on_message_send_stream(a2a::MessageSendParams, std::shared_ptr<aio::Context>) override { return {}; }
  aio::AsyncGenerator<a2a::Event> on_resubscribe_to_task(a2a::TaskIdParams) override { return {}; }
};

TEST(ToA2A, TheGraphAgentClassesHaveTheGraphExecutor) {
  std::vector<std::shared_ptr<BaseAgent>> agents{std::make_shared<LangGraphReactAgent>("a", "x"),
                                                 std::make_shared<LangGraphAgent>("b", "x"),
                                                 std::make_shared<LangChainAgent>("c", "x")};
  for (const auto& agent : agents) {
    // The table is keyed by bare class name and holds factories that take the agent. at() throws
    // for a missing name, so a class dropped from the table fails here before the type of the
    // executor is checked.
    auto executor = AGENT_EXECUTOR_MAPPING().at(common::class_name_of(*agent))(agent);
    EXPECT_TRUE(std::dynamic_pointer_cast<LangGraphA2AExecutor>(executor));
    // The three routes are the two GET paths for the card and the POST endpoint at "/".
    EXPECT_EQ(to_a2a(agent, card()).routes.size(), 3u);
  }
  // The three graph classes, GoogleADKAgent and LangflowAgent.
  EXPECT_EQ(AGENT_EXECUTOR_MAPPING().size(), 5u);
}

TEST(ToA2A, AnApplicationSubclassIsServedByItsNearestTableAncestor) {
  std::vector<std::shared_ptr<BaseAgent>> agents{std::make_shared<MyOwnAgent>(), std::make_shared<MyLangGraphAgent>()};
  // Neither class name is in the table, so to_a2a has to climb the ancestry. For MyLangGraphAgent
  // the first hit is LangGraphAgent, the second name in the list below, ahead of
  // LangGraphReactAgent.
  for (const auto& agent : agents) EXPECT_EQ(to_a2a(agent, card()).routes.size(), 3u);
  EXPECT_EQ(common::class_ancestry_of(MyLangGraphAgent()),
            (std::vector<std::string>{"MyLangGraphAgent", "LangGraphAgent", "LangGraphReactAgent", "BaseLangGraphAgent",
                                      "BaseAgent", "AgentInterface"}));
}

TEST(ToA2A, AncestryIsDepthFirstLeftToRight) {
  // type_info cannot be copied, so the cases hold references. That works because the objects
  // typeid refers to live until the program ends.
  const struct {
    const std::type_info& type;
    std::vector<std::string> ancestry;
  } cases[] = {
      {typeid(Left), {"Left"}},
      {typeid(Middle), {"Middle", "Left"}},
      {typeid(Bottom), {"Bottom", "Middle", "Left", "Right"}},
      {typeid(ViaLeft), {"ViaLeft", "Left"}},
      {typeid(Diamond), {"Diamond", "ViaLeft", "Left", "ViaRight"}},
      {typeid(Holder<Bottom>),
       {"Holder<tarn_agents::(anonymous namespace)::Bottom>", "Bottom", "Middle", "Left", "Right"}},
  };
  for (const auto& c : cases) EXPECT_EQ(common::class_ancestry(c.type), c.ancestry) << c.type.name();
}

TEST(ToA2A, AClassWithNoServedAncestorHasNoExecutor) {
  auto agent = std::make_shared<PlainAgent>();
  // Both rounds must throw: supplying a request handler of one's own does not bypass the search
  // for an executor.
  for (bool with_handler : {false, true}) {
    ToA2AOptions options;
    if (with_handler) options.request_handler = std::make_shared<NullHandler>();
    try {
      to_a2a(agent, card(), options);
      // Reached if to_a2a did not throw. FAIL() records the failure and returns from the test
      // without throwing, so the handler below cannot swallow it.
      FAIL();
    } catch (const common::KeyError& e) {
      // The whole message is compared, including the five class names from the table, so adding a
      // class to the table means changing this text as well.
      EXPECT_STREQ(e.what(),
                   "'PlainAgent': no A2A executor for this agent class; to_a2a serves GoogleADKAgent, "
                   "LangChainAgent, LangGraphAgent, LangGraphReactAgent, LangflowAgent and their subclasses");
    }
  }
}

TEST(ToA2A, CallerRoutesComeAfterTheA2ARoutes) {
  auto agent = std::make_shared<LangGraphReactAgent>("a", "x");
  ToA2AOptions options;
  options.routes.push_back({"GET", "/health", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
                              co_return net::ServerResponse::text("ok");
                            }});
  // This route deliberately repeats a path that the A2A routes already use, to show which of the
  // two answers.
  options.routes.push_back({"GET", "/.well-known/agent.json", [](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
                              co_return net::ServerResponse::text("shadowed");
                            }});
  auto app = to_a2a(agent, card(), std::move(options));
  std::vector<std::string> paths;
  for (const auto& r : app.routes) paths.push_back(r.method + " " + r.path);
  // The repeated path stays in the list, last. It is not removed or rejected; its position alone
  // decides that it is not reached.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /.well-known/agent.json", "GET /.well-known/agent-card.json",
                                             "POST /", "GET /health", "GET /.well-known/agent.json"}));
  net::Server server({.threads = 1});
  app.mount(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
  auto health = aio::run_blocking([&] { return net::Client().get(base + "/health"); });
  EXPECT_EQ(health.body, "ok");
  // The earlier route wins. Had the caller's route answered, the body would be "shadowed", which
  // is not JSON, and reading the name would fail.
  auto served_card = aio::run_blocking([&] { return net::Client().get(base + "/.well-known/agent.json"); });
  EXPECT_EQ(served_card.json().at("name"), "Card");
}

// A card of make_agent_card sets no revision or transport; served, it names
// those the server speaks, which the newer clients require.
TEST(ToA2A, TheServedCardNamesTheRevisionAndTransport) {
  auto agent = std::make_shared<LangGraphReactAgent>("a", "x");
  // The address given here is not the one being listened on; the requests below go to the port
  // that start() returns.
  const a2a::AgentCard made = make_agent_card({.name = "Made", .description = "d"}, "127.0.0.1", 1);
  net::Server server({.threads = 1});
  to_a2a(agent, made).mount(server);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.start());
  // Both paths must serve the same completed card, since clients differ in which one they ask for.
  for (const char* path : {"/.well-known/agent.json", "/.well-known/agent-card.json"}) {
    auto served = aio::run_blocking([&] { return net::Client().get(base + path); }).json();
    EXPECT_EQ(served.at("name"), "Made");
    EXPECT_EQ(served.at("protocolVersion"), "0.3.0");
    EXPECT_EQ(served.at("preferredTransport"), "JSONRPC");
  }
}

// One call gets a task store and the other gets none, yet both produce the same number of routes
// from the same agent.
TEST(ToA2A, EachCallBuildsItsOwnApplication) {
  auto agent = std::make_shared<LangGraphReactAgent>("a", "x");
  auto store = std::make_shared<a2a::InMemoryTaskStore>();
  ToA2AOptions options;
  options.task_store = store;
  // Both applications must still be alive at the count below: the test's own pointer plus one
  // reference per application makes 3. An extra reference kept elsewhere, or a copied agent, would
  // change that number.
  auto first = to_a2a(agent, card(), options);
  auto second = to_a2a(agent, card());
  EXPECT_EQ(first.routes.size(), second.routes.size());
  // The agent is shared, not copied.
  EXPECT_EQ(agent.use_count(), 3);
}

}  // namespace
}  // namespace tarn_agents
