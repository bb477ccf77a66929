// Rounds per second of one ReAct round with instant in-process fakes (the
// model asks for N tool calls, the N tools answer, the model answers with
// text), through the agent and through a hand-written loop that does the same
// message bookkeeping (conversion for the invoker, tool messages with their
// records, usage sums); prints both (the best of three turns each, taken in
// turn) and their ratio. Then the wall time of one round whose N tools each
// wait 50 ms: overlapping calls take about 50 ms, not N x 50.
//
//   bench_react_round [rounds] [tool calls per turn] [agent|hand]
//
// With `agent` or `hand` only that side runs (no slow round), so that an
// instruction counter can be put on one side alone.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/utils/langgraph/converter.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/logging/level.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;
namespace logkit = tarn_agents::logkit;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace {

namespace json = boost::json;
using namespace tarn_agents;

// Asks for `calls` tool calls when the conversation ends with the user's
// question, answers with text once the tool results are in.
class InstantInvoker : public tarn_inference::BaseLMInvoker {
 public:
  explicit InstantInvoker(int calls)
      : BaseLMInvoker(tarn_inference::ModelId{tarn_inference::ModelProvider::OPENAI, "bench", ""},
                      tarn_inference::LMInvokerConfig{.values = {{"output_analytics", true}}}),
        calls_(calls) {}

 protected:
  aio::awaitable<tarn_inference::LMOutput> invoke_model(std::vector<tarn_inference::Message> messages,
                                                        const std::vector<tarn_inference::ToolDefinition>&,
                                                        std::shared_ptr<tarn_core::EventEmitter>) override {
    tarn_inference::LMOutput output;
    output.token_usage = tarn_inference::TokenUsage{10, 5};
    const auto& last = messages.back();
    bool after_tools = !last.contents.empty() && std::holds_alternative<tarn_inference::ToolResult>(last.contents[0]);
    if (after_tools) {
      output.response = "All done.";
    } else {
      for (int i = 0; i < calls_; ++i)
        output.tool_calls.push_back({"call_" + std::to_string(i), "tool_" + std::to_string(i), {{"i", i}}});
    }
    co_return output;
  }

 private:
  int calls_;
};

ToolList make_tools(int count, std::chrono::milliseconds wait) {
  ToolList tools;
  for (int i = 0; i < count; ++i) {
    tools.push_back(chat::StructuredTool::from_function(
        "tool_" + std::to_string(i), "A bench tool.", {},
        [wait](json::object, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
          if (wait.count() > 0) co_await aio::sleep(wait);
          co_return "ok";
        }));
  }
  return tools;
}

aio::awaitable<std::size_t> agent_rounds(LangGraphReactAgent& agent, int rounds) {
  std::size_t total = 0;
  for (int i = 0; i < rounds; ++i) {
    AgentRunResult result = co_await agent.arun("question");
    total += result.get<graph::State>("full_final_state").get<chat::Messages>("messages").size();
  }
  co_return total;
}

// The same round written out by hand.
aio::awaitable<std::size_t> hand_rounds(tarn_inference::BaseLMInvoker& invoker, const ToolList& tools,
                                        const std::string& instruction, int rounds) {
  std::size_t total = 0;
  for (int i = 0; i < rounds; ++i) {
    chat::Messages messages{chat::make_human_message("question")};
    std::optional<UsageRecord> usage;
    while (true) {
      // Offered the tools as the agent offers them.
      auto response = co_await invoker.invoke(convert_langchain_messages_to_tarn_messages(messages, instruction), tools);
      chat::MessagePtr answer = convert_lm_output_to_langchain_message(response);
      messages.push_back(answer);
      if (answer->usage_metadata) usage = add_usage_metadata(usage, *answer->usage_metadata);
      if (answer->tool_calls.empty()) break;
      for (const auto& call : answer->tool_calls) {
        const chat::ToolPtr* tool = nullptr;
        for (const auto& candidate : tools)
          if (candidate->name == call.name) tool = &candidate;
        auto started = std::chrono::system_clock::now();
        chat::ToolOutput output = co_await (*tool)->ainvoke(call.args);
        double elapsed = std::chrono::duration<double>(std::chrono::system_clock::now() - started).count();
        NormalisedToolOutput normalised = process_tool_output_result(output, call, elapsed, json::array());
        for (auto& m : normalised.messages) messages.push_back(std::move(m));
      }
    }
    total += messages.size();
  }
  co_return total;
}

constexpr int TURNS = 3;

template <class F>
double per_second(int rounds, std::size_t expected, F run) {
  auto start = std::chrono::steady_clock::now();
  std::size_t check = aio::run_blocking(run);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (check != expected) {
    std::fprintf(stderr, "unexpected message count %zu (expected %zu)\n", check, expected);
    std::exit(1);
  }
  return rounds / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5000;
  int calls = argc > 2 ? std::atoi(argv[2]) : 4;
  const std::string only = argc > 3 ? argv[3] : "";
  LoggerManager().set_level(logkit::WARNING);
  const std::string instruction = "You are a helpful assistant.";

  auto invoker = std::make_shared<InstantInvoker>(calls);
  LangGraphReactAgent agent("bench", instruction, {.model = invoker, .tools = make_tools(calls, {})});
  // human, AI with calls, one tool message per call, final AI.
  const std::size_t per_round = 3 + static_cast<std::size_t>(calls);

  if (only == "agent" || only == "hand") {
    ToolList tools = make_tools(calls, {});
    double rate = only == "agent" ? per_second(rounds, per_round * rounds, [&] { return agent_rounds(agent, rounds); })
                                  : per_second(rounds, per_round * rounds,
                                               [&] { return hand_rounds(*invoker, tools, instruction, rounds); });
    std::printf("%d tool calls per turn: %s %9.0f rounds/s\n", calls, only.c_str(), rate);
    return 0;
  }
  per_second(rounds / 10, per_round * (rounds / 10), [&] { return agent_rounds(agent, rounds / 10); });  // warm-up
  // The best of a few turns each, taken in turn, so that a busy moment of the
  // machine does not fall on one side only.
  ToolList tools = make_tools(calls, {});
  double through_agent = 0, by_hand = 0;
  for (int turn = 0; turn < TURNS; ++turn) {
    through_agent =
        std::max(through_agent, per_second(rounds, per_round * rounds, [&] { return agent_rounds(agent, rounds); }));
    by_hand = std::max(by_hand, per_second(rounds, per_round * rounds,
                                           [&] { return hand_rounds(*invoker, tools, instruction, rounds); }));
  }
  std::printf("%d tool calls per turn: agent %9.0f rounds/s   hand-written %9.0f rounds/s   ratio %.2fx\n", calls,
              through_agent, by_hand, by_hand / through_agent);

  auto slow_invoker = std::make_shared<InstantInvoker>(calls);
  LangGraphReactAgent slow("bench_slow", instruction,
                           {.model = slow_invoker, .tools = make_tools(calls, std::chrono::milliseconds(50))});
  auto start = std::chrono::steady_clock::now();
  aio::run_blocking([&] { return slow.arun("question"); });
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d tools of 50 ms in one turn: %.1f ms (one after another: %d ms)\n", calls, ms, calls * 50);
}
