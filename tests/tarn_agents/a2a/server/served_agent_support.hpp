#pragma once
// What the tests of a ReAct agent served with to_a2a share: the script of
// the local Chat Completions endpoint, the weather tool that narrates its
// work, the card and the message parameters.

#include "tarn_agents/types/a2a_event.hpp"

#include "tarn_agents/platform/a2a/agent_card.hpp"
#include "tarn_agents/platform/a2a/params.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/graph/stream.hpp"

#include <boost/json.hpp>

#include <any>
#include <string>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;

namespace tarn_agents::testing {

namespace json = boost::json;

// "weather" asks for the tool, then answers; "Say hello" is answered at once
// without a tool; "hang" is answered only after 30 s; "fail" is refused.
inline constexpr const char* WEATHER_SCRIPT = R"({"loop": true, "responses": [
  {"when": {"last_role": "user", "contains": "weather"},
   "tool_calls": [{"name": "get_weather", "arguments": {"city": "Paris"}}],
   "usage": {"prompt_tokens": 12, "completion_tokens": 4}},
  {"when": {"last_role": "tool"}, "reply": "It is sunny in Paris.",
   "usage": {"prompt_tokens": 20, "completion_tokens": 6}},
  {"when": {"last_role": "user", "contains": "Say hello"}, "reply": "Hello from the weather agent.",
   "usage": {"prompt_tokens": 8, "completion_tokens": 5}},
  {"when": {"contains": "hang"}, "reply": "Too late.", "delay_ms": 30000},
  {"when": {"contains": "fail"}, "error": {"status": 400, "message": "the model refused", "type": "invalid_request_error"}}
]})";
inline const std::string ANSWER = "It is sunny in Paris.";
// The streamed answer text: the tool's narration, then the final answer appended.
inline const std::string STREAMED_TEXT = "Looking up the sky." + ANSWER;
inline const std::string QUESTION = "What is the weather in Paris?";
// A question the model answers without a tool, so no text is streamed first.
inline const std::string DIRECT_QUESTION = "Say hello, please.";
inline const std::string DIRECT_ANSWER = "Hello from the weather agent.";
inline const std::string HANG_QUESTION = "Please hang on.";
inline const std::string MODEL = "openai/gpt-4o-mini";

// Narrates its work on the run's custom stream as two content chunks, then
// answers.
inline chat::ToolPtr weather_tool() {
  json::object schema{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}, {"required", {"city"}}};
  return chat::StructuredTool::from_function(
      "get_weather", "Current weather of a city", schema,
      [](json::object args, const chat::RunConfig& config) -> aio::awaitable<chat::ToolOutput> {
        auto writer = graph::get_stream_writer(config);
        for (std::string piece : {"Looking ", "up the sky."}) {
          A2AEvent chunk;
          chunk.event_type = A2AStreamEventType::CONTENT_CHUNK;
          chunk.content = piece;
          writer(std::any(chunk));
        }
        co_return "Sunny in " + std::string(args.at("city").as_string());
      });
}

inline a2a::AgentCard weather_card() {
  a2a::AgentCard card;
  card.name = "Weather Agent";
  card.description = "Answers weather questions.";
  card.url = "/";
  card.version = "1.0.0";
  card.protocol_version = "0.3.0";
  card.preferred_transport = "JSONRPC";
  card.capabilities.streaming = true;
  card.default_input_modes = {"text"};
  card.default_output_modes = {"text"};
  a2a::AgentSkill skill;
  skill.id = "weather";
  skill.name = "Weather";
  skill.description = "Weather of a city.";
  skill.tags = {"weather"};
  card.skills.push_back(skill);
  return card;
}

inline a2a::MessageSendParams message_params(std::string text) {
  a2a::MessageSendParams p;
  p.message.role = a2a::Role::user;
  p.message.message_id = common::uuid4();
  p.message.parts.push_back(a2a::TextPart{std::move(text), std::nullopt});
  return p;
}

}  // namespace tarn_agents::testing
