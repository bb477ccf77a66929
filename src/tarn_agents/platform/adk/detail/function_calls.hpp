#pragma once
// Runs the function calls of one model event, all at once, and gathers what
// they answer and ask for.

#include "tarn_agents/platform/adk/event.hpp"
#include "tarn_agents/platform/adk/tool.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarn_agents::adk {

struct FunctionCallsOutcome {
  // The responses in call order (none for a long-running tool that answered
  // null).
  std::vector<FunctionResponse> responses;
  std::optional<std::string> transfer_to_agent;
  // (id of the call, auth_config) of each call that asked for credentials.
  std::vector<std::pair<std::string, boost::json::object>> credential_requests;
};

// ValueError naming the function and the agent when a call names no tool of
// `tools`; a tool's failure reaches the caller once every call has ended.
aio::awaitable<FunctionCallsOutcome> run_function_calls(std::vector<FunctionCall> calls, Tools tools,
                                                        std::string agent_name);

}  // namespace tarn_agents::adk
