// State values, the message reducer and the checkpointer.

#include "loop_graph.hpp"

#include "tarn_agents/platform/aio/run.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

using tarn_agents::testing::loop_graph;
using tarn_agents::testing::query;
using tarn_agents::testing::Trace;

namespace {

chat::MessagePtr ai(const std::string& text, std::optional<std::string> id = std::nullopt) {
  chat::AIMessageFields fields;
  fields.content = text;
  fields.id = std::move(id);
  return chat::make_ai_message(std::move(fields));
}

std::vector<std::string> texts(const chat::Messages& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m->text());
  return out;
}

// What step k of the many-step runs below writes: a message under id
// "m<k % 7>" (replacing an earlier one after the first seven steps), and one
// without an id every fifth step.
chat::Messages step_writes(int k) {
  chat::Messages written{ai("t" + std::to_string(k), "m" + std::to_string(k % 7))};
  if (k % 5 == 0) written.push_back(ai("fresh" + std::to_string(k)));
  return written;
}

// A node writing step_writes(k) on its k-th visit.
graph::NodeFn step_writer(std::shared_ptr<int> step) {
  return [step](const graph::State&, const chat::RunConfig&) -> aio::awaitable<graph::State> {
    co_return graph::State{{"messages", step_writes((*step)++)}};
  };
}

}  // namespace

