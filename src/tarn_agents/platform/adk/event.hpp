#pragma once
// One event of a run: who wrote it (the user or an agent), its content, and
// what it asks of the runner (a transfer to another agent).

#include "tarn_agents/platform/adk/types.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarn_agents::adk {

// The function a tool calls to ask the user for credentials.
inline constexpr const char* REQUEST_CREDENTIAL_FUNCTION_CALL_NAME = "adk_request_credential";

struct EventActions {
  std::optional<std::string> transfer_to_agent;
};

struct Event {
  std::string id;
  std::string invocation_id;
  std::string author;  // "user" or an agent's name
  std::optional<Content> content;
  // Ids of function calls whose answer comes later (from outside the run).
  std::optional<std::set<std::string>> long_running_tool_ids;
  EventActions actions;
  bool partial = false;

  std::vector<FunctionCall> function_calls() const;
  std::vector<FunctionResponse> function_responses() const;
  // True for the answer that ends a turn: no function calls or responses,
  // or a call left pending for the outside world.
  bool is_final_response() const;
};

}  // namespace tarn_agents::adk
