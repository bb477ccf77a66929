#pragma once
// The agent-mode clients that print: every card discovered on port 8001
// becomes a tool of the local agent, which is run on "What is the weather in
// Jakarta?"; its answer is printed.

#include "examples/clients/client_frame.hpp"

#include "tarn_agents/agent/graph/base_langgraph_agent.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>
#include <memory>

namespace common = tarn_agents::common;

namespace tarn_agents::examples {

inline void delegate_and_print(const std::shared_ptr<BaseLangGraphAgent>& agent) {
  auto cards = agent->discover_agents(discovery_config(discovery_address(8001)));
  agent->register_a2a_agents(cards);
  auto result = agent->run(WEATHER_QUERY);
  std::cout << common::py_str(result.get<boost::json::value>("output")) << std::endl;
}

}  // namespace tarn_agents::examples
