// The graph agent's event collaborators: step ids per thread, the event
// factory (records and events of streaming tools), a stream's items (custom
// stream forwarding, metadata merging) and a stream's thread scope.

#include "base_langgraph_agent_fixtures.hpp"

#include "tarn_agents/agent/step_ids.hpp"
#include "tarn_agents/agent/graph/detail/stream_items.hpp"
#include "tarn_agents/agent/graph/detail/thread_scope.hpp"

#include <regex>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace graph = tarn_agents::graph;

namespace tarn_agents::testing {
namespace {

// An execution context running a stream of `thread_id`.
std::shared_ptr<aio::Context> thread_context(const std::string& thread_id) {
  auto context = std::make_shared<aio::Context>();
  THREAD_ID_CVAR.set(*context, thread_id);
  return context;
}

// The collaborators of an agent named "planner".
struct Events {
  std::string name = "planner";
  StepBook book;
  StepLinker linker{book};
  EventFactory factory{name};
  EventTranslator translator{factory, linker};
};

A2AEventFields with_tool_info(json::object tool_info) {
  A2AEventFields fields;
  fields.tool_info = std::move(tool_info);
  return fields;
}

json::object calls(std::initializer_list<const char*> names) {
  json::array list;
  for (const char* name : names) list.push_back(json::object{{"id", "c"}, {"name", name}, {"args", json::object()}});
  return json::object{{"tool_calls", list}};
}

TEST(GraphAgentStepIds, ToolNamePrefixes) {
  const std::pair<const char*, const char*> cases[] = {
      {"delegate_to_WeatherAgent", "weat"}, {"delegate_to_Agent", ""}, {"get_weather", "get"},
      {"tool_weather", "weat"},             {"forecast_tool", "fore"}, {"Search", "Sear"},
      {"_private", ""},                     {"unknown", "unkn"},       {"delegate_to_ÉTÉAgent", "été"},
  };
  for (const auto& [name, prefix] : cases) EXPECT_EQ(step_ids::tool_name_prefix(name), prefix) << name;
}

TEST(GraphAgentStepIds, ARunOfOneThreadCountsItsSteps) {
  Events agent;
  auto context = thread_context("t1");
  auto next = [&](EventTypeField type, A2AEventFields fields = {}) {
    return step_id(agent.factory.create(context.get(), std::move(type), "x", std::move(fields)));
  };
  EXPECT_EQ(next(A2AStreamEventType::STATUS_UPDATE), "status_update_001");
  EXPECT_EQ(next(A2AStreamEventType::TOOL_CALL, with_tool_info(calls({"get_weather"}))), "get_start_002");
  EXPECT_EQ(next(A2AStreamEventType::TOOL_RESULT, with_tool_info({{"name", "get_weather"}})), "get_done_003");
  EXPECT_EQ(next(A2AStreamEventType::FINAL_RESPONSE), "final_004");
  EXPECT_EQ(next(A2AStreamEventType::TOOL_CALL, with_tool_info(calls({"search_web", "calculator_add"}))),
            "searad_parent_005");
  EXPECT_EQ(next(A2AStreamEventType::TOOL_CALL, with_tool_info({{"tool_calls", json::array()}})), "tool_start_006");
  EXPECT_EQ(next(A2AStreamEventType::TOOL_RESULT, with_tool_info({})), "tool_done_007");
  EXPECT_EQ(next(A2AStreamEventType::TOOL_RESULT, with_tool_info({{"id", "c"}})), "unkn_done_008");
  EXPECT_EQ(next(A2AStreamEventType::CONTENT_CHUNK), "content_009");
  EXPECT_EQ(next(A2AStreamEventType::ERROR), "error_010");
  // A type given as its text is no member: a random id, and the count is spent.
  EXPECT_TRUE(next(EventTypeField::text("tool_call")).starts_with("stp_"));
  EXPECT_EQ(STEP_COUNTER_CVAR.get(*context)->count("t1"), 11);
  // A step id the caller gives is kept and draws nothing.
  A2AEventFields given;
  given.metadata = json::object{{"step_id", "mine"}};
  EXPECT_EQ(next(A2AStreamEventType::STATUS_UPDATE, std::move(given)), "mine");
  EXPECT_EQ(next(A2AStreamEventType::FINAL_RESPONSE), "final_012");

  STEP_COUNTER_CVAR.get(*context)->add_if_absent("t2");
  THREAD_ID_CVAR.set(*context, "t2");
  for (int i = 1; i < 1000; ++i) next(A2AStreamEventType::CONTENT_CHUNK);
  EXPECT_EQ(next(A2AStreamEventType::CONTENT_CHUNK), "content_1000");
}

TEST(GraphAgentStepIds, WithoutAThreadIdsAreRandom) {
  Events agent;
  const std::regex random_id("stp_[0-9a-f]{8}");
  aio::Context no_thread;
  EXPECT_TRUE(std::regex_match(step_id(agent.factory.create(nullptr, A2AStreamEventType::FINAL_RESPONSE, "x")),
                               random_id));
  EXPECT_TRUE(std::regex_match(step_id(agent.factory.create(&no_thread, A2AStreamEventType::TOOL_CALL, "x")),
                               random_id));
  EXPECT_EQ(STEP_COUNTER_CVAR.get(no_thread), nullptr);
}

TEST(GraphAgentEvents, RecordsFillTheirMetadataWithoutChangingTheCallers) {
  Events agent;
  A2AEvent plain = agent.factory.create(nullptr, A2AStreamEventType::STATUS_UPDATE, "working");
  std::vector<std::string> keys;
  for (const auto& entry : plain.metadata) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"agent_name", "step_id", "previous_step_ids"}));
  EXPECT_EQ(plain.metadata.at("agent_name"), "planner");
  EXPECT_EQ(plain.metadata.at("previous_step_ids"), json::array());
  EXPECT_FALSE(plain.thinking_and_activity_info);

  json::object caller{{"kind", "x"}, {"previous_step_ids", nullptr}};
  A2AEventFields fields;
  fields.metadata = caller;
  fields.thinking_and_activity_info = json::object();
  A2AEvent event = agent.factory.create(nullptr, A2AStreamEventType::STATUS_UPDATE, "working", fields);
  EXPECT_TRUE(event.metadata.at("previous_step_ids").is_null());  // present values stay
  EXPECT_EQ(caller.size(), 2u);
  EXPECT_TRUE(event.thinking_and_activity_info);
}

