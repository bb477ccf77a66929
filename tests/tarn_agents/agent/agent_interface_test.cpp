// The agent contract: the fields it stores, the description fallback, and
// the not-implemented bodies that name the object's own class.

#include "tarn_agents/agent/package.hpp"

#include "tarn_agents/platform/common/class_name.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;

namespace tarn_agents {
namespace {

// Implements every operation by calling the contract's own body.
class CallsContract : public AgentInterface {
 public:
  using AgentInterface::AgentInterface;
  // The qualified name switches off virtual dispatch. A plain run(query, args) would call this
  // same override again without end.
  AgentRunResult run(std::string query, RunArgs args) override { return AgentInterface::run(query, args); }
  aio::awaitable<AgentRunResult> arun(std::string query, RunArgs args) override {
    co_return co_await AgentInterface::arun(query, args);
  }
  // Not a coroutine itself: it passes on the generator made by the contract's body, so an error
  // raised inside that body reaches whoever pulls from the stream.
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string query, RunArgs args) override {
    return AgentInterface::arun_stream(query, args);
  }
  void add_mcp_server(const McpConfig& config) override { AgentInterface::add_mcp_server(config); }
  void register_a2a_agents(const std::vector<a2a::AgentCard>& agents) override {
    AgentInterface::register_a2a_agents(agents);
  }
};

// An application's subclass under a name of its own.
class WeatherAgent : public CallsContract {
 public:
  using CallsContract::CallsContract;
};

// Leaves `register_a2a_agents` out.
class FourOfFive : public AgentInterface {
 public:
  using AgentInterface::AgentInterface;
  AgentRunResult run(std::string, RunArgs) override { return {}; }
  aio::awaitable<AgentRunResult> arun(std::string, RunArgs) override { co_return AgentRunResult{}; }
  aio::AsyncGenerator<AgentStreamChunk> arun_stream(std::string query, RunArgs args) override {
    return AgentInterface::arun_stream(query, args);
  }
  void add_mcp_server(const McpConfig&) override {}
};

// Checked at compile time. The second assertion is the control: a class that overrides all five
// operations is concrete, so it is the one missing override that keeps FourOfFive abstract.
static_assert(std::is_abstract_v<FourOfFive>, "an agent lacking an operation cannot be instantiated");
static_assert(!std::is_abstract_v<CallsContract>);

// Other exception types are not caught and fail the test by themselves. A call that does not throw
// gives "<no error>", which matches none of the expected messages.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const common::NotImplementedError& error) {
    return error.what();
  }
  return "<no error>";
}

TEST(AgentInterface, StoresFieldsAndFallsBackToTheInstruction) {
  // A missing description and an empty one are separate cases with the same outcome, the
  // instruction; a non-empty description is kept.
  const struct {
    std::optional<std::string> description;
    std::string expected;
  } cases[] = {{std::nullopt, "Be helpful."}, {"", "Be helpful."}, {"Answers questions.", "Answers questions."}};
  for (const auto& c : cases) {
    // The unknown option in the last argument is there to show that construction accepts it
    // without throwing.
    const CallsContract agent("helper", "Be helpful.", c.description, nullptr, nullptr, {{"unknown_option", 1}});
    EXPECT_EQ(agent.description, c.expected);
    EXPECT_EQ(agent.name, "helper");
    EXPECT_EQ(agent.instruction, "Be helpful.");
    EXPECT_EQ(agent.lm_invoker, nullptr);
    EXPECT_EQ(agent.config, nullptr);
    EXPECT_TRUE(agent.mcp_config.empty());
  }
  // An empty name and instruction are accepted as they are.
  const CallsContract unnamed("", "");
  // The fallback applies here too, but the instruction it falls back to is itself empty.
  EXPECT_EQ(unnamed.description, "");
}

// WeatherAgent inherits its overrides from CallsContract, and the bodies that throw belong to
// AgentInterface. The messages must still name WeatherAgent, so the name has to come from the
// object's dynamic type.
TEST(AgentInterface, ContractBodiesNameTheObjectsOwnClass) {
  WeatherAgent agent("weather", "Report the weather.");
  EXPECT_EQ(message_of([&] { agent.run("q", {}); }), "'WeatherAgent' has not implemented the 'run' method.");
  EXPECT_EQ(message_of([&] { aio::run_blocking([&] { return agent.arun("q", {}); }); }),
            "'WeatherAgent' has not implemented the 'arun' method.");
  // The stream is pulled once because a generator may not run its body until then; creating it
  // alone might raise nothing.
  EXPECT_EQ(message_of([&] {
              aio::run_blocking([&]() -> aio::awaitable<void> {
                auto stream = agent.arun_stream("q", {});
                co_await stream.next();
              });
            }),
            "'WeatherAgent' has not implemented the 'arun_stream' method.");
  EXPECT_EQ(message_of([&] { agent.add_mcp_server({}); }),
            "'WeatherAgent' has not implemented the 'add_mcp_server' method.");
  EXPECT_EQ(message_of([&] { agent.register_a2a_agents({}); }),
            "'WeatherAgent' has not implemented the 'register_a2a_agents' method.");
}

TEST(ClassName, StripsNamespacesOutsideTemplateArguments) {
  EXPECT_EQ(common::class_name_of(WeatherAgent("w", "i")), "WeatherAgent");
  // Just the prefix is compared, since the spelling of the template arguments differs between
  // standard libraries. It shows that the outer "std::" is gone.
  EXPECT_EQ(common::bare_class_name(typeid(std::vector<std::string>)).rfind("vector<", 0), 0u);
}

}  // namespace
}  // namespace tarn_agents
