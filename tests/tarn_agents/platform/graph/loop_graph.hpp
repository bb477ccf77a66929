#pragma once
// A small agent/tools loop for the engine tests: the agent asks for one tool
// call until `tool_rounds` tool answers are in, then answers "done"; the
// router ends the run on the last step or when the agent asked for nothing.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/graph/graph.hpp"

#include <memory>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace tarn_agents::testing {

inline std::size_t count_tool_messages(const chat::Messages& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m->is_tool();
  return n;
}

inline graph::Schema loop_schema() {
  graph::Schema schema;
  schema.channel("messages", graph::add_messages)
      .managed("is_last_step", graph::Managed::is_last_step)
      .managed("remaining_steps", graph::Managed::remaining_steps)
      .channel("calls", graph::typed_reducer<int>([](int a, int b) { return a + b; }))
      .channel("note");
  return schema;
}

// What the nodes saw, step by step.
struct Trace {
  std::vector<bool> last_step;
  std::vector<int> remaining;
  std::vector<std::string> nodes;
};

inline aio::awaitable<graph::State> agent_step(std::shared_ptr<Trace> trace, int tool_rounds, const graph::State& state) {
  trace->nodes.push_back("agent");
  trace->last_step.push_back(state.get<bool>("is_last_step"));
  trace->remaining.push_back(state.get<int>("remaining_steps"));
  const auto& messages = state.get<chat::Messages>("messages");
  chat::AIMessageFields answer;
  if (count_tool_messages(messages) < static_cast<std::size_t>(tool_rounds)) {
    answer.tool_calls.push_back(chat::ToolCall{"call_" + std::to_string(messages.size()), "lookup", {}});
  } else {
    answer.content = "done";
  }
  co_return graph::State{{"messages", chat::Messages{chat::make_ai_message(std::move(answer))}}};
}

inline aio::awaitable<graph::State> tools_step(std::shared_ptr<Trace> trace, const graph::State& state) {
  trace->nodes.push_back("tools");
  const auto& last = state.get<chat::Messages>("messages").back();
  chat::ToolMessageFields reply;
  reply.content = "result";
  reply.tool_call_id = *last->tool_calls.at(0).id;
  co_return graph::State{{"messages", chat::Messages{chat::make_tool_message(std::move(reply))}}, {"calls", 1}};
}

inline std::string should_continue(const graph::State& state) {
  const auto& messages = state.get<chat::Messages>("messages");
  if (messages.empty()) return graph::END;
  if (state.get<bool>("is_last_step")) return graph::END;
  const auto& last = messages.back();
  return last->is_ai() && !last->tool_calls.empty() ? "tools" : graph::END;
}

// The agent/tools loop; `tools` replaces the tool node when given.
inline graph::CompiledStateGraph loop_graph(std::shared_ptr<Trace> trace, int tool_rounds,
                                            graph::NodeFn tools = nullptr,
                                            std::shared_ptr<graph::Checkpointer> checkpointer = nullptr) {
  graph::StateGraph builder(loop_schema());
  builder.add_node("agent", [trace, tool_rounds](const graph::State& s, const chat::RunConfig&) {
    return agent_step(trace, tool_rounds, s);
  });
  if (!tools) tools = [trace](const graph::State& s, const chat::RunConfig&) { return tools_step(trace, s); };
  builder.add_node("tools", std::move(tools));
  builder.add_conditional_edges("agent", should_continue, {{"tools", "tools"}, {graph::END, graph::END}});
  builder.add_edge("tools", "agent");
  builder.set_entry_point("agent");
  return builder.compile(std::move(checkpointer));
}

inline graph::State query(const std::string& text) {
  return graph::State{{"messages", chat::Messages{chat::make_human_message(boost::json::value(text))}}};
}

}  // namespace tarn_agents::testing
