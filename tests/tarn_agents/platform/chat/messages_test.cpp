/*
 * Checks how chat messages survive the trip to their JSON dictionary form and back, how streamed
 * chunks add up, how malformed records are refused and how plain text is drawn from content.
 * Messages built by the make functions go through to_json and message_from_json, and the results
 * are compared both as JSON and field by field. Refusals are told apart by exception type and, for
 * whole messages, by the field named.
 */
#include "tarn_agents/platform/chat/messages.hpp"

#include "tarn_agents/platform/chat/detail/message_chunks.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace common = tarn_agents::common;

namespace tarn_agents::chat {
namespace {

namespace json = boost::json;

TEST(Messages, DictionaryFormRoundTripsEveryKind) {
  // The checks after the loop pick messages by position (0, 2 and 4), so a new kind belongs at the
  // end.
  Messages messages{
      make_system_message("Be brief.", std::string("s1")),
      make_human_message(json::array{json::object{{"type", "text"}, {"text", "hi"}}}),
      make_ai_message({.content = "",
                       .tool_calls = {{std::string("call_1"), "lookup", json::object{{"q", "x"}}}},
                       .usage_metadata = json::object{{"input_tokens", 3}, {"output_tokens", 2}, {"total_tokens", 5}},
                       .response_metadata = json::object{{"finish_reason", "tool_calls"}}}),
      make_tool_message({.content = "found",
                         .tool_call_id = "call_1",
                         .tool_calls_record = json::object{{"name", "lookup"}, {"output", "found"}, {"time", 0.5}}}),
      make_ai_chunk({.content = "partial"}),
  };
  for (const auto& m : messages) {
    auto form = to_json(*m);
    auto back = message_from_json(form);
    // Comparing two serialised forms cannot reveal a field that to_json itself leaves out, so type
    // and chunk are also compared with the original message.
    EXPECT_EQ(to_json(*back), form);
    EXPECT_EQ(back->type, m->type);
    EXPECT_EQ(back->chunk, m->chunk);
  }
  // Equality covers the whole object, so this also shows that a call without provider data writes
  // no key for it.
  EXPECT_EQ(to_json(*messages[2]).at("tool_calls"),
            json::parse(R"([{"name": "lookup", "args": {"q": "x"}, "id": "call_1"}])"));
  EXPECT_EQ(to_json(*messages[4]).at("type"), "AIMessageChunk");
  EXPECT_FALSE(to_json(*messages[0]).contains("tool_calls"));
}

TEST(Messages, WhatTheProviderWantsBackIsKeptInTheDictionaryFormAndInChunks) {
  const json::object signature{{"google", {{"thoughtSignature", "sig-1"}}}};
  const json::object thinking{{"anthropic", {{"type", "thinking"}, {"thinking", "Hm."}, {"signature", "sig-2"}}}};
  auto message = make_ai_message(
      {.content = "", .tool_calls = {{std::string("call_1"), "lookup", json::object{}, signature}}, .reasoning = {thinking}});
  auto form = to_json(*message);
  EXPECT_EQ(form.at("tool_calls").at(0).at("provider_data"), signature);
  EXPECT_EQ(form.at("reasoning"), (json::array{thinking}));
  auto back = message_from_json(form);
  EXPECT_EQ(back->tool_calls, message->tool_calls);
  EXPECT_EQ(back->reasoning, message->reasoning);
  // Without any, the form is as it always was.
  EXPECT_FALSE(to_json(*make_ai_message("plain")).contains("reasoning"));
  // The sum starts with only its type set. The second chunk carries no reasoning and must not
  // clear what the first one added.
  Message sum;
  sum.type = MessageType::ai;
  add_chunk(sum, *make_ai_chunk({.content = "", .reasoning = {thinking}}));
  add_chunk(sum, *make_ai_chunk({.content = "", .tool_calls = message->tool_calls}));
  EXPECT_EQ(sum.reasoning, message->reasoning);
  EXPECT_EQ(sum.tool_calls, message->tool_calls);
}

TEST(Messages, BadDictionaryFormNamesTheField) {
  // The field is a dotted path: a call lacking its name is reported by its position, tool_calls.0,
  // not by the missing key.
  struct Case {
    const char* record;
    const char* field;
  } cases[] = {
      {R"({"content": "x"})", "type"},
      {R"({"type": "robot", "content": "x"})", "type"},
      {R"({"type": "human", "content": 5})", "content"},
      {R"({"type": "tool", "content": "x"})", "tool_call_id"},
      {R"({"type": "ai", "content": "", "tool_calls": [{"args": {}}]})", "tool_calls.0"},
      {R"({"type": "ai", "content": "", "usage_metadata": 3})", "usage_metadata"},
  };
  for (const auto& c : cases) {
    try {
      message_from_json(json::parse(c.record).as_object());
      // Reached only if nothing was thrown; without it an accepted bad record would pass
      // unnoticed.
      ADD_FAILURE() << c.record;
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field) << c.record;
    }
  }
}

TEST(Messages, ToolCallRecordAcceptsArgumentsAsJsonText) {
  auto call = ToolCall::from_json(json::parse(R"({"name": "f", "args": "{\"a\": 1}", "id": null})").as_object());
  EXPECT_EQ(call.args, json::parse(R"({"a": 1})"));
  EXPECT_FALSE(call.id.has_value());
  // A missing name or args is a KeyError, while text that parses to something other than an
  // object, here an array, is a TypeError.
  EXPECT_THROW(ToolCall::from_json(json::parse(R"({"args": {}})").as_object()), common::KeyError);
  EXPECT_THROW(ToolCall::from_json(json::parse(R"({"name": "f"})").as_object()), common::KeyError);
  EXPECT_THROW(ToolCall::from_json(json::parse(R"({"name": "f", "args": "[1]"})").as_object()), common::TypeError);
}

TEST(Messages, TextOfContent) {
  EXPECT_EQ(text_of("plain"), "plain");
  // Bare strings and text blocks are joined with no separator, and the image block adds nothing.
  EXPECT_EQ(text_of(json::parse(R"(["a", {"type": "text", "text": "b"}, {"type": "image_url", "image_url": {}}])")),
            "ab");
  EXPECT_EQ(text_of(nullptr), "");
}

}  // namespace
}  // namespace tarn_agents::chat
