// Forwarding of a sub-agent's records: which records go through, how tool
// calls get delegation step ids and links, and what a forwarded record holds.

#include "tarn_agents/agent/tool_managers/detail/delegation_context_vars.hpp"
#include "tarn_agents/agent/tool_managers/tool_managers_test_support.hpp"
#include "support/log_capture.hpp"

#include "tarn_agents/agent/graph_context_vars.hpp"
#include "tarn_agents/agent/step_ids.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::testing {
namespace {

using tarn_agents::testing::LogCapture;

// Passes single records through the manager's forwarding() and checks what reaches the stream
// writer, with no agent running. Step numbers, each agent's latest call and the delegation step
// are kept in a context, so within a test the order of the forwarded records decides the expected
// ids and links. Records go in as events or as JSON objects and come out as A2AEvent. The record
// handed in may be changed as well, which some tests check.
constexpr const char* FORWARDING_LOGGER = "tarn_agents.utils.langgraph.tool_managers.delegation_tool_manager";

// Every test gets a new manager and an empty context, so numbering starts at 001 and no delegation
// step is set unless the test sets one.
class Forwarding : public ::testing::Test {
 protected:
  // Forwards one record and returns what was written.
  std::vector<A2AEvent> forward(A2AStreamRecord& chunk) {
    std::vector<A2AEvent> written;
    // any_cast throws if something other than an A2AEvent is written, so each use of this writer
    // also checks the type of the output.
    graph::StreamWriter writer = [&written](std::any record) { written.push_back(std::any_cast<A2AEvent>(record)); };
    manager->forwarding().forward(context, chunk, writer);
    return written;
  }
  // Takes the record by value, so changes made while forwarding do not reach the caller's object;
  // use forward() to inspect those. If nothing was written, it records a failure and returns an
  // empty event instead of reading the front of an empty vector.
  A2AEvent forward_one(A2AStreamRecord chunk) {
    auto written = forward(chunk);
    EXPECT_EQ(written.size(), 1u);
    return written.empty() ? A2AEvent{} : written.front();
  }

