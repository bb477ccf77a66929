#pragma once
// A model's answer as every provider client reports it, whatever the wire:
// text, tool calls with their arguments, the reason it stopped and the token
// usage. The invoker turns it into its own output record.

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::tarn_inference::transport {

struct AnswerToolCall {
  std::string id;
  std::string name;
  boost::json::object args;
  // What the provider wants back with the call ({"<wire>": {...}}), or empty.
  boost::json::object provider_data;
  // Why the model's arguments could not be read (`args` is then empty); see
  // tool_arguments in wire_json.hpp.
  std::optional<std::string> arguments_error;
};

struct AnswerUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct Answer {
  std::string text;
  std::vector<AnswerToolCall> tool_calls;
  // Reasoning blocks to send back as they came ({"<wire>": block} each).
  std::vector<boost::json::object> reasoning;
  // In the invoker's vocabulary: "stop", "tool_calls", "length",
  // "content_filter", or the provider's own word when it has no equivalent.
  std::string finish_reason;
  std::optional<AnswerUsage> usage;
};

// One piece of a streamed answer: a text delta, or (last) the whole answer.
// Not an aggregate: g++ 12 mishandles aggregate temporaries with string
// members inside a co_await expression.
struct AnswerPiece {
  AnswerPiece() = default;
  AnswerPiece(std::string delta_, std::optional<Answer> answer_)
      : delta(std::move(delta_)), answer(std::move(answer_)) {}

  std::string delta;
  std::optional<Answer> answer;
};

}  // namespace tarn_agents::tarn_inference::transport
