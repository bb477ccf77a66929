#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/types/types.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace tarn_core = tarn_agents::tarn_core;

namespace {

using namespace tarn_agents;
using T = A2AStreamEventType;

TEST(A2AStreamEventType, MembersTextsAndLookup) {
  struct Case {
    T member;
    const char* value;
    const char* name;
  };
  const Case cases[] = {{T::STATUS_UPDATE, "status_update", "STATUS_UPDATE"},
                        {T::CONTENT_CHUNK, "content_chunk", "CONTENT_CHUNK"},
                        {T::FINAL_RESPONSE, "final_response", "FINAL_RESPONSE"},
                        {T::TOOL_CALL, "tool_call", "TOOL_CALL"},
                        {T::TOOL_RESULT, "tool_result", "TOOL_RESULT"},
                        {T::ERROR, "error", "ERROR"}};
  ASSERT_EQ(A2A_STREAM_EVENT_TYPES.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(A2A_STREAM_EVENT_TYPES[i], c.member);  // declaration order
    EXPECT_EQ(value_of(c.member), c.value);
    EXPECT_EQ(name_of(c.member), c.name);
    EXPECT_EQ(a2a_stream_event_type_from_value(c.value), c.member);
    try {
      a2a_stream_event_type_from_value(c.name);  // the member name is no value
      ADD_FAILURE() << c.name;
    } catch (const common::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + c.name + "' is not a valid A2AStreamEventType");
    }
  }
  for (auto bad : {"", "Tool_Call", "tool_call ", "unknown"}) {
    EXPECT_THROW(a2a_stream_event_type_from_value(bad), common::ValueError) << bad;
  }
}

TEST(EventTypeField, ATextIsNotTheMemberUntilConverted) {
  EventTypeField member = T::TOOL_CALL;
  auto text = EventTypeField::text("tool_call");
  EventTypeField none;
  EXPECT_TRUE(member == T::TOOL_CALL);
  EXPECT_FALSE(text == T::TOOL_CALL);
  EXPECT_FALSE(none == T::TOOL_CALL);
  EXPECT_NE(member, text);
  EXPECT_EQ(text.resolve(), T::TOOL_CALL);
  EXPECT_EQ(none.resolve(), std::nullopt);
  EXPECT_THROW(EventTypeField::text("TOOL_CALL").resolve(), common::ValueError);
  EXPECT_EQ(member.to_json(), text.to_json());
}

TEST(A2AEvent, MapFormsOfEachEventType) {
  struct Case {
    A2AEvent event;
    const char* json;
  };
  ToolCallInfo call{boost::json::parse(R"([{"id":"c1","name":"search","args":{"q":"x"}}])").as_array()};
  ToolResultInfo result{"c1", "search", {{"q", "x"}}, "found", 0.5};
  std::vector<Case> cases;
  cases.push_back({{T::STATUS_UPDATE, "Performing agent tasks", {{"agent_name", "a"}}},
                   R"({"event_type":"status_update","content":"Performing agent tasks","metadata":{"agent_name":"a"},"is_final":false})"});
  cases.push_back({{T::CONTENT_CHUNK, "par", {}}, R"({"event_type":"content_chunk","content":"par","metadata":{},"is_final":false})"});
  cases.push_back({{T::TOOL_CALL, "", {{"status", "running"}}, call.to_json()},
                   R"({"event_type":"tool_call","content":"","metadata":{"status":"running"},)"
                   R"("tool_info":{"tool_calls":[{"id":"c1","name":"search","args":{"q":"x"}}],"status":"running"},"is_final":false})"});
  cases.push_back({{T::TOOL_RESULT, "found", {}, result.to_json()},
                   R"({"event_type":"tool_result","content":"found","metadata":{},)"
                   R"("tool_info":{"id":"c1","name":"search","args":{"q":"x"},"output":"found","execution_time":0.5},"is_final":false})"});
  A2AEvent final_event{T::FINAL_RESPONSE, "done", {}, std::nullopt, true};
  final_event.references = References{tarn_core::make_chunk(std::string("src"), {{"tool_name", "search"}})};
  final_event.total_usage = boost::json::object{{"input_tokens", 1}, {"output_tokens", 2}, {"total_tokens", 3}};
  cases.push_back({final_event,
                   R"({"event_type":"final_response","content":"done","metadata":{},"is_final":true,)"
                   R"("references":[{"content":"src","metadata":{"tool_name":"search"}}],)"
                   R"("total_usage":{"input_tokens":1,"output_tokens":2,"total_tokens":3}})"});
  cases.push_back({{T::ERROR, "Error: boom", {}, boost::json::object{{"name", "t"}, {"error", "boom"}}},
                   R"({"event_type":"error","content":"Error: boom","metadata":{},"tool_info":{"name":"t","error":"boom"},"is_final":false})"});
  for (const auto& c : cases) {
    auto expected = boost::json::parse(c.json).as_object();
    auto actual = c.event.to_json();
    EXPECT_EQ(actual, expected) << c.json;
    std::vector<std::string> actual_keys, expected_keys;
    for (auto& kv : actual) actual_keys.emplace_back(kv.key());
    for (auto& kv : expected) expected_keys.emplace_back(kv.key());
    EXPECT_EQ(actual_keys, expected_keys);
    // Read back, the type is a text that converts to the same member.
    auto back = A2AEvent::from_json(actual);
    EXPECT_TRUE(back.event_type.is_text());
    EXPECT_EQ(back.event_type.resolve(), c.event.event_type.member());
    EXPECT_EQ(back.to_json(), actual);
  }
}

