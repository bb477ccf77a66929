#pragma once
// The script of the fake Chat Completions endpoint.
//
// A script file holds either a list of steps or
//   {"responses": [steps...], "loop": false, "api_key": "sk-..."}
// Each request takes the first unused step whose "when" matches (a step
// without "when" always matches); with "loop" the steps are reused once all
// are used. With "api_key", requests without "Authorization: Bearer <key>"
// are refused with 401 and the provider's message, using no step.
//
// A step is one of:
//   {"reply": "text"}                                  a text answer
//   {"tool_calls": [{"name": "f", "arguments": {..}, "id": "call_1",
//                    "thought_signature": "sig"}],
//    "content": "optional text"}                       tool calls (ids made up when absent,
//                                                     except by the Gemini fake, which
//                                                     sends none then; the signature
//                                                     goes beside a Gemini call);
//                                                     "arguments" given as a text is
//                                                     the arguments' text exactly, as
//                                                     a model may break it (Chat
//                                                     Completions only)
//   {"error": {"status": 429, "message": "...", "type": "...", "code": "...",
//              "details": [...]},                     (Gemini: the error's "details")
//    "headers": {"retry-after-ms": "10"}}              a refusal
//   {"events": [{"choices": [...]}, "[DONE]"]}        a stream of exactly these
//                                                     event data (strings as they
//                                                     are, other values as JSON);
//                                                     [] closes the stream at once
//   {"body": {...} | "text", "content_type": "...",   an answer with exactly this
//    "status": 401}                                   body, streamed request or not
//                                                     (default type application/json,
//                                                     default status 200)
// and may carry:
//   "usage": {"prompt_tokens": 10, "completion_tokens": 5}  (default; null for none)
//   "chunks": ["Hel", "lo"]     how a streamed text is cut (default: by words)
//   "delay_ms": 500             wait before answering
//   "thinking": [{"thinking": "text", "signature": "sig"}, {"redacted": "data"}]
//                               the model's reasoning before its answer, as the
//                               provider writes it (thinking blocks, thought
//                               parts, reasoningContent); the fakes then require
//                               it back with the calls it came with
//   "when": {"last_role": "user" | "tool" | "assistant" | "system",
//            "contains": "text in the last message"}

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fake_openai {

struct ScriptedToolCall {
  std::string id;  // empty: made up when answering
  std::string name;
  boost::json::object arguments;
  std::optional<std::string> arguments_text;  // sent instead of `arguments`
  std::string thought_signature;  // empty: none
};

// A block of the model's reasoning: a text with its signature, or data the
// provider keeps hidden.
struct ScriptedThinking {
  std::string thinking;
  std::string signature;
  std::string redacted;  // not empty: a redacted block
};

struct ScriptedError {
  int status = 500;
  std::string message;
  std::string type;
  std::string code;
  std::optional<boost::json::value> details;
};

struct Step {
  std::optional<std::string> reply;
  std::vector<ScriptedToolCall> tool_calls;
  std::optional<std::string> content;  // text beside tool calls
  std::vector<ScriptedThinking> thinking;
  std::optional<ScriptedError> error;
  std::optional<std::vector<std::string>> events;  // data of each event
  std::optional<std::string> body;
  std::string content_type = "application/json";
  int body_status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<boost::json::object> usage;
  std::optional<std::vector<std::string>> chunks;
  int delay_ms = 0;
  std::optional<std::string> when_last_role;
  std::optional<std::string> when_contains;
};

struct Script {
  std::vector<Step> steps;
  bool loop = false;
  std::optional<std::string> api_key;
};

// Reads a script; common::ValidationError naming the bad field.
Script parse_script(const boost::json::value& value);
Script load_script(const std::filesystem::path& path);

// How a streamed text is cut: the step's chunks, else the words of the text,
// each with its trailing blank.
std::vector<std::string> split_text(const Step& step, const std::string& text);

}  // namespace fake_openai
