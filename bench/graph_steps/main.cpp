// Runs per second of a two-node loop (agent -> tools -> agent, 25 steps,
// trivial nodes) through the graph engine and through a hand-written loop
// that calls the same node bodies and makes the same state updates; prints
// them and the ratios.
//
//   bench_graph_steps [runs] [with-ids|without-ids] [hand|invoke|stream]
//
// With a driver named, only that driver runs, once and without a warm-up,
// so that a wrapper such as valgrind counts its work per run alone.
//
// The engine is driven two ways: `ainvoke` with no context, and `astream`
// with the "values" and "custom" modes and a run context holding a few
// variables, as the agents drive it (a child context per step, the live
// record queue, a state snapshot per step kept by the consumer until the
// next one). Each figure is the best of a few rounds, the drivers taken in turn.
//
// Two cases: messages that carry ids (as provider answers do), and messages
// without ids, to which the engine's message reducer gives new UUIDs (so the
// hand-written loop gives them ids too).

#include "tarn_agents/platform/aio/context.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/graph/graph.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace {

constexpr int STEPS = 25;
constexpr int ROUNDS = 3;

// The run context the agents carry: a conversation thread id, a step-counter
// map shared with every child, and a mode.
const aio::ContextVar<std::optional<std::string>> THREAD_ID("bench_thread_id", std::nullopt);
const aio::ContextVar<std::shared_ptr<std::map<std::string, std::int64_t>>> STEP_COUNTER("bench_step_counter",
                                                                                         nullptr);
const aio::ContextVar<std::string> OPERATION_MODE("bench_operation_mode", "parallel");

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

// A UUID4 text as cheap as the one the engine's reducer makes (a per-thread
// splitmix64 sequence, two hex digits per byte from a table), so that the
// ratio measures the engine rather than two id generators.
std::string new_message_id() {
  thread_local std::uint64_t state = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  auto next = [] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::uint64_t high = next(), low = next();
  high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  static constexpr auto DIGITS = [] {
    constexpr char HEX[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int byte = 0; byte < 256; ++byte) {
      pairs[2 * byte] = HEX[byte >> 4];
      pairs[2 * byte + 1] = HEX[byte & 0xF];
    }
    return pairs;
  }();
  static constexpr int OFFSET[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  char text[36];
  text[8] = text[13] = text[18] = text[23] = '-';
  for (int i = 0; i < 16; ++i) {
    const unsigned byte = static_cast<unsigned>(((i < 8 ? high : low) >> (56 - 8 * (i % 8))) & 0xFF);
    std::memcpy(text + OFFSET[i], &DIGITS[2 * byte], 2);
  }
  return std::string(text, sizeof text);
}

// The hand-written state update: append the message, giving it an id when it
// has none, as the engine's reducer does. The message was just made and no
// one else holds it, so the id is set in place (as the reducer does then).
void append(chat::Messages& messages, chat::MessagePtr message) {
  if (!message->id || message->id->empty()) const_cast<chat::Message&>(*message).id = new_message_id();
  messages.push_back(std::move(message));
}

// What a run's result is checked by: its messages that carry an id.
std::size_t messages_with_ids(const chat::Messages& messages) {
  return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [](const chat::MessagePtr& m) {
    return m->id && !m->id->empty();
  }));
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

aio::awaitable<std::size_t> engine_invoke_runs(const graph::CompiledStateGraph& app, int runs, bool with_ids) {
  std::size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    graph::State input{{"messages", chat::Messages{question(with_ids)}}};
    auto final_state = co_await app.ainvoke(std::move(input));
    total += messages_with_ids(final_state.get<chat::Messages>("messages"));
  }
  co_return total;
}

chat::RunConfig agent_like_config() {
  chat::RunConfig config;
  config.configurable["thread_id"] = "thread-1";
  config.context = std::make_shared<aio::Context>();
  THREAD_ID.set(*config.context, "thread-1");
  STEP_COUNTER.set(*config.context, std::make_shared<std::map<std::string, std::int64_t>>());
  OPERATION_MODE.set(*config.context, "sequential");
  return config;
}