  std::shared_ptr<DelegationToolManager> manager = std::make_shared<DelegationToolManager>();
  aio::Context context;
};

TEST_F(Forwarding, OnlyToolCallsAndToolResultsGoThrough) {
  // Sets an agent name, so that the event type is the only reason for these records to be held
  // back.
  auto typed = [](A2AStreamEventType type) {
    A2AEvent e;
    e.event_type = type;
    e.content = "x";
    e.metadata["agent_name"] = "sub";
    return A2AStreamRecord(e);
  };
  // The JSON entries cover an upper-case type name, an unknown type, a type that is a number and
  // no type at all. None of them is an error; they are dropped quietly.
  std::vector<A2AStreamRecord> held_back{
      typed(A2AStreamEventType::STATUS_UPDATE),
      typed(A2AStreamEventType::CONTENT_CHUNK),
      typed(A2AStreamEventType::FINAL_RESPONSE),
      typed(A2AStreamEventType::ERROR),
      json::object{{"event_type", "TOOL_CALL"}, {"metadata", {{"agent_name", "sub"}}}},  // a name, not a value
      json::object{{"event_type", "tool_progress"}},
      json::object{{"event_type", 3}},
      json::object{{"status", "completed"}, {"content", "done"}},
  };
  for (auto& chunk : held_back) {
    A2AStreamRecord before = chunk;
    EXPECT_TRUE(forward(chunk).empty());
    // Converts both kinds of record to a JSON value so that one comparison serves for events and
    // objects. A record that is held back must also be left unchanged.
    EXPECT_EQ(std::visit([](const auto& c) { return json::value(to_map(c)); }, chunk),
              std::visit([](const auto& c) { return json::value(to_map(c)); }, before));
  }
}

TEST_F(Forwarding, AToolCallGivenAsTextIsForwardedAsTheMemberWithSevenKeys) {
  A2AStreamRecord chunk = json::object{
      {"event_type", "tool_call"},
      {"content", "whatever the sub-agent said"},
      {"metadata", {{"agent_name", "researcher"}, {"kind", "agent_step"}}},
      {"tool_info", {{"tool_calls", {{{"id", "c1"}, {"name", "web_search"}, {"args", json::object{}}}}}}},
      {"artifacts", json::array{json::object{{"name", "a.txt"}}}},
      {"step_usage", {{"total_tokens", 3}}},
  };
  // Uses forward() rather than forward_one() because the test later looks at the changes made to
  // chunk itself.
  std::vector<A2AEvent> written = forward(chunk);
  ASSERT_EQ(written.size(), 1u);
  const A2AEvent& event = written.front();
  EXPECT_EQ(event.event_type, A2AStreamEventType::TOOL_CALL);
  // The content is rebuilt from the names of the called tools, and the sub-agent's own text is
  // dropped.
  EXPECT_EQ(event.content, "Processing with tools: web_search");
  EXPECT_FALSE(event.is_final);
  // Existing metadata such as "kind" is kept beside the two added keys. The id is the prefix
  // "web_" followed by "_call_001", hence the double underscore.
  EXPECT_EQ(event.metadata, (json::object{{"agent_name", "researcher"},
                                          {"kind", "agent_step"},
                                          {"step_id", "web__call_001"},
                                          {"previous_step_ids", json::array{}}}));
  EXPECT_EQ(event.tool_info, std::get<json::object>(chunk).at("tool_info").as_object());
  EXPECT_EQ(event.artifacts, (json::array{json::object{{"name", "a.txt"}}}));
  EXPECT_FALSE(event.references);
  // The record did carry step_usage, but unlike the artifacts it is not passed on.
  EXPECT_FALSE(event.step_usage);
  EXPECT_FALSE(event.total_usage);
  EXPECT_FALSE(event.thinking_and_activity_info);
  // The record's own metadata shows the changes.
  EXPECT_EQ(std::get<json::object>(chunk).at("metadata").at("step_id"), "web__call_001");
}

TEST_F(Forwarding, StepIdsCountPerAgentNameAndFollowTheCallsShape) {
  struct Case {
    std::string agent;
    std::vector<std::string> tools;
    std::string expected_id;
    std::string expected_content;
  };
  // The number counts an agent's calls of every shape: R gets 001, 002 and 003 while S counts 001
  // and 002 separately. One call gives "_call_", none gives "delegate_call_" and several give
  // "_parent_" with letters from the tool names. "delegate_to_Agent" leaves nothing for a prefix,
  // so its id starts with the underscore. The cases share one context, so reordering them changes
  // the expected ids.
  const std::vector<Case> cases{
      {"R", {"web_search"}, "web__call_001", "Processing with tools: web_search"},
      {"R", {}, "delegate_call_002", "Processing with tools: "},
      {"S", {"WebSearch"}, "WebS_call_001", "Processing with tools: WebSearch"},
      {"R",
       {"delegate_to_TableAgent", "delegate_to_ChartAgent"},
       "tablch_parent_003",
       "Processing with tools: delegate_to_TableAgent, delegate_to_ChartAgent"},
      {"S", {"delegate_to_Agent"}, "_call_002", "Processing with tools: delegate_to_Agent"},
  };
  for (const auto& c : cases) {
    A2AEvent event = forward_one(sub_tool_call(c.agent, c.tools));
    EXPECT_EQ(event.metadata.at("step_id"), c.expected_id.c_str()) << c.expected_id;
    EXPECT_EQ(event.content, c.expected_content);
  }
}

TEST_F(Forwarding, ToolInformationWithoutCallsIsNumberedAsADelegateCall) {
  A2AEvent no_calls_key;
  no_calls_key.event_type = A2AStreamEventType::TOOL_CALL;
  no_calls_key.metadata["agent_name"] = "R";
  A2AEvent event = forward_one(no_calls_key);
  EXPECT_EQ(event.metadata.at("step_id"), "delegate_call_001");
  EXPECT_EQ(event.content, "Processing with tools: ");
  // Missing tool information comes out as an empty object, not as an absent value.
  EXPECT_EQ(event.tool_info, json::object{});
  // Numbers are padded to three digits but not cut to them, so the thousandth call gets four.
  EXPECT_EQ(step_ids::delegated_tool_call(std::nullopt, 1000), "delegate_call_1000");
}

TEST_F(Forwarding, NamePrefixes) {
  // For delegation tools the leading "delegate_to_" and a closing "Agent" in any case are removed,
  // and the rest is lower-cased and cut to four characters: TableAgent gives "tabl". Other names
  // are cut as they stand, so "WebSearch" keeps its capitals. "ÄgentX" gives "ägen", which shows
  // that characters are counted, not bytes, and that lower-casing goes beyond ASCII.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"delegate_to_TableAgent", "tabl"}, {"delegate_to_DataAGENT", "data"}, {"delegate_to_Agent", ""},
      {"web_search", "web_"},             {"WebSearch", "WebS"},             {"unknown", "unkn"},
      {"ab", "ab"},                       {"delegate_to_ÄgentX", "ägen"},
  };
  for (const auto& [name, prefix] : cases)
    EXPECT_EQ(step_ids::delegated_tool_name_prefix(name), prefix) << name;
}