TEST(GraphState, ValuesAreSharedAndCopiedOnlyOnWrite) {
  graph::Value value(chat::Messages{ai("a")});
  graph::Value copy = value;
  EXPECT_TRUE(copy.same_object(value));
  copy.mutate<chat::Messages>().push_back(ai("b"));  // shared: changes a copy
  EXPECT_EQ(value.as<chat::Messages>().size(), 1u);
  EXPECT_EQ(copy.as<chat::Messages>().size(), 2u);
  auto* before = &copy.as<chat::Messages>();
  copy.mutate<chat::Messages>().push_back(ai("c"));  // sole owner: in place
  EXPECT_EQ(before, &copy.as<chat::Messages>());

  // JSON parts are held as one JSON value; text literals as std::string.
  graph::Value json(boost::json::object{{"k", 1}});
  EXPECT_NE(json.get_if<boost::json::value>(), nullptr);
  EXPECT_EQ(json.as<boost::json::object>().at("k"), 1);
  EXPECT_EQ(json.get_if<boost::json::array>(), nullptr);
  EXPECT_EQ(graph::Value("text").as<std::string>(), "text");
  EXPECT_THROW(graph::Value(3).as<std::string>(), common::TypeError);
  EXPECT_TRUE(graph::Value().is_none());

  graph::State state{{"b", 1}, {"a", graph::Value()}};
  EXPECT_EQ(state.keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(state.contains("a"));  // present, holding none
  EXPECT_THROW(state.get<int>("missing"), common::KeyError);
  EXPECT_THROW(state.get<int>("a"), common::TypeError);
  state.erase("b");
  EXPECT_EQ(state.size(), 1u);
}

TEST(GraphState, AddMessagesAppendsReplacesByIdAndAssignsIds) {
  auto merged = graph::merge_messages({ai("a", "1"), ai("b", "2")}, {ai("B", "2"), ai("c"), ai("d", "4")});
  EXPECT_EQ(texts(merged), (std::vector<std::string>{"a", "B", "c", "d"}));
  ASSERT_TRUE(merged[2]->id);
  EXPECT_EQ(merged[2]->id->size(), 36u);  // a new UUID
  EXPECT_NE(merged[2]->id, merged[1]->id);

  // The first and the last message of the list are found by id too.
  auto ends = graph::merge_messages({ai("a", "1"), ai("b", "2"), ai("c", "3")}, {ai("A", "1"), ai("C", "3")});
  EXPECT_EQ(texts(ends), (std::vector<std::string>{"A", "b", "C"}));

  // A later message with the same id replaces an earlier one of the same write.
  auto again = graph::merge_messages({}, {ai("x", "9"), ai("y", "9")});
  EXPECT_EQ(texts(again), (std::vector<std::string>{"y"}));

  // The reducer form takes a list or one message, and the current value may be none.
  auto value = graph::add_messages(graph::Value(), graph::Value(ai("one")));
  value = graph::add_messages(std::move(value), graph::Value(chat::Messages{ai("two")}));
  EXPECT_EQ(texts(value.as<chat::Messages>()), (std::vector<std::string>{"one", "two"}));
  EXPECT_THROW(graph::add_messages(graph::Value(), graph::Value(3)), common::TypeError);

  // Many messages take the indexed path; the result is the same.
  chat::Messages many, more;
  for (int i = 0; i < 100; ++i) many.push_back(ai("m" + std::to_string(i), std::to_string(i)));
  for (int i = 90; i < 120; ++i) more.push_back(ai("n" + std::to_string(i), std::to_string(i)));
  auto big = graph::merge_messages(many, more);
  ASSERT_EQ(big.size(), 120u);
  EXPECT_EQ(big[89]->text(), "m89");
  EXPECT_EQ(big[90]->text(), "n90");
  EXPECT_EQ(big[119]->text(), "n119");
}

TEST(GraphState, MessagesTheWriterKeepsAreNotChanged) {
  // A message without an id that the writer still holds gets its id on a
  // copy; one that only the written list holds may get it in place.
  auto kept = ai("kept");
  auto merged = graph::add_messages(graph::Value(), graph::Value(chat::Messages{kept, ai("handed over")}));
  const auto& messages = merged.as<chat::Messages>();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_FALSE(kept->id);
  EXPECT_NE(messages[0].get(), kept.get());
  EXPECT_TRUE(messages[0]->id && messages[1]->id);

  // Written as one message, and through a shared written value.
  graph::Value shared(kept);
  auto again = graph::add_messages(graph::Value(), shared);
  EXPECT_FALSE(kept->id);
  EXPECT_TRUE(again.as<chat::Messages>()[0]->id);
}

TEST(GraphState, RunsReplaceMessagesByIdAcrossManySteps) {
  // Step k writes step_writes(k); the run's channel must equal the same
  // writes merged one by one, also when a second run continues the thread.
  graph::Schema schema;
  schema.channel("messages", graph::add_messages);
  graph::StateGraph builder(schema);
  auto step = std::make_shared<int>(0);
  builder.add_node("write", step_writer(step));
  builder.add_edge("write", "write").set_entry_point("write");
  auto saver = std::make_shared<graph::MemorySaver>();
  auto app = builder.compile(saver);

  chat::RunConfig config;
  config.configurable["thread_id"] = "t";
  config.recursion_limit = 40;
  chat::Messages expected;
  for (int run = 0; run < 2; ++run) {
    try {
      aio::run_blocking([&] { return app.ainvoke(graph::State{{"messages", chat::Messages{ai("q", "q")}}}, config); });
      FAIL() << "the loop has no end";
    } catch (const graph::GraphRecursionError&) {
    }
    expected = graph::merge_messages(std::move(expected), {ai("q", "q")});
    for (int k = run * 40; k < (run + 1) * 40; ++k) expected = graph::merge_messages(std::move(expected), step_writes(k));
    const auto& saved = saver->get("t")->get<chat::Messages>("messages");
    EXPECT_EQ(texts(saved), texts(expected)) << "run " << run;
  }
}

TEST(GraphState, ValuesAreAssignedInPlaceOnlyByTheirSoleOwner) {
  // A list that continues the held one is extended; one that differs inside
  // is assigned whole; either way the held object stays where it was.
  auto a = ai("a", "1"), b = ai("b", "2"), c = ai("c", "3");
  graph::Value held(chat::Messages{a, b});
  const auto* object = &held.as<chat::Messages>();
  for (const chat::Messages& other : {chat::Messages{a, b, c}, chat::Messages{a, c}, chat::Messages{c}}) {
    ASSERT_TRUE(held.assign_in_place(graph::Value(other)));
    EXPECT_EQ(&held.as<chat::Messages>(), object);
    EXPECT_EQ(held.as<chat::Messages>(), other);
  }

  // Shared, of another type, or none: nothing changes.
  graph::Value reader = held;
  EXPECT_FALSE(held.assign_in_place(graph::Value(chat::Messages{a})));
  EXPECT_EQ(reader.as<chat::Messages>(), chat::Messages{c});
  graph::Value number(1);
  EXPECT_FALSE(number.assign_in_place(graph::Value(std::string("one"))));
  EXPECT_EQ(number.as<int>(), 1);
  EXPECT_FALSE(graph::Value().assign_in_place(number));
  EXPECT_FALSE(number.assign_in_place(graph::Value()));
}

TEST(GraphState, SnapshotsAReaderKeepsStayTheStateOfTheirStep) {
  // Step k writes step_writes(k). The reader keeps every third snapshot for
  // good and each other one until the next arrives, letting go of every
  // fourth on another thread; a saver keeps the latest state. Every kept
  // snapshot must still hold its step's messages when the run is over.
  graph::Schema schema;
  schema.channel("messages", graph::add_messages);
  graph::StateGraph builder(schema);
  auto step = std::make_shared<int>(0);
  builder.add_node("write", step_writer(step));
  builder.add_conditional_edges(
      "write", [step](const graph::State&) { return *step < 40 ? std::string("write") : std::string(graph::END); });
  builder.set_entry_point("write");
  auto saver = std::make_shared<graph::MemorySaver>();
  auto app = builder.compile(saver);

  std::vector<std::vector<std::string>> expected;
  chat::Messages merged{ai("q", "q")};
  expected.push_back(texts(merged));
  for (int k = 0; k < 40; ++k) {
    merged = graph::merge_messages(std::move(merged), step_writes(k));
    expected.push_back(texts(merged));
  }

  chat::RunConfig config;
  config.configurable["thread_id"] = "t";
  config.recursion_limit = 50;
  std::vector<std::pair<std::size_t, graph::State>> kept;
  auto last = aio::run_blocking([&]() -> aio::awaitable<graph::State> {
    auto parts = app.astream(graph::State{{"messages", chat::Messages{ai("q", "q")}}}, config);
    graph::State previous;
    std::size_t index = 0;
    while (auto part = co_await parts.next()) {
      if (index % 4 == 1) {
        std::thread elsewhere([dropped = std::move(previous)]() mutable { dropped = graph::State(); });
        elsewhere.join();
      }
      previous = part->values;
      if (index % 3 == 0) kept.emplace_back(index, std::move(part->values));
      ++index;
    }
    co_return previous;
  });

  ASSERT_EQ(kept.size(), 14u);
  for (const auto& [index, values] : kept) EXPECT_EQ(texts(values.get<chat::Messages>("messages")), expected[index]);
  EXPECT_EQ(texts(last.get<chat::Messages>("messages")), expected.back());
  EXPECT_EQ(texts(saver->get("t")->get<chat::Messages>("messages")), expected.back());
}

TEST(GraphState, SnapshotsStayTheirStepsWhenAppendsAndReplacementsAlternate) {
  // Step k appends a message, except every third step, which replaces the
  // message the step before appended; the reader keeps each snapshot until
  // the next, and every fifth for good. A list brought level with the next
  // one after a replacement must take the replacement, and one brought level
  // after appends must take exactly the appended messages.
  auto writes = [](int k) {
    return chat::Messages{k % 3 == 2 ? ai("r" + std::to_string(k), "m" + std::to_string(k - 1))
                                     : ai("a" + std::to_string(k), "m" + std::to_string(k))};
  };
  graph::Schema schema;
  schema.channel("messages", graph::add_messages);
  graph::StateGraph builder(schema);
  auto step = std::make_shared<int>(0);
  builder.add_node("write", [step, writes](const graph::State&, const chat::RunConfig&) -> aio::awaitable<graph::State> {
    co_return graph::State{{"messages", writes((*step)++)}};
  });
  builder.add_conditional_edges(
      "write", [step](const graph::State&) { return *step < 30 ? std::string("write") : std::string(graph::END); });
  builder.set_entry_point("write");
  auto app = builder.compile();

  std::vector<std::vector<std::string>> expected;
  chat::Messages merged{ai("q", "q")};
  expected.push_back(texts(merged));
  for (int k = 0; k < 30; ++k) {
    merged = graph::merge_messages(std::move(merged), writes(k));
    expected.push_back(texts(merged));
  }

  chat::RunConfig config;
  config.recursion_limit = 40;
  std::vector<std::pair<std::size_t, graph::State>> kept;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto parts = app.astream(graph::State{{"messages", chat::Messages{ai("q", "q")}}}, config);
    graph::State held;
    std::size_t index = 0;
    while (auto part = co_await parts.next()) {
      held = std::move(part->values);
      EXPECT_EQ(texts(held.get<chat::Messages>("messages")), expected[index]) << "step " << index;
      if (index % 5 == 0) kept.emplace_back(index, held);
      ++index;
    }
    EXPECT_EQ(index, expected.size());
  });
  for (const auto& [index, values] : kept) EXPECT_EQ(texts(values.get<chat::Messages>("messages")), expected[index]);
}