aio::awaitable<std::size_t> engine_stream_runs(const graph::CompiledStateGraph& app, int runs, bool with_ids) {
  const std::vector<std::string> modes{"values", "custom"};
  std::size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    graph::State input{{"messages", chat::Messages{question(with_ids)}}};
    auto parts = app.astream(std::move(input), agent_like_config(), modes);
    graph::State final_state;
    while (auto part = co_await parts.next())
      if (part->mode == "values") final_state = std::move(part->values);
    total += messages_with_ids(final_state.get<chat::Messages>("messages"));
  }
  co_return total;
}

// The hand-written loop.
aio::awaitable<std::size_t> hand_runs(int runs, bool with_ids) {
  std::size_t total = 0;
  for (int i = 0; i < runs; ++i) {
    chat::Messages messages;
    append(messages, question(with_ids));
    bool at_agent = true;
    for (int step = 0; step < STEPS; ++step) {
      if (at_agent) {
        append(messages, co_await model_answer(messages, with_ids));
        if (!wants_tools(messages, step == STEPS - 1)) break;
      } else {
        append(messages, co_await tool_answer(messages, with_ids));
      }
      at_agent = !at_agent;
    }
    total += messages_with_ids(messages);
  }
  co_return total;
}

// Runs per second of one round.
template <class F>
double runs_per_second(int runs, F run) {
  auto start = std::chrono::steady_clock::now();
  std::size_t check = aio::run_blocking(run);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (check != static_cast<std::size_t>(runs) * (STEPS + 1)) {
    std::fprintf(stderr, "unexpected count of messages with ids: %zu\n", check);
    std::exit(1);
  }
  return runs / seconds;
}

// Runs one driver once; prints its runs per second.
int run_one(const std::string& driver, int runs, bool with_ids) {
  auto app = engine_graph(with_ids);
  auto start = std::chrono::steady_clock::now();
  std::size_t check = 0;
  if (driver == "hand") check = aio::run_blocking([&] { return hand_runs(runs, with_ids); });
  else if (driver == "invoke") check = aio::run_blocking([&] { return engine_invoke_runs(app, runs, with_ids); });
  else if (driver == "stream") check = aio::run_blocking([&] { return engine_stream_runs(app, runs, with_ids); });
  else {
    std::fprintf(stderr, "unknown driver '%s': expected hand, invoke or stream\n", driver.c_str());
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (check != static_cast<std::size_t>(runs) * (STEPS + 1)) {
    std::fprintf(stderr, "unexpected count of messages with ids: %zu\n", check);
    return 1;
  }
  std::printf("%s: %.0f runs/s\n", driver.c_str(), runs / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string only = argc > 2 ? argv[2] : "";
  if (argc > 3) return run_one(argv[3], runs, only != "without-ids");
  for (bool with_ids : {true, false}) {
    if (!only.empty() && only != (with_ids ? "with-ids" : "without-ids")) continue;
    auto app = engine_graph(with_ids);
    // Warm-up.
    aio::run_blocking([&] { return engine_invoke_runs(app, runs / 10, with_ids); });
    aio::run_blocking([&] { return engine_stream_runs(app, runs / 10, with_ids); });
    aio::run_blocking([&] { return hand_runs(runs / 10, with_ids); });
    // The best of ROUNDS rounds each, the drivers taken in turn, so that a
    // busy moment of the machine does not fall on one driver only.
    double invoke = 0, stream = 0, hand = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      invoke = std::max(invoke, runs_per_second(runs, [&] { return engine_invoke_runs(app, runs, with_ids); }));
      stream = std::max(stream, runs_per_second(runs, [&] { return engine_stream_runs(app, runs, with_ids); }));
      hand = std::max(hand, runs_per_second(runs, [&] { return hand_runs(runs, with_ids); }));
    }
    std::printf("%-22s hand-written %9.0f runs/s   ainvoke %9.0f runs/s (ratio %.2fx)   "
                "astream %9.0f runs/s (ratio %.2fx)\n",
                with_ids ? "messages with ids:" : "messages without ids:", hand, invoke, hand / invoke, stream,
                hand / stream);
  }
}