TEST_F(Forwarding, APresentStepIdIsKeptAndAdvancesNoCounter) {
  A2AEvent kept = forward_one(sub_tool_call("R", {"web_search"}, "sub_step_7"));
  EXPECT_EQ(kept.metadata.at("step_id"), "sub_step_7");
  EXPECT_EQ(kept.metadata.at("previous_step_ids"), json::array{});
  // Gets 001 although it is R's second call, because the first brought its own id and used no
  // number.
  A2AEvent next = forward_one(sub_tool_call("R", {"web_search"}));
  EXPECT_EQ(next.metadata.at("step_id"), "web__call_001");
}

TEST_F(Forwarding, ToolCallsFollowTheDelegationStepAndResultsTheLatestCall) {
  _DELEGATION_PARENT_STEP_ID_CVAR.set(context, std::string("parent_step_4"));
  // A result that comes before any call has nothing to follow. It gets an empty list and does not
  // fall back to the delegation step.
  A2AEvent early_result = forward_one(sub_tool_result("R", "web_search", "r0"));
  EXPECT_EQ(early_result.metadata.at("previous_step_ids"), json::array{});

  A2AEvent first = forward_one(sub_tool_call("R", {"web_search"}, "call_a"));
  A2AEvent second = forward_one(sub_tool_call("R", {"calculator"}, "call_b"));
  EXPECT_EQ(first.metadata.at("previous_step_ids"), ids({"parent_step_4"}));
  // The second call also links to the delegation step and not to the first call, so calls of one
  // sub-agent stand side by side.
  EXPECT_EQ(second.metadata.at("previous_step_ids"), ids({"parent_step_4"}));

  A2AEvent result = forward_one(sub_tool_result("R", "web_search", "r1"));
  EXPECT_EQ(result.event_type, A2AStreamEventType::TOOL_RESULT);
  EXPECT_EQ(result.content, "Processing with tools: web_search");
  // The link goes to the agent's latest call, whatever the tool: this web_search result follows
  // call_b, the calculator call, and not call_a.
  EXPECT_EQ(result.metadata.at("previous_step_ids"), ids({"call_b"}));
  EXPECT_EQ(result.metadata.at("step_id"), "r1");  // never generated for a result
  // The latest call is kept per agent name, so S does not inherit R's.
  A2AEvent other = forward_one(sub_tool_result("S", "web_search", "r2"));
  EXPECT_EQ(other.metadata.at("previous_step_ids"), json::array{});
}

TEST_F(Forwarding, RecordsWithoutAgentNameAreMarkedAndNotLinked) {
  LogCapture log(FORWARDING_LOGGER);
  // A delegation step is set on purpose: the empty link below then shows that the missing name,
  // not a missing step, prevented the linking.
  _DELEGATION_PARENT_STEP_ID_CVAR.set(context, std::string("parent_step_4"));
  A2AEvent call = forward_one(sub_tool_call("", {"web_search"}));
  EXPECT_EQ(call.metadata, (json::object{{"step_id", "web__call_001"},
                                         {"previous_step_ids", json::array{}},
                                         {"agent_name_missing", true}}));
  // No latest call is stored for a nameless agent, so a later result cannot be linked to it by
  // mistake.
  EXPECT_EQ(_DELEGATION_SUB_START_STEP_CVAR.get(context), nullptr);
  // Numbered under "anon_agent".
  EXPECT_EQ(_DELEGATION_STEP_COUNTER_CVAR.get(context)->get("anon_agent"), 1);

  A2AStreamRecord bare_result = json::object{{"event_type", "tool_result"}};
  A2AEvent result = forward_one(bare_result);
  EXPECT_EQ(result.content, "Processing with tools: unknown_tool");
  // No step_id appears here: ids are generated for calls, not for results.
  EXPECT_EQ(result.metadata,
            (json::object{{"previous_step_ids", json::array{}}, {"agent_name_missing", true}}));
  // A record without metadata keeps none of the new one.
  EXPECT_FALSE(std::get<json::object>(bare_result).contains("metadata"));
  EXPECT_EQ(log.lines_from(logkit::WARNING),
            (std::vector<std::string>{"WARNING Delegation tool call missing 'agent_name'; skipping linkage",
                                      "WARNING Delegation tool result missing 'agent_name'; skipping linkage"}));
}

