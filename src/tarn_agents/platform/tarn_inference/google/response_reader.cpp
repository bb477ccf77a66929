#include "tarn_agents/platform/tarn_inference/google/response_reader.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/tarn_inference/transport/api_error.hpp"
#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>
#include <cctype>

namespace tarn_agents::tarn_inference::google {

namespace json = boost::json;
using transport::count_at;
using transport::object_at;
using transport::text_at;

namespace {

// A response may not carry more calls or reasoning parts than this: a
// hostile stream must not make us keep unbounded state.
constexpr std::size_t MAX_CALLS = 1024;
constexpr std::size_t MAX_REASONING_PARTS = 4096;

bool is_thought(const json::object& part) {
  const auto* thought = part.if_contains("thought");
  return thought && thought->is_bool() && thought->as_bool();
}

// Answers often give calls no id; results are matched to calls by id, so a
// made-up one must not repeat within the conversation (numbering per answer
// would give the calls of every turn the same ids).
std::string made_up_call_id() {
  auto uuid = common::uuid4();
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return "call_" + uuid.substr(0, 24);
}

// The call's id as the model gave it and the part's signature, which go
// back with the call; nothing when the part has neither.
json::object call_provider_data(const json::object& part, const json::object& call) {
  json::object kept;
  if (auto id = text_at(call, "id"); !id.empty()) kept["id"] = id;
  if (auto signature = text_at(part, "thoughtSignature"); !signature.empty()) kept["thoughtSignature"] = signature;
  if (kept.empty()) return kept;
  return json::object{{PROVIDER_DATA_KEY, std::move(kept)}};
}

void keep_reasoning(const json::object& part, transport::Answer& answer) {
  if (answer.reasoning.size() >= MAX_REASONING_PARTS) throw common::ValueError("Too many thought parts in the answer");
  answer.reasoning.push_back(json::object{{PROVIDER_DATA_KEY, part}});
}

[[noreturn]] void raise_error_record(const json::object& error) {
  auto message = text_at(error, "message");
  throw transport::ApiError(0, message.empty() ? common::json_text(error) : message, text_at(error, "status"));
}

const json::object* first_candidate(const json::object& response) {
  const auto* candidates = response.if_contains("candidates");
  if (!candidates || !candidates->is_array() || candidates->as_array().empty()) return nullptr;
  const auto& first = candidates->as_array().front();
  return first.is_object() ? &first.as_object() : nullptr;
}

// Adds the parts of the response's first candidate to `answer`; returns the
// text they add. Thought parts are the model's reasoning, not its answer:
// they are kept (with their signatures) to go back with the answer, as is a
// signature that comes in a part of its own.
std::string add_parts(const json::object& response, transport::Answer& answer) {
  std::string added;
  const auto* candidate = first_candidate(response);
  const auto* content = candidate ? object_at(*candidate, "content") : nullptr;
  const auto* parts = content ? content->if_contains("parts") : nullptr;
  if (!parts || !parts->is_array()) return added;
  for (const auto& item : parts->as_array()) {
    if (!item.is_object()) continue;
    const auto& part = item.as_object();
    if (is_thought(part)) {
      keep_reasoning(part, answer);
    } else if (const auto* call = object_at(part, "functionCall")) {
      if (answer.tool_calls.size() >= MAX_CALLS) throw common::ValueError("Too many function calls in the answer");
      transport::AnswerToolCall wire{text_at(*call, "id"), text_at(*call, "name"), {}, call_provider_data(part, *call)};
      if (wire.id.empty()) wire.id = made_up_call_id();
      if (const auto* args = object_at(*call, "args")) wire.args = *args;
      answer.tool_calls.push_back(std::move(wire));
    } else if (const auto* text = part.if_contains("text"); text && text->is_string()) {
      added += text->as_string();
      if (text->as_string().empty() && part.contains("thoughtSignature")) keep_reasoning(part, answer);
    } else if (!part.contains("text") && part.contains("thoughtSignature")) {
      keep_reasoning(part, answer);
    }
  }
  answer.text += added;
  return added;
}

void read_usage(const json::object& response, transport::Answer& answer) {
  const auto* usage = object_at(response, "usageMetadata");
  if (!usage) return;
  // Thinking is billed as output.
  answer.usage = transport::AnswerUsage{count_at(*usage, "promptTokenCount"),
                                        count_at(*usage, "candidatesTokenCount") + count_at(*usage, "thoughtsTokenCount")};
}

std::string blocked_reason(const json::object& response) {
  const auto* feedback = object_at(response, "promptFeedback");
  return feedback ? text_at(*feedback, "blockReason") : std::string();
}

std::string candidate_finish(const json::object& response) {
  const auto* candidate = first_candidate(response);
  return candidate ? text_at(*candidate, "finishReason") : std::string();
}

}  // namespace

std::string finish_reason_of(const std::string& finish_reason, bool calls_functions) {
  if (finish_reason == "STOP" || finish_reason.empty()) return calls_functions ? "tool_calls" : "stop";
  if (finish_reason == "MAX_TOKENS") return "length";
  for (const char* filtered : {"SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII",
                               "IMAGE_SAFETY"}) {
    if (finish_reason == filtered) return "content_filter";
  }
  std::string lower;
  for (char c : finish_reason) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

transport::Answer answer_from_response(const json::object& response) {
  if (const auto* error = object_at(response, "error")) raise_error_record(*error);
  transport::Answer answer;
  auto blocked = blocked_reason(response);
  if (!first_candidate(response) && blocked.empty()) {
    throw common::ValueError("The generateContent answer has no candidates");
  }
  add_parts(response, answer);
  read_usage(response, answer);
  answer.finish_reason =
      blocked.empty() ? finish_reason_of(candidate_finish(response), !answer.tool_calls.empty()) : "content_filter";
  return answer;
}

std::string StreamAssembler::add(const json::object& chunk) {
  if (const auto* error = object_at(chunk, "error")) raise_error_record(*error);
  auto added = add_parts(chunk, answer_);
  read_usage(chunk, answer_);
  if (auto reason = candidate_finish(chunk); !reason.empty()) {
    finish_reason_ = reason;
    finished_ = true;
  }
  if (!blocked_reason(chunk).empty()) {
    finish_reason_ = "SAFETY";
    finished_ = true;
  }
  return added;
}

transport::Answer StreamAssembler::result() const {
  auto answer = answer_;
  answer.finish_reason = finish_reason_of(finish_reason_, !answer.tool_calls.empty());
  return answer;
}

}  // namespace tarn_agents::tarn_inference::google