TEST(GraphState, AReducerChangesItsOwnValueWhileTheReaderHoldsTheLastSnapshot) {
  // A reader that keeps each snapshot until the next shares the channel's
  // value when the reducer runs; from the third step on, the reducer is
  // handed a value of its own (the one before, brought level) all the same.
  auto sole = std::make_shared<std::vector<bool>>();
  graph::Schema schema;
  schema.channel("log", [sole](graph::Value current, graph::Value written) {
    sole->push_back(current.sole_owner());
    if (current.is_none()) current = graph::Value(std::vector<int>{});
    current.mutate<std::vector<int>>().push_back(written.as<int>());
    return current;
  });
  graph::StateGraph builder(schema);
  auto step = std::make_shared<int>(0);
  builder.add_node("write", [step](const graph::State&, const chat::RunConfig&) -> aio::awaitable<graph::State> {
    co_return graph::State{{"log", (*step)++}};
  });
  builder.add_conditional_edges(
      "write", [step](const graph::State&) { return *step < 6 ? std::string("write") : std::string(graph::END); });
  builder.set_entry_point("write");
  auto app = builder.compile();

  std::vector<std::vector<int>> logs;
  aio::run_blocking([&]() -> aio::awaitable<void> {
    auto parts = app.astream(graph::State{});
    graph::State held;
    while (auto part = co_await parts.next()) {
      held = std::move(part->values);
      if (auto* log = held.get_if<std::vector<int>>("log")) logs.push_back(*log);
    }
  });
  EXPECT_EQ(*sole, (std::vector<bool>{false, false, true, true, true, true}));
  ASSERT_EQ(logs.size(), 6u);
  for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(logs[i].size(), i + 1);
}

