// Running graphs: invoke and stream, the step limit, updates, errors and
// cancellation.

#include "loop_graph.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <set>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

using aio::awaitable;
using tarn_agents::testing::loop_graph;
using tarn_agents::testing::query;
using tarn_agents::testing::Trace;

namespace {

std::vector<std::string> contents(const graph::State& state) {
  std::vector<std::string> out;
  for (const auto& m : state.get<chat::Messages>("messages")) out.push_back(m->text());
  return out;
}

awaitable<std::vector<graph::StreamPart>> collect(aio::AsyncGenerator<graph::StreamPart> stream) {
  std::vector<graph::StreamPart> parts;
  while (auto part = co_await stream.next()) parts.push_back(std::move(*part));
  co_return parts;
}

}  // namespace

TEST(GraphRun, InvokeRunsTheLoopToEnd) {
  auto trace = std::make_shared<Trace>();
  auto app = loop_graph(trace, 2);
  auto final_state = aio::run_blocking([&] { return app.ainvoke(query("hi")); });

  EXPECT_EQ(trace->nodes, (std::vector<std::string>{"agent", "tools", "agent", "tools", "agent"}));
  EXPECT_EQ(contents(final_state), (std::vector<std::string>{"hi", "", "result", "", "result", "done"}));
  EXPECT_EQ(final_state.get<int>("calls"), 2);
  EXPECT_FALSE(final_state.contains("note"));          // never written
  EXPECT_FALSE(final_state.contains("is_last_step"));  // managed values are not channel values
  for (const auto& m : final_state.get<chat::Messages>("messages")) EXPECT_TRUE(m->id && !m->id->empty());
}

TEST(GraphRun, StreamGivesTheInputThenEveryStep) {
  auto trace = std::make_shared<Trace>();
  auto app = loop_graph(trace, 1);
  auto parts = aio::run_blocking([&] { return collect(app.astream(query("hi"))); });

  ASSERT_EQ(parts.size(), 4u);  // input, agent, tools, agent
  std::vector<std::size_t> sizes;
  for (const auto& part : parts) {
    EXPECT_EQ(part.mode, "values");
    sizes.push_back(part.values.get<chat::Messages>("messages").size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2, 3, 4}));
  // Each snapshot kept its own contents while later steps appended.
  EXPECT_EQ(contents(parts.back().values).back(), "done");
}