TEST(GraphAgentEvents, StreamingToolChunksBecomeToolEvents) {
  Events agent;
  std::vector<A2AEvent> written;
  graph::StreamWriter writer = [&written](std::any record) { written.push_back(std::any_cast<A2AEvent>(record)); };
  auto context = thread_context("t1");
  agent.factory.write_tool_streaming_event(context.get(), json::object{{"event_type", "tool_result"}}, writer,
                                           "get_weather");
  agent.factory.write_tool_streaming_event(context.get(), json::object{{"event_type", "tool_call"}, {"content", ""}},
                                           writer, "get_weather");
  for (const json::object& ignored : {json::object{{"event_type", "status_update"}}, json::object{{"event_type", "nope"}},
                                      json::object{{"content", "x"}}, json::object{{"event_type", 3}}}) {
    agent.factory.write_tool_streaming_event(context.get(), ignored, writer, "get_weather");
  }
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].event_type, A2AStreamEventType::TOOL_RESULT);
  EXPECT_EQ(written[0].content, "Processing with tools: get_weather");
  EXPECT_EQ(step_id(written[0]), "tool_done_001");
  EXPECT_EQ(written[1].event_type, A2AStreamEventType::TOOL_CALL);
  EXPECT_EQ(written[1].content, "");
}

// ---- forwarding and merging ----

TEST(GraphAgentStreamItems, CustomRecordsPassExceptBlankStatusUpdates) {
  Events agent;
  aio::Context context;
  StreamItems items(agent.translator, agent.name);
  // The run's input: four messages of history.
  chat::Messages history(4, answer("earlier"));
  EXPECT_TRUE(items.handle(context, graph::StreamPart{"values", graph::State{{"messages", history}}, {}})
                  .events_to_yield.empty());
  auto forwarded = [&](std::any payload) {
    return items.handle(context, graph::StreamPart{"custom", {}, std::move(payload)}).events_to_yield.size();
  };
  auto status = [&](std::string content) {
    return agent.factory.create(nullptr, A2AStreamEventType::STATUS_UPDATE, std::move(content));
  };
  struct Case {
    const char* content;
    std::size_t forwarded;
  };
  const Case cases[] = {
      {" \n\t", 0},
      {"\u00a0\u2003\u3000", 0},   // no-break, em and ideographic spaces
      {"\u2028\x1c\u0085 ", 0},     // a line separator and two control separators
      {" . ", 1},
      {"\u00a0x\u00a0", 1},
      {"\u200b", 1},                 // a zero-width space is no white space
  };
  for (const auto& c : cases) EXPECT_EQ(forwarded(status(c.content)), c.forwarded) << c.content;
  EXPECT_EQ(forwarded(json::value(json::object{{"event_type", "status_update"}, {"content", ""}})), 1u);
  auto final_record = agent.factory.create(nullptr, A2AStreamEventType::FINAL_RESPONSE, "done");
  auto result = items.handle(context, graph::StreamPart{"custom", {}, final_record});
  EXPECT_FALSE(result.is_final);
  EXPECT_EQ(items.processed_message_count(), 4u);
}

