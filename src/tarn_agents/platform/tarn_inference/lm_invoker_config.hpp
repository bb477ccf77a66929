#pragma once
// The inputs of `build_lm_invoker`: the model identifier, the credentials and
// the invoker configuration.

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/tarn_core/retry_config.hpp"
#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <variant>

namespace tarn_agents::tarn_inference {

// A text identifier ("openai/gpt-4o-mini") or a parsed one.
using ModelIdInput = std::variant<std::string, ModelId>;

// None, a text (an API key, or the path of a credentials file), or a map of
// structured credentials ({"api_key": ..., "api_version": ...}).
using Credentials = std::variant<std::monostate, std::string, boost::json::object>;

struct LMInvokerConfig {
  // JSON entries: "default_hyperparameters" (a map sent with every request:
  // temperature, max_tokens, ...), "output_analytics" (answers always as
  // LMOutput with token usage when true), tool definitions under "tools"
  // ({"name", "description", "parameters"} maps) when no tool objects are
  // given, and any further fields, which the invoker ignores unless it knows
  // them ("api_version" for Azure OpenAI).
  boost::json::object values;
  // Tool objects offered to the model; they take the place of
  // values["tools"].
  chat::Tools tools;
  // Retries and time-out of each call; the library default when absent.
  std::optional<tarn_core::RetryConfig> retry_config;
};

}  // namespace tarn_agents::tarn_inference