TEST(GraphState, CheckpointerContinuesAThreadAndOthersStartEmpty) {
  auto saver = std::make_shared<graph::MemorySaver>();
  auto app = loop_graph(std::make_shared<Trace>(), 0, nullptr, saver);
  auto on_thread = [](const char* id) {
    chat::RunConfig config;
    config.configurable["thread_id"] = id;
    return config;
  };

  auto first = aio::run_blocking([&] { return app.ainvoke(query("first"), on_thread("t1")); });
  EXPECT_EQ(texts(first.get<chat::Messages>("messages")), (std::vector<std::string>{"first", "done"}));

  auto second = aio::run_blocking([&] { return app.ainvoke(query("second"), on_thread("t1")); });
  EXPECT_EQ(texts(second.get<chat::Messages>("messages")),
            (std::vector<std::string>{"first", "done", "second", "done"}));

  auto other = aio::run_blocking([&] { return app.ainvoke(query("other"), on_thread("t2")); });
  EXPECT_EQ(texts(other.get<chat::Messages>("messages")), (std::vector<std::string>{"other", "done"}));

  ASSERT_TRUE(saver->get("t1"));
  EXPECT_EQ(saver->get("t1")->get<chat::Messages>("messages").size(), 4u);
  EXPECT_FALSE(saver->get("t3"));

  // A stream on the thread starts from the saved state too.
  auto parts = aio::run_blocking([&]() -> aio::awaitable<std::size_t> {
    auto stream = app.astream(query("third"), on_thread("t2"));
    auto input = co_await stream.next();
    co_return input->values.get<chat::Messages>("messages").size();
  });
  EXPECT_EQ(parts, 3u);

  EXPECT_THROW(aio::run_blocking([&] { return app.ainvoke(query("x")); }), common::ValueError);
}
