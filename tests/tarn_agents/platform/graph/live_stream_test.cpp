// Streaming custom records while a step runs, and closing a stream early.

#include "loop_graph.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"

#include <boost/json/serialize.hpp>

#include <thread>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

using aio::awaitable;
using tarn_agents::testing::loop_graph;
using tarn_agents::testing::query;
using tarn_agents::testing::Trace;

namespace {

// Counts coroutines that are still alive (nodes and the tasks they spawn).
struct Live {
  int count = 0;
  struct Guard {
    Live* live;
    explicit Guard(Live* l) : live(l) { ++live->count; }
    ~Guard() { --live->count; }
  };
};

// What a spawned tool task does: writes a record, maybe waits, writes again.
awaitable<void> tool_task(std::shared_ptr<Live> live, graph::StreamWriter writer, std::string name, int wait_turns) {
  Live::Guard guard(live.get());
  writer(boost::json::value(name + " started"));
  for (int i = 0; i < wait_turns; ++i) co_await aio::yield_now();
  writer(boost::json::value(name + " finished"));
}

// A tool node in the way the agents' one works: one task per call, results
// taken in completion order, the queue closed on every way out.
awaitable<graph::State> spawning_tools(std::shared_ptr<Live> live, std::shared_ptr<bool> consumer_saw_first,
                                       const graph::State& state, const chat::RunConfig& config) {
  Live::Guard guard(live.get());
  auto writer = graph::get_stream_writer(config);
  aio::CompletionQueue<void> queue(co_await aio::current_executor());
  queue.spawn(tool_task(live, writer, "slow", 50));
  queue.spawn(tool_task(live, writer, "fast", 0));
  std::exception_ptr failure;
  try {
    // The first record reaches the consumer while this step still runs.
    for (int i = 0; i < 1000 && !*consumer_saw_first; ++i) co_await aio::yield_now();
    EXPECT_TRUE(*consumer_saw_first);
    while (co_await queue.next()) {
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancelled coroutine must clear its cancellation before awaiting again.
    co_await aio::clear_cancellation();
    co_await queue.aclose();
    std::rethrow_exception(failure);
  }
  const auto& last = state.get<chat::Messages>("messages").back();
  chat::ToolMessageFields reply;
  reply.content = "ok";
  reply.tool_call_id = *last->tool_calls.at(0).id;
  co_return graph::State{{"messages", chat::Messages{chat::make_tool_message(std::move(reply))}}};
}

std::string describe(const graph::StreamPart& part) {
  if (part.mode == "values") return "values " + std::to_string(part.values.get<chat::Messages>("messages").size());
  return "custom " + std::string(std::any_cast<boost::json::value>(part.custom).as_string());
}

// A node that never ends by itself: it waits in a spawned task.
awaitable<graph::State> stuck_tools(std::shared_ptr<Live> live, std::shared_ptr<bool> started, const graph::State&,
                                    const chat::RunConfig& config) {
  Live::Guard guard(live.get());
  aio::CompletionQueue<void> queue(co_await aio::current_executor());
  queue.spawn([](std::shared_ptr<Live> l) -> awaitable<void> {
    Live::Guard g(l.get());
    co_await aio::sleep(std::chrono::hours(1));
  }(live));
  graph::get_stream_writer(config)(boost::json::value("waiting"));
  *started = true;
  std::exception_ptr failure;
  try {
    co_await queue.next();
  } catch (...) {
    failure = std::current_exception();
  }
  co_await aio::clear_cancellation();
  co_await queue.aclose();
  if (failure) std::rethrow_exception(failure);
  co_return graph::State{};
}

// A node that waits, ignores being cancelled and returns an update anyway.
awaitable<graph::State> stubborn_tools(const graph::State&, const chat::RunConfig& config) {
  graph::get_stream_writer(config)(boost::json::value("waiting"));
  try {
    co_await aio::sleep(std::chrono::hours(1));
  } catch (...) {
  }
  co_return graph::State{{"note", "after the close"}};
}

}  // namespace

TEST(GraphLiveStream, SpawnedTasksRecordsArriveLiveBeforeTheStepsValues) {
  auto live = std::make_shared<Live>();
  auto saw_first = std::make_shared<bool>(false);
  auto app = loop_graph(std::make_shared<Trace>(), 1, [live, saw_first](const graph::State& s, const chat::RunConfig& c) {
    return spawning_tools(live, saw_first, s, c);
  });
  std::vector<std::string> seen;
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream(query("hi"), {}, {"values", "custom"});
    while (auto part = co_await stream.next()) {
      if (part->mode == "custom") *saw_first = true;
      seen.push_back(describe(*part));
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"values 1", "values 2", "custom slow started", "custom fast started",
                                            "custom fast finished", "custom slow finished", "values 3", "values 4"}));
  EXPECT_EQ(live->count, 0);
}

TEST(GraphLiveStream, CustomOnlyStreamCarriesNoValues) {
  auto live = std::make_shared<Live>();
  auto saw_first = std::make_shared<bool>(false);
  auto app = loop_graph(std::make_shared<Trace>(), 1, [live, saw_first](const graph::State& s, const chat::RunConfig& c) {
    return spawning_tools(live, saw_first, s, c);
  });
  std::size_t records = 0;
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream(query("hi"), {}, {"custom"});
    while (auto part = co_await stream.next()) {
      EXPECT_EQ(part->mode, "custom");
      *saw_first = true;
      ++records;
    }
  });
  EXPECT_EQ(records, 4u);
}