TEST(A2AEvent, MissingAndNoneOptionalKeysReadAlike) {
  auto four = A2AEvent::from_json(boost::json::parse(
      R"({"event_type":"status_update","content":"c","metadata":{},"is_final":false})").as_object());
  auto nulls = A2AEvent::from_json(boost::json::parse(
      R"({"event_type":"status_update","content":"c","metadata":{},"is_final":false,"tool_info":null,
          "artifacts":null,"references":null,"step_usage":null,"total_usage":null,"thinking_and_activity_info":null})")
                                       .as_object());
  for (const auto* e : {&four, &nulls}) {
    EXPECT_FALSE(e->tool_info);
    EXPECT_FALSE(e->artifacts);
    EXPECT_FALSE(e->references);
    EXPECT_FALSE(e->step_usage);
    EXPECT_FALSE(e->total_usage);
    EXPECT_FALSE(e->thinking_and_activity_info);
  }
  EXPECT_EQ(four.to_json(), nulls.to_json());
}

// Building a record never fails: a value of a kind its key does not declare
// reads as missing (the event type is kept as text).
TEST(A2AEvent, ValuesOfAnotherKindReadAsMissing) {
  auto event = A2AEvent::from_json(boost::json::parse(
      R"({"event_type":7,"content":1,"metadata":"m","tool_info":[1],"is_final":"yes","artifacts":{},
          "references":"r","step_usage":2,"total_usage":true,"thinking_and_activity_info":"t"})").as_object());
  EXPECT_EQ(event.event_type.to_json(), "7");
  EXPECT_EQ(event.content, "");
  EXPECT_TRUE(event.metadata.empty());
  EXPECT_FALSE(event.is_final);
  EXPECT_FALSE(event.tool_info);
  EXPECT_FALSE(event.artifacts);
  EXPECT_FALSE(event.references);
  EXPECT_FALSE(event.step_usage);
  EXPECT_FALSE(event.total_usage);
  EXPECT_FALSE(event.thinking_and_activity_info);

  auto call = ToolCallInfo::from_json(boost::json::parse(R"({"tool_calls":"x","status":3})").as_object());
  EXPECT_TRUE(call.tool_calls.empty());
  EXPECT_EQ(call.status, "");

  auto result = ToolResultInfo::from_json(
      boost::json::parse(R"({"id":5,"name":[],"args":"a","output":{},"execution_time":"1.5"})").as_object());
  EXPECT_FALSE(result.id);
  EXPECT_EQ(result.name, "");
  EXPECT_TRUE(result.args.empty());
  EXPECT_EQ(result.output, "");
  EXPECT_FALSE(result.execution_time);
}

TEST(ToolResultInfo, TheCallIdIsOptional) {
  auto with_id = ToolResultInfo::from_json(
      boost::json::parse(R"({"id":"c9","name":"t","args":{},"output":"o","execution_time":null})").as_object());
  EXPECT_EQ(with_id.id, "c9");
  EXPECT_FALSE(with_id.execution_time);
  auto without = ToolResultInfo::from_json(boost::json::parse(R"({"name":"t","output":"o"})").as_object());
  EXPECT_FALSE(without.id);
  EXPECT_FALSE(without.to_json().contains("id"));
}

TEST(ChatMessage, KeepsRoleAndContentAndNamesAMissingField) {
  auto m = ChatMessage::from_json(boost::json::parse(R"({"role":"user","content":"hi","extra":1})").as_object());
  EXPECT_EQ(m, (ChatMessage{"user", "hi"}));
  EXPECT_EQ(m.to_json(), boost::json::parse(R"({"role":"user","content":"hi"})"));
  struct Case {
    const char* json;
    const char* field;
  };
  for (auto c : {Case{R"({"role":"user"})", "content"}, Case{R"({"content":"x"})", "role"},
                 Case{R"({"role":1,"content":"x"})", "role"}, Case{R"({"role":"u","content":null})", "content"}}) {
    try {
      ChatMessage::from_json(boost::json::parse(c.json).as_object());
      ADD_FAILURE() << c.json;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.json;
    }
  }
}

struct ShapedAgent {
  std::string id = "1", name = "n", description = "d";
  boost::json::object run(const std::string&, const boost::json::object&) { return {}; }
  aio::awaitable<boost::json::object> arun(const std::string&, const boost::json::object&) { co_return boost::json::object{}; }
};
struct NoId {
  std::string name, description;
  boost::json::object run(const std::string&, const boost::json::object&) { return {}; }
  aio::awaitable<boost::json::object> arun(const std::string&, const boost::json::object&) { co_return boost::json::object{}; }
};
static_assert(AgentProtocol<ShapedAgent>);
static_assert(!AgentProtocol<NoId>);

}  // namespace
