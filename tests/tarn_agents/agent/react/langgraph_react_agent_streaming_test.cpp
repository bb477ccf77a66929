// Streaming tools: forwarded tool records, the final output, the error text
// and error event of a failed stream.

#include <gtest/gtest.h>

#include "langgraph_react_agent_fakes.hpp"

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;
namespace tarn_core = tarn_agents::tarn_core;

namespace tarn_agents {
namespace {

using namespace testing;

json::value chunk(std::string event_type, std::optional<json::value> content,
                  std::optional<json::value> tool_info = std::nullopt) {
  json::object c{{"event_type", std::move(event_type)}};
  if (content) c["content"] = *content;
  if (tool_info) c["tool_info"] = *tool_info;
  return c;
}

struct StreamRun {
  std::string output;
  std::vector<A2AEvent> events;
  graph::State update;
};

// Runs one call of `tool` through the tool node with a custom stream sink.
StreamRun run_stream(std::shared_ptr<ScriptedStreamingTool> tool, json::object args = {},
                     std::shared_ptr<ToolOutputManager> manager = nullptr) {
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")});
  LangGraphReactAgent agent("streamer", "i", {.model = invoker, .tools = ToolList{tool}, .tool_output_manager = manager});
  StreamSink sink;
  chat::RunConfig config = config_for_thread("t1");
  config.stream_writer = sink.writer();
  graph::State state;
  state.set("messages", chat::Messages{ai_calls({{"call_1", tool->name, std::move(args)}})});
  if (manager) state.set("tool_output_manager", manager);
  graph::State update = aio::run_blocking([&] { return agent.tool_node()(state, config); });
  std::string output = update.get<chat::Messages>("messages").at(0)->text();
  return {std::move(output), sink.events(), std::move(update)};
}

TEST(LangGraphReactAgentStreamingTest, ForwardsToolRecordsAndTakesTheLastOutput) {
  auto tool = std::make_shared<ScriptedStreamingTool>(
      "sub_agent",
      std::vector<std::any>{chunk("tool_call", json::value("calling"), json::object{{"name", "inner"}}),
                            chunk("content_chunk", json::value("partial")), std::any(std::string("plain text")),
                            chunk("tool_result", json::value("result text"), json::object{{"output", "final value"}})});
  StreamRun run = run_stream(tool);
  EXPECT_EQ(run.output, "final value");
  ASSERT_EQ(run.events.size(), 2u);
  EXPECT_TRUE(run.events[0].event_type == A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(run.events[0].content, "calling");
  EXPECT_EQ(run.events[0].metadata.at("agent_name"), json::value("streamer"));
  EXPECT_TRUE(run.events[1].event_type == A2AStreamEventType::TOOL_RESULT);
}

TEST(LangGraphReactAgentStreamingTest, FinalOutputCases) {
  struct Case {
    std::string name;
    std::vector<std::any> items;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"no map record", {std::any(std::string("x"))}, "Tool 'st' completed successfully"},
      {"last record without content",
       {chunk("content_chunk", json::value("a")), chunk("content_chunk", json::value("b")), chunk("status", std::nullopt)},
       "Tool 'st' completed successfully"},
      {"tool info output of another type", {chunk("tool_result", json::value("c"), json::object{{"output", 12}})}, "12"},
      {"tool info output none", {chunk("tool_result", json::value("c"), json::object{{"output", nullptr}})},
       "Tool 'st' completed successfully"},
      {"typed record", {std::any(A2AEvent{.event_type = A2AStreamEventType::TOOL_CALL, .content = "typed"})}, "typed"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_stream(std::make_shared<ScriptedStreamingTool>("st", c.items)).output, c.output) << c.name;
}

TEST(LangGraphReactAgentStreamingTest, OnlyToolCallsAndResultsAreForwarded) {
  auto tool = std::make_shared<ScriptedStreamingTool>(
      "st", std::vector<std::any>{chunk("error", json::value("e")), chunk("content_chunk", json::value("c")),
                                  chunk("final_response", json::value("f")), chunk("nonsense", json::value("n")),
                                  chunk("tool_call", std::nullopt)});
  StreamRun run = run_stream(tool);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].content, "Processing with tools: st");
}

TEST(LangGraphReactAgentStreamingTest, AFailingStreamEmitsOneErrorEvent) {
  auto tool = std::make_shared<ScriptedStreamingTool>(
      "st", std::vector<std::any>{chunk("tool_call", json::value("one")), chunk("tool_result", json::value("two"))},
      /*fail_at_end=*/true);
  auto manager = std::make_shared<ToolOutputManager>();
  tool->store_final_output = true;
  tool->save_output_history = true;
  tool->cited = std::vector<tarn_core::Chunk>{{"a source", {}}};
  StreamRun run = run_stream(tool, {}, manager);
  const std::string error = "Error during streaming execution of tool 'st': stream broke";
  EXPECT_EQ(run.output, error);
  ASSERT_EQ(run.events.size(), 3u);
  const A2AEvent& event = run.events[2];
  EXPECT_TRUE(event.event_type == A2AStreamEventType::ERROR);
  EXPECT_EQ(event.content, "Error in st: " + error);
  EXPECT_EQ(event.tool_info, (json::object{{"name", "st"}, {"error", error}}));
  EXPECT_FALSE(event.is_final);
  EXPECT_EQ(event.metadata.at("previous_step_ids"), json::value(json::array()));
  // The error text is no output of the tool: nothing was stored and no
  // references were collected from it.
  EXPECT_FALSE(manager->has_outputs("t1"));
  EXPECT_EQ(tool->reference_calls, 0);
  EXPECT_FALSE(run.update.contains("references"));
}

TEST(LangGraphReactAgentStreamingTest, AStreamThatEndsWellIsCitedAndStored) {
  auto tool = std::make_shared<ScriptedStreamingTool>(
      "st", std::vector<std::any>{chunk("tool_result", json::value("r"), json::object{{"output", "found"}})});
  auto manager = std::make_shared<ToolOutputManager>();
  tool->store_final_output = true;
  tool->save_output_history = true;
  tool->cited = std::vector<tarn_core::Chunk>{{"a source", {}}};
  StreamRun run = run_stream(tool, {}, manager);
  EXPECT_EQ(run.output, "found");
  EXPECT_EQ(tool->reference_calls, 1);
  const auto& references = run.update.get<References>("references");
  ASSERT_EQ(references.size(), 1u);
  ASSERT_TRUE(chunk_of(references[0]));
  EXPECT_EQ(std::get<std::string>((*chunk_of(references[0]))->content), "a source");
  EXPECT_EQ(manager->get_output("call_1", "t1")->data, json::value("found"));
}

TEST(LangGraphReactAgentStreamingTest, StreamingToolsReceiveResolvedArgumentsAndTheRunConfiguration) {
  auto manager = std::make_shared<ToolOutputManager>();
  manager->store_output({.call_id = "prev", .tool_name = "fetch", .data = "the data", .thread_id = "t1"});
  auto tool = std::make_shared<ScriptedStreamingTool>("st", std::vector<std::any>{chunk("tool_result", json::value("r"))});
  run_stream(tool, {{"input", "$tool_output.prev"}, {"config", "model's"}}, manager);
  EXPECT_EQ(tool->received_args, (json::object{{"input", "the data"}}));
  EXPECT_EQ(call_id_of(tool->received_config), "call_1");
  EXPECT_TRUE(tool->received_config.stream_writer);
}

TEST(LangGraphReactAgentStreamingTest, WithoutAWriterTheCallFails) {
  auto tool = std::make_shared<ScriptedStreamingTool>("st", std::vector<std::any>{});
  auto invoker = std::make_shared<ScriptedInvoker>(std::vector{text_answer("x")});
  LangGraphReactAgent agent("streamer", "i", {.model = invoker, .tools = ToolList{tool}});
  graph::State state;
  state.set("messages", chat::Messages{ai_calls({{"call_1", "st", {}}})});
  chat::RunConfig config = config_for_thread("t1");
  graph::State update = aio::run_blocking([&] { return agent.tool_node()(state, config); });
  EXPECT_EQ(update.get<chat::Messages>("messages").at(0)->text(),
            "Error executing tool 'st': get_stream_writer() called outside a graph run");
  EXPECT_FALSE(tool->streamed);
}

}  // namespace
}  // namespace tarn_agents
