// The event stream: chat-model chunks and tool ends reported through the
// run configuration's callback sink.

#include "loop_graph.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

using aio::awaitable;
using tarn_agents::testing::Trace;

namespace {

// A model node that streams its answer piece by piece through the callbacks.
awaitable<graph::State> streaming_model(const graph::State& state, const chat::RunConfig& config) {
  const auto& messages = state.get<chat::Messages>("messages");
  if (tarn_agents::testing::count_tool_messages(messages) == 0) {
    chat::AIMessageFields answer;
    answer.tool_calls.push_back(chat::ToolCall{"call_1", "lookup", {}});
    co_return graph::State{{"messages", chat::Messages{chat::make_ai_message(std::move(answer))}}};
  }
  for (const char* piece : {"Hel", "lo"}) {
    chat::AIMessageFields chunk;
    chunk.content = piece;
    if (config.callbacks) config.callbacks->on_chat_model_stream(chat::make_ai_chunk(std::move(chunk)));
    co_await aio::yield_now();
  }
  co_return graph::State{{"messages", chat::Messages{chat::make_ai_message("Hello")}}};
}

awaitable<graph::State> reporting_tools(const graph::State&, const chat::RunConfig& config) {
  if (config.callbacks) config.callbacks->on_tool_end("lookup", chat::ToolOutput("42"));
  chat::ToolMessageFields reply;
  reply.content = "42";
  reply.tool_call_id = "call_1";
  co_return graph::State{{"messages", chat::Messages{chat::make_tool_message(std::move(reply))}}};
}

struct RecordingSink : chat::CallbackSink {
  std::vector<std::string> seen;
  void on_chat_model_stream(const chat::MessagePtr& chunk) override { seen.push_back(chunk->text()); }
  void on_tool_end(const std::string& name, const chat::ToolOutput&) override { seen.push_back(name); }
};

}  // namespace

TEST(GraphEvents, ModelChunksAndToolEndsAreStreamedInOrder) {
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("agent", streaming_model).add_node("tools", reporting_tools);
  builder.add_conditional_edges("agent", tarn_agents::testing::should_continue, {{"tools", "tools"}, {graph::END, graph::END}});
  builder.add_edge("tools", "agent").set_entry_point("agent");
  auto app = builder.compile();

  auto callers_sink = std::make_shared<RecordingSink>();
  chat::RunConfig config;
  config.callbacks = callers_sink;
  std::vector<std::string> seen;
  aio::run_blocking([&]() -> awaitable<void> {
    auto events = app.astream_events(tarn_agents::testing::query("hi"), config);
    while (auto event = co_await events.next()) {
      if (event->event == "on_chat_model_stream") {
        seen.push_back("chunk " + event->chunk->text());
      } else {
        EXPECT_EQ(event->event, "on_tool_end");
        seen.push_back("tool " + event->name + " " + event->output->json().as_string().c_str());
      }
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"tool lookup 42", "chunk Hel", "chunk lo"}));
  EXPECT_EQ(callers_sink->seen, (std::vector<std::string>{"lookup", "Hel", "lo"}));

  // Invoking leaves the caller's sink in place.
  callers_sink->seen.clear();
  aio::run_blocking([&] { return app.ainvoke(tarn_agents::testing::query("hi"), config); });
  EXPECT_EQ(callers_sink->seen, (std::vector<std::string>{"lookup", "Hel", "lo"}));
}