TEST(GraphAgentStreamItems, ReferencesThatAreNotAListNeverEndTheStream) {
  Events agent;
  LogCapture log(GRAPH_AGENT_LOGGER);
  aio::Context context;
  StreamItems items(agent.translator, agent.name);
  chat::Messages messages;
  auto handle = [&](chat::MessagePtr message, graph::Value references) {
    messages.push_back(std::move(message));
    graph::State state{{"messages", messages}, {"references", std::move(references)}};
    return items.handle(context, graph::StreamPart{"values", std::move(state), {}});
  };
  // The run's input holds no messages.
  EXPECT_TRUE(items.handle(context, graph::StreamPart{"values", graph::State{{"messages", messages}}, {}})
                  .events_to_yield.empty());
  // A snapshot without a final response does not read them at all.
  auto tool_result = handle(tool_message({"c1", "search", "found"}), json::value("oops"));
  ASSERT_EQ(tool_result.events_to_yield.size(), 1u);
  EXPECT_FALSE(log.has_containing("State 'references' is not a list"));

  // The final response reads them as none.
  auto final_result = handle(answer("done"), json::value(json::object{{"a", 1}}));
  ASSERT_EQ(final_result.events_to_yield.size(), 1u);
  EXPECT_TRUE(final_result.is_final);
  EXPECT_FALSE(std::get<A2AEvent>(final_result.events_to_yield[0]).references);
  EXPECT_TRUE(log.has_containing("State 'references' is not a list"));
}

TEST(GraphAgentStreamItems, EventMetadataWinsAndStepLinksMerge) {
  A2AEvent event;
  event.metadata = json::object{{"a", 1}, {"previous_step_ids", json::array{"s2"}}};
  graph::State state{{"metadata", json::object{{"a", 0}, {"b", 2}, {"previous_step_ids", json::array{"s1", "s2", nullptr}}}}};
  StreamItems::merge_event_metadata(event, state);
  EXPECT_EQ(event.metadata, (json::object{{"a", 1}, {"previous_step_ids", json::array{"s2", "s1"}}, {"b", 2}}));

  A2AEvent untouched;
  untouched.metadata = json::object{{"previous_step_ids", json::array{"s3", nullptr}}};
  StreamItems::merge_event_metadata(untouched, graph::State{{"metadata", json::value(nullptr)}});
  EXPECT_EQ(untouched.metadata.at("previous_step_ids"), (json::array{"s3", nullptr}));
}

// ---- thread scope ----

TEST(GraphAgentThreadScope, ANumericThreadIdIsItsText) {
  StepBook book;
  chat::RunConfig config;
  config.configurable = json::object{{"thread_id", 42}};
  config.context = std::make_shared<aio::Context>();
  {
    ThreadScope thread(book, "thread_id", config);
    EXPECT_EQ(thread.thread_id(), "42");
    EXPECT_EQ(THREAD_ID_CVAR.get(*config.context), "42");
  }
  EXPECT_EQ(THREAD_ID_CVAR.get(*config.context), std::nullopt);

  for (json::value empty : {json::value(""), json::value(0), json::value(nullptr)}) {
    config.configurable = json::object{{"thread_id", empty}};
    EXPECT_EQ(ThreadScope(book, "thread_id", config).thread_id(), std::nullopt);
  }
}

TEST(GraphAgentThreadScope, ANestedRunOnTheSameThreadLeavesTheOuterCount) {
  Events outer, inner;
  inner.name = "inner";
  chat::RunConfig config;
  config.configurable = json::object{{"thread_id", "t"}};
  config.context = std::make_shared<aio::Context>();
  auto outer_thread = std::make_unique<ThreadScope>(outer.book, "thread_id", config);
  outer.factory.create(config.context.get(), A2AStreamEventType::STATUS_UPDATE, "x");  // 001

  // The sub-agent runs in a task started from the outer stream's context.
  chat::RunConfig nested = config;
  nested.context = aio::Context::child_of(config.context);
  {
    ThreadScope inner_thread(inner.book, "thread_id", nested);
    EXPECT_FALSE(inner_thread.created_step_counter());
    EXPECT_EQ(step_id(inner.factory.create(nested.context.get(), A2AStreamEventType::STATUS_UPDATE, "x")),
              "status_update_002");
  }

  EXPECT_EQ(step_id(outer.factory.create(config.context.get(), A2AStreamEventType::FINAL_RESPONSE, "x")),
            "final_003");
  outer_thread.reset();
  EXPECT_EQ(STEP_COUNTER_CVAR.get(*config.context)->count("t"), std::nullopt);
}

TEST(GraphAgentThreadScope, TheScopeReleasesItsThreadInTheContextItSet) {
  StepBook book;
  chat::RunConfig config;
  config.configurable = json::object{{"thread_id", "t"}};
  config.context = std::make_shared<aio::Context>();
  const std::shared_ptr<aio::Context> stream_context = config.context;
  {
    ThreadScope thread(book, "", config);  // an empty key reads "thread_id"
    book.link_tool_call("t", "call-1", "step-1");
    config.context = std::make_shared<aio::Context>(*stream_context);  // the caller moves on
  }
  EXPECT_TRUE(book.empty());
  EXPECT_EQ(THREAD_ID_CVAR.get(*stream_context), std::nullopt);
}

}  // namespace
}  // namespace tarn_agents::testing