TEST(GraphRun, LastStepIsMarkedAndEndsTheLoop) {
  auto trace = std::make_shared<Trace>();
  auto app = loop_graph(trace, 100);
  chat::RunConfig config;
  config.recursion_limit = 5;
  auto final_state = aio::run_blocking([&] { return app.ainvoke(query("hi"), config); });

  EXPECT_EQ(trace->nodes.size(), 5u);  // agent at steps 0, 2, 4; tools at 1, 3
  EXPECT_EQ(trace->last_step, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(trace->remaining, (std::vector<int>{5, 3, 1}));
  // The pending tool call of the last answer was not run.
  EXPECT_EQ(final_state.get<int>("calls"), 2);
  EXPECT_FALSE(final_state.get<chat::Messages>("messages").back()->tool_calls.empty());
}

TEST(GraphRun, LoopIgnoringTheLimitFailsWithRecursionError) {
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("spin", [](const graph::State&, const chat::RunConfig&) -> awaitable<graph::State> {
    co_return graph::State{{"calls", 1}};
  });
  builder.add_edge("spin", "spin");
  builder.set_entry_point("spin");
  auto app = builder.compile();
  chat::RunConfig config;
  config.recursion_limit = 3;
  try {
    aio::run_blocking([&] { return app.ainvoke({}, config); });
    FAIL() << "no error";
  } catch (const graph::GraphRecursionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Recursion limit of 3 reached without hitting a stop condition.", 0), 0u);
  }
  config.recursion_limit = 0;
  EXPECT_THROW(aio::run_blocking([&] { return app.ainvoke({}, config); }), common::ValueError);
}

TEST(GraphRun, UpdatesGoThroughReducersAndUnknownKeysAreIgnored) {
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("write", [](const graph::State& state, const chat::RunConfig&) -> awaitable<graph::State> {
    EXPECT_EQ(state.get<int>("calls"), 5);  // from the input, through the reducer
    co_return graph::State{{"calls", 2}, {"note", "kept"}, {"unknown", 1}, {"is_last_step", false}};
  });
  builder.set_entry_point("write");  // no way out: the run ends after it
  auto final_state = aio::run_blocking([&] {
    return builder.compile().ainvoke(graph::State{{"calls", 5}, {"not_in_schema", true}});
  });
  EXPECT_EQ(final_state.get<int>("calls"), 7);
  EXPECT_EQ(final_state.get<std::string>("note"), "kept");
  EXPECT_EQ(final_state.keys(), (std::vector<std::string>{"calls", "note"}));
}

TEST(GraphRun, NodeMayReturnACommand) {
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("cmd", [](const graph::State&, const chat::RunConfig&) -> awaitable<graph::State> {
    boost::json::object update;
    update["messages"] = boost::json::array{chat::to_json(*chat::make_ai_message("from a command"))};
    update["note"] = {{"k", 1}};
    co_return chat::Command{update};
  });
  builder.add_edge("cmd", graph::END);
  builder.add_edge(graph::START, "cmd");
  auto final_state = aio::run_blocking([&] { return builder.compile().ainvoke({}); });
  EXPECT_EQ(contents(final_state), (std::vector<std::string>{"from a command"}));
  EXPECT_EQ(final_state.get<boost::json::object>("note").at("k"), 1);
}

TEST(GraphRun, NodeErrorsPropagate) {
  auto trace = std::make_shared<Trace>();
  auto app = loop_graph(trace, 1, [](const graph::State&, const chat::RunConfig& config) -> awaitable<graph::State> {
    graph::get_stream_writer(config)(std::string("before the failure"));
    co_await aio::yield_now();
    throw common::KeyError("'tool broke'");
  });
  EXPECT_THROW(aio::run_blocking([&] { return app.ainvoke(query("hi")); }), common::KeyError);

  // Streaming: what was written before the failure arrives, then the error.
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream(query("hi"), {}, {"values", "custom"});
    std::vector<std::string> seen;
    try {
      while (auto part = co_await stream.next()) seen.push_back(part->mode);
      ADD_FAILURE() << "no error";
    } catch (const common::KeyError&) {
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"values", "values", "custom"}));
  });
}

TEST(GraphRun, RouterAnswerOutsideThePathMapFails) {
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("a", [](const graph::State&, const chat::RunConfig&) -> awaitable<graph::State> { co_return graph::State{}; });
  builder.add_conditional_edges("a", [](const graph::State&) { return std::string("elsewhere"); },
                                {{"x", graph::END}});
  builder.set_entry_point("a");
  auto app = builder.compile();
  EXPECT_THROW(aio::run_blocking([&] { return app.ainvoke({}); }), graph::InvalidUpdateError);
}

TEST(GraphRun, CancellationPassesThrough) {
  auto started = std::make_shared<bool>(false);
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("slow", [started](const graph::State&, const chat::RunConfig&) -> awaitable<graph::State> {
    *started = true;
    co_await aio::sleep(std::chrono::hours(1));
    co_return graph::State{};
  });
  builder.set_entry_point("slow");
  auto app = builder.compile();

  std::exception_ptr outcome;
  aio::run_blocking([&]() -> awaitable<void> {
    boost::asio::cancellation_signal cancel;
    bool done = false;
    boost::asio::co_spawn(co_await aio::current_executor(), app.ainvoke({}),
                          boost::asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, graph::State) {
                            outcome = e;
                            done = true;
                          }));
    while (!*started) co_await aio::yield_now();
    cancel.emit(boost::asio::cancellation_type::terminal);
    while (!done) co_await aio::yield_now();
  });
  EXPECT_TRUE(aio::is_cancellation(outcome));
}

TEST(GraphRun, NodesGetAChildOfTheCallersContext) {
  static const aio::ContextVar<std::string> THREAD("graph_test_thread");
  static const aio::ContextVar<std::shared_ptr<int>> SHARED("graph_test_shared");
  auto caller = std::make_shared<aio::Context>();
  THREAD.set(*caller, "t-1");
  SHARED.set(*caller, std::make_shared<int>(0));

  auto seen = std::make_shared<std::vector<std::string>>();
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  auto node = [seen](const graph::State&, const chat::RunConfig& config) -> awaitable<graph::State> {
    seen->push_back(THREAD.get(*config.context));
    THREAD.set(*config.context, "set by a node");
    ++*SHARED.get(*config.context);
    co_return graph::State{};
  };
  builder.add_node("first", node).add_node("second", node);
  builder.add_edge("first", "second").set_entry_point("first");
  chat::RunConfig config;
  config.context = caller;
  aio::run_blocking([&] { return builder.compile().ainvoke({}, config); });

  EXPECT_EQ(*seen, (std::vector<std::string>{"t-1", "t-1"}));  // each step starts from the caller's values
  EXPECT_EQ(THREAD.get(*caller), "t-1");
  EXPECT_EQ(*SHARED.get(*caller), 2);  // the shared object is one object
}

