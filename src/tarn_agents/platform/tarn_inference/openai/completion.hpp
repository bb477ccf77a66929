#pragma once
// The answer of a Chat Completions call, whole or assembled from a stream.

#include "tarn_agents/platform/tarn_inference/transport/wire_json.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::tarn_inference::openai {

struct WireToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, as the model wrote it
};

struct ChatCompletion {
  std::string id;
  std::string model;
  std::optional<std::string> content;  // nothing when the model only called tools
  std::optional<std::string> refusal;
  std::vector<WireToolCall> tool_calls;
  std::string finish_reason;
  // The provider's usage record ("prompt_tokens", "completion_tokens",
  // "total_tokens", detail maps); nothing when not reported.
  std::optional<boost::json::object> usage;
  std::string system_fingerprint;
};

// Reads a non-streamed response body (the answer keeps nothing of its
// nodes, so they may come from a short-lived resource). common::ValueError
// when the body is not a completion (no "choices").
ChatCompletion parse_completion(const boost::json::value& body);

// The text one chunk adds to the answer: its content, or its refusal text
// when it has no content.
struct StreamDelta {
  std::string text;
  bool refusal = false;
};

// The arguments of a tool call ({} when the model sent none), or why they
// are not a JSON object (transport::tool_arguments), which also says when the
// answer was cut at the token limit (the usual cause).
transport::ToolArguments tool_call_arguments(const WireToolCall& call, const std::string& finish_reason);

// Assembles the chunks of a streamed answer ("chat.completion.chunk").
class StreamAccumulator {
 public:
  // Takes one chunk; returns the text it adds to the answer (may be empty).
  // An error record in the stream ({"error": ...}) raises ApiError.
  StreamDelta add(const boost::json::value& chunk);
  // The answer so far.
  ChatCompletion result() const;
  // Whether any chunk carried a choice or usage.
  bool received_anything() const noexcept { return received_; }
  // Whether a chunk gave the reason the answer ended.
  bool finished() const noexcept { return !completion_.finish_reason.empty(); }

 private:
  void add_tool_calls(const boost::json::array& calls);
  std::size_t call_slot(const boost::json::object& piece);

  ChatCompletion completion_;
  std::vector<WireToolCall> calls_;  // by the chunk's "index"
  std::string content_;
  bool has_content_ = false;
  bool received_ = false;
};

}  // namespace tarn_agents::tarn_inference::openai
