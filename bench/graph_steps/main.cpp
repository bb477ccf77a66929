// Runs per second of a two-node loop (agent -> tools -> agent, 25 steps,
// trivial nodes) through the graph engine and through a hand-written loop
// that calls the same node bodies and makes the same state updates; prints
// both and their ratio.
//
//   bench_graph_steps [runs] [with-ids|without-ids]
//
// Two cases: messages that carry ids (as provider answers do), and messages
// without ids, to which the engine's message reducer gives new UUIDs.

#include "aio/run.hpp"
#include "graph/graph.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int STEPS = 25;

// The node bodies: the model asks for one tool call every time; the tool
// answers it.
aio::awaitable<chat::MessagePtr> model_answer(const chat::Messages& messages, bool with_ids) {
  chat::AIMessageFields fields;
  std::string call_id = "call_" + std::to_string(messages.size());
  fields.tool_calls.push_back(chat::ToolCall{call_id, "lookup", {}});
  if (with_ids) fields.id = "ai_" + std::to_string(messages.size());
  co_return chat::make_ai_message(std::move(fields));
}

aio::awaitable<chat::MessagePtr> tool_answer(const chat::Messages& messages, bool with_ids) {
  chat::ToolMessageFields fields;
  fields.content = "result";
  fields.tool_call_id = *messages.back()->tool_calls.front().id;
  if (with_ids) fields.id = "tool_" + std::to_string(messages.size());
  co_return chat::make_tool_message(std::move(fields));
}

chat::MessagePtr question(bool with_ids) {
  return chat::make_human_message("question", with_ids ? std::optional<std::string>("q") : std::nullopt);
}

bool wants_tools(const chat::Messages& messages, bool last_step) {
  const auto& last = messages.back();
  return !last_step && last->is_ai() && !last->tool_calls.empty();
}

// The engine.
graph::CompiledStateGraph engine_graph(bool with_ids) {
  graph::Schema schema;
  schema.channel("messages", graph::add_messages).managed("is_last_step", graph::Managed::is_last_step);
  graph::StateGraph builder(schema);
  builder.add_node("agent", [with_ids](const graph::State& s, const chat::RunConfig&) -> aio::awaitable<graph::State> {
    auto answer = co_await model_answer(s.get<chat::Messages>("messages"), with_ids);
    co_return graph::State{{"messages", chat::Messages{std::move(answer)}}};
  });
  builder.add_node("tools", [with_ids](const graph::State& s, const chat::RunConfig&) -> aio::awaitable<graph::State> {
    auto answer = co_await tool_answer(s.get<chat::Messages>("messages"), with_ids);
    co_return graph::State{{"messages", chat::Messages{std::move(answer)}}};
  });
  builder.add_conditional_edges(
      "agent",
      [](const graph::State& s) {
        return wants_tools(s.get<chat::Messages>("messages"), s.get<bool>("is_last_step")) ? "tools" : graph::END;
      },
      {{"tools", "tools"}, {graph::END, graph::END}});
  builder.add_edge("tools", "agent");
  builder.set_entry_point("agent");
  return builder.compile();
}

aio::awaitable<std::size_t> engine_runs(const graph::CompiledStateGraph& app, int runs, bool with_ids) {
  std::size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    graph::State input{{"messages", chat::Messages{question(with_ids)}}};
    auto final_state = co_await app.ainvoke(std::move(input));
    total += final_state.get<chat::Messages>("messages").size();
  }
  co_return total;
}

// The hand-written loop.
aio::awaitable<std::size_t> hand_runs(int runs, bool with_ids) {
  std::size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    chat::Messages messages{question(with_ids)};
    bool at_agent = true;
    for (int step = 0; step < STEPS; ++step) {
      if (at_agent) {
        messages.push_back(co_await model_answer(messages, with_ids));
        if (!wants_tools(messages, step == STEPS - 1)) break;
      } else {
        messages.push_back(co_await tool_answer(messages, with_ids));
      }
      at_agent = !at_agent;
    }
    total += messages.size();
  }
  co_return total;
}

template <class F>
double runs_per_second(int runs, F run) {
  auto start = std::chrono::steady_clock::now();
  std::size_t check = aio::run_blocking(run);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (check != static_cast<std::size_t>(runs) * (STEPS + 1)) {
    std::fprintf(stderr, "unexpected message count %zu\n", check);
    std::exit(1);
  }
  return runs / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string only = argc > 2 ? argv[2] : "";
  for (bool with_ids : {true, false}) {
    if (!only.empty() && only != (with_ids ? "with-ids" : "without-ids")) continue;
    auto app = engine_graph(with_ids);
    runs_per_second(runs / 10, [&] { return engine_runs(app, runs / 10, with_ids); });  // warm-up
    double engine = runs_per_second(runs, [&] { return engine_runs(app, runs, with_ids); });
    double hand = runs_per_second(runs, [&] { return hand_runs(runs, with_ids); });
    std::printf("%-22s engine %9.0f runs/s   hand-written %9.0f runs/s   ratio %.2fx\n",
                with_ids ? "messages with ids:" : "messages without ids:", engine, hand, hand / engine);
  }
}