class GraphStreamClose : public ::testing::TestWithParam<bool> {};

TEST_P(GraphStreamClose, ClosingMidStepCancelsTheNodeAndItsTasks) {
  const bool explicit_close = GetParam();
  auto live = std::make_shared<Live>();
  auto started = std::make_shared<bool>(false);
  auto app = loop_graph(std::make_shared<Trace>(), 1, [live, started](const graph::State& s, const chat::RunConfig& c) {
    return stuck_tools(live, started, s, c);
  });
  aio::run_blocking([&]() -> awaitable<void> {
    {
      auto stream = app.astream(query("hi"), {}, {"values", "custom"});
      while (auto part = co_await stream.next()) {
        if (part->mode == "custom") break;  // the tool step is running now
      }
      EXPECT_TRUE(*started);
      EXPECT_EQ(live->count, 2);  // the node and its task
      if (explicit_close) {
        co_await stream.aclose();
        EXPECT_EQ(live->count, 0);  // closing waits until the step has ended
      }
    }
  });
  EXPECT_EQ(live->count, 0);
}

INSTANTIATE_TEST_SUITE_P(CloseOrDrop, GraphStreamClose, ::testing::Values(true, false));

TEST(GraphLiveStream, AStepThatEndsAfterTheCloseIsNotWritten) {
  auto saver = std::make_shared<graph::MemorySaver>();
  auto app = loop_graph(std::make_shared<Trace>(), 1, stubborn_tools, saver);
  chat::RunConfig config;
  config.configurable["thread_id"] = "t1";
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream(query("hi"), config, {"values", "custom"});
    while (auto part = co_await stream.next()) {
      if (part->mode == "custom") break;  // the tool step waits now
    }
    co_await stream.aclose();
  });
  auto saved = saver->get("t1");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->contains("note"));
  EXPECT_EQ(saved->get<chat::Messages>("messages").size(), 2u);  // the question and the call
}

TEST(GraphLiveStream, ClosingBetweenStepsStartsNoFurtherStep) {
  auto trace = std::make_shared<Trace>();
  auto app = loop_graph(trace, 3);
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream(query("hi"));
    co_await stream.next();  // input
    co_await stream.next();  // first agent step
    co_await stream.aclose();
  });
  EXPECT_EQ(trace->nodes, (std::vector<std::string>{"agent"}));
}

TEST(GraphLiveStream, StreamKeepsTheGraphAliveWhenItIsReplaced) {
  auto trace = std::make_shared<Trace>();
  std::size_t items = 0;
  aio::run_blocking([&]() -> awaitable<void> {
    auto app = std::make_unique<graph::CompiledStateGraph>(loop_graph(trace, 1));
    auto stream = app->astream(query("hi"));
    co_await stream.next();
    app.reset();
    while (co_await stream.next()) ++items;
  });
  EXPECT_EQ(items, 3u);
}

TEST(GraphLiveStream, RecordsWrittenFromAnotherThreadArrive) {
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("blocking", [](const graph::State&, const chat::RunConfig& config) -> awaitable<graph::State> {
    auto writer = graph::get_stream_writer(config);
    std::thread other([writer] {
      for (int i = 0; i < 3; ++i) writer(boost::json::value(i));
    });
    other.join();
    co_await aio::yield_now();
    co_return graph::State{{"note", "done"}};
  });
  builder.set_entry_point("blocking");
  auto app = builder.compile();
  std::vector<std::string> seen;
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream({}, {}, {"custom", "values"});
    while (auto part = co_await stream.next()) {
      if (part->mode == "custom") seen.push_back(boost::json::serialize(std::any_cast<boost::json::value>(part->custom)));
      else seen.push_back(part->values.contains("note") ? "values done" : "values");
    }
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"values", "0", "1", "2", "values done"}));
}

TEST(GraphLiveStream, BurstsOfRecordsArriveWholeAndInOrder) {
  // Bursts larger than what a pull takes at a time, some taken while the
  // node waits and some after it returned: the queue never drains between
  // them, and none may be lost, repeated or reordered.
  constexpr int BURST = 150, BURSTS = 3;
  graph::StateGraph builder(tarn_agents::testing::loop_schema());
  builder.add_node("writer", [](const graph::State&, const chat::RunConfig& config) -> awaitable<graph::State> {
    auto writer = graph::get_stream_writer(config);
    for (int burst = 0; burst < BURSTS; ++burst) {
      for (int i = 0; i < BURST; ++i) writer(boost::json::value(burst * BURST + i));
      for (int turn = 0; turn < 40; ++turn) co_await aio::yield_now();
    }
    co_return graph::State{{"note", "done"}};
  });
  builder.set_entry_point("writer");
  auto app = builder.compile();
  std::vector<std::int64_t> records;
  int values_after_records = 0;
  aio::run_blocking([&]() -> awaitable<void> {
    auto stream = app.astream({}, {}, {"custom", "values"});
    while (auto part = co_await stream.next()) {
      if (part->mode == "custom") records.push_back(std::any_cast<boost::json::value>(part->custom).as_int64());
      else if (part->values.contains("note")) values_after_records = static_cast<int>(records.size());
    }
  });
  std::vector<std::int64_t> expected(BURST * BURSTS);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i);
  EXPECT_EQ(records, expected);
  EXPECT_EQ(values_after_records, BURST * BURSTS);
}