TEST_F(Forwarding, WithoutADelegationStepTheParentAgentIsAskedByTopLevelCallId) {
  // Plays the parent agent in this test. Its step book holds the link from a thread and call id to
  // a step, which forwarding looks up when the context has no delegation step.
  ScriptedSubAgent parent("parent", {});
  parent.step_book().link_tool_call("thread-1", "call-9", "parent_tool_step_2");
  auto with_parent = std::make_shared<DelegationToolManager>(parent.streaming_sub_agent());
  // The lookup needs the thread as well as the call id, and this must be the same thread the link
  // was stored under.
  THREAD_ID_CVAR.set(context, std::string("thread-1"));
  // Forwards through with_parent instead of the fixture's manager, which has no parent agent.
  // at(0) throws if nothing was written.
  auto linked = [&](json::object tool_info) {
    A2AStreamRecord chunk =
        json::object{{"event_type", "tool_call"}, {"metadata", {{"agent_name", "R"}}}, {"tool_info", tool_info}};
    std::vector<A2AEvent> written;
    with_parent->forwarding().forward(context, chunk, [&](std::any r) { written.push_back(std::any_cast<A2AEvent>(r)); });
    return written.at(0).metadata.at("previous_step_ids");
  };
  EXPECT_EQ(linked({{"id", "call-9"}, {"tool_calls", json::array{}}}), ids({"parent_tool_step_2"}));
  // Call ids inside "tool_calls" are not looked up.
  EXPECT_EQ(linked({{"tool_calls", {{{"id", "call-9"}, {"name", "x"}}}}}), json::array{});
  // Nor is anything without a parent agent.
  A2AStreamRecord chunk = json::object{
      {"event_type", "tool_call"}, {"metadata", {{"agent_name", "R"}}}, {"tool_info", {{"id", "call-9"}}}};
  EXPECT_EQ(forward_one(chunk).metadata.at("previous_step_ids"), json::array{});
}

TEST_F(Forwarding, MalformedRecordsRaise) {
  // Null tool information, calls given as text, a tool name that is a number, and metadata given
  // as text. Each has a type that would be forwarded, so the bad shape raises, whereas a record
  // with an unusable event_type is just dropped.
  std::vector<json::object> malformed{
      {{"event_type", "tool_call"}, {"tool_info", nullptr}},
      {{"event_type", "tool_call"}, {"tool_info", {{"tool_calls", "web_search"}}}},
      {{"event_type", "tool_call"}, {"tool_info", {{"tool_calls", {{{"name", 5}}}}}}},
      {{"event_type", "tool_result"}, {"metadata", "agent"}},
  };
  for (auto& record : malformed) {
    // Forwarding works on this copy, so the failure message can print the record as it was written
    // above.
    A2AStreamRecord chunk = record;
    EXPECT_THROW(forward(chunk), common::TypeError) << json::serialize(record);
  }
}

TEST_F(Forwarding, CountersAndStartStepsAreSharedOnlyWithContextsMadeAfterThem) {
  // Two tool calls running in children of one context: a map made in a
  // child is its own; a map made before the children is shared.
  aio::Context parent_context;
  // Both children are made while the parent context holds no counters, so each creates its own map
  // on its first call and both arrive at 001.
  aio::Context first(parent_context), second(parent_context);
  std::vector<A2AEvent> written;
  graph::StreamWriter writer = [&](std::any r) { written.push_back(std::any_cast<A2AEvent>(r)); };
  A2AStreamRecord a = sub_tool_call("R", {"web_search"});
  A2AStreamRecord b = sub_tool_call("R", {"web_search"});
  manager->forwarding().forward(first, a, writer);
  manager->forwarding().forward(second, b, writer);
  EXPECT_EQ(written[0].metadata.at("step_id"), "web__call_001");
  EXPECT_EQ(written[1].metadata.at("step_id"), "web__call_001");

  // Must come before the next two children are made. They copy the pointer, not the counters, and
  // so count in one shared map.
  _DELEGATION_STEP_COUNTER_CVAR.set(parent_context, std::make_shared<DelegationStepCounters>());
  aio::Context third(parent_context), fourth(parent_context);
  A2AStreamRecord c = sub_tool_call("R", {"web_search"});
  A2AStreamRecord d = sub_tool_call("R", {"web_search"});
  manager->forwarding().forward(third, c, writer);
  manager->forwarding().forward(fourth, d, writer);
  // Starts at 001 again: the calls counted in the first two children never reached the parent
  // context. The fourth child then continues the shared count with 002.
  EXPECT_EQ(written[2].metadata.at("step_id"), "web__call_001");
  EXPECT_EQ(written[3].metadata.at("step_id"), "web__call_002");
}

}  // namespace
}  // namespace tarn_agents::testing
