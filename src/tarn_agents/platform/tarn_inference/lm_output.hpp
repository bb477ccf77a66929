#pragma once
// What an invoker answers: the model's text, the tool calls it asked for,
// and the token usage of the call.

#include "tarn_agents/platform/tarn_inference/message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn_agents::tarn_inference {

struct TokenUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;

  bool operator==(const TokenUsage&) const = default;
};

struct LMOutput {
  std::string response;
  std::vector<ToolCall> tool_calls;
  // The model's reasoning blocks to send back with this answer (see
  // ProviderData); empty for most answers.
  std::vector<ProviderData> reasoning;
  std::optional<TokenUsage> token_usage;
  // Why the model stopped ("stop", "tool_calls", "length", ...), as reported.
  std::string finish_reason;
  // Seconds the call took, with output analytics on.
  std::optional<double> duration;
};

// An invoker answers with an LMOutput, or with the bare text when output
// analytics are off and the model called no tool.
using LMInvokeResult = std::variant<std::string, LMOutput>;

}  // namespace tarn_agents::tarn_inference
