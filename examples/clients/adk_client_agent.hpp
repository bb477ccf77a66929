#pragma once
// The local agent of the Google ADK example clients: a Google ADK agent on
// "gemini-2.0-flash" without tools, at most 5 iterations.

#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"

#include <memory>
#include <string>

namespace tarn_agents::examples {

inline constexpr const char* ADK_DELEGATING_INSTRUCTION =
    "You are a helpful assistant that can help with various tasks by delegating to specialized agents.";

inline std::shared_ptr<GoogleADKAgent> adk_client_agent(std::string name) {
  GoogleADKAgentOptions options;
  options.max_iterations = 5;
  return std::make_shared<GoogleADKAgent>(std::move(name), ADK_DELEGATING_INSTRUCTION, "gemini-2.0-flash",
                                          std::move(options));
}

}  // namespace tarn_agents::examples