TEST(GraphRun, EveryStepGetsANewContextAndAKeptOneIsLeftAsItWas) {
  static const aio::ContextVar<std::string> STEP("graph_test_step");
  auto caller = std::make_shared<aio::Context>();
  STEP.set(*caller, "caller");

  struct Seen {
    std::vector<std::uint64_t> ids;
    std::vector<std::string> values;
    std::vector<std::shared_ptr<aio::Context>> kept;
  };
  auto seen = std::make_shared<Seen>();
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  // Steps 1 and 4 keep their context past their end (as a task they spawned
  // would); the others let go of it.
  auto node = [seen](const graph::State&, const chat::RunConfig& config) -> awaitable<graph::State> {
    const std::size_t step = seen->ids.size() + 1;
    seen->ids.push_back(config.context->id());
    seen->values.push_back(STEP.get(*config.context));
    STEP.set(*config.context, "step " + std::to_string(step));
    if (step == 1 || step == 4) seen->kept.push_back(config.context);
    co_return graph::State{};
  };
  builder.add_node("a", node).add_node("b", node).add_node("c", node).add_node("d", node).add_node("e", node);
  builder.add_edge("a", "b").add_edge("b", "c").add_edge("c", "d").add_edge("d", "e").set_entry_point("a");
  chat::RunConfig config;
  config.context = caller;
  aio::run_blocking([&] { return builder.compile().ainvoke({}, config); });

  EXPECT_EQ(seen->values, std::vector<std::string>(5, "caller"));
  std::set<std::uint64_t> distinct(seen->ids.begin(), seen->ids.end());
  distinct.insert(caller->id());
  EXPECT_EQ(distinct.size(), 6u);
  ASSERT_EQ(seen->kept.size(), 2u);
  EXPECT_EQ(STEP.get(*seen->kept[0]), "step 1");
  EXPECT_EQ(seen->kept[0]->id(), seen->ids[0]);
  EXPECT_EQ(STEP.get(*seen->kept[1]), "step 4");
  EXPECT_EQ(seen->kept[1]->id(), seen->ids[3]);
  EXPECT_EQ(STEP.get(*caller), "caller");
}

TEST(GraphRun, StreamWriterOutsideARunIsRefusedAndDroppedByInvoke) {
  EXPECT_THROW(graph::get_stream_writer(chat::RunConfig{}), common::RuntimeError);

  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("w", [](const graph::State&, const chat::RunConfig& config) -> awaitable<graph::State> {
    graph::get_stream_writer(config)(boost::json::value("dropped"));
    co_return graph::State{{"note", "ok"}};
  });
  builder.set_entry_point("w");
  auto app = builder.compile();
  auto final_state = aio::run_blocking([&] { return app.ainvoke({}); });
  EXPECT_EQ(final_state.get<std::string>("note"), "ok");

  // A writer the caller passes in receives the records of a run that does not
  // stream them itself.
  std::vector<std::any> outer;
  chat::RunConfig config;
  config.stream_writer = [&](std::any record) { outer.push_back(std::move(record)); };
  aio::run_blocking([&] { return app.ainvoke({}, config); });
  ASSERT_EQ(outer.size(), 1u);
  EXPECT_EQ(std::any_cast<boost::json::value>(outer[0]), "dropped");
}

TEST(GraphRun, StreamRejectsUnknownModes) {
  auto app = loop_graph(std::make_shared<Trace>(), 0);
  EXPECT_THROW(app.astream({}, {}, {"values", "updates"}), common::ValueError);
  EXPECT_THROW(app.astream_events({}, {}, "v1"), common::ValueError);
  EXPECT_THROW(aio::run_blocking([] { return graph::CompiledStateGraph().ainvoke({}); }), common::RuntimeError);
}
