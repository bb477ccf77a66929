#pragma once
// The direct-mode clients that print: send "What is the weather in Jakarta?"
// to the agent on port 8001 in one blocking call and print the content of
// the merged response record (the whole record when it has none); 1 when the
// exchange failed, else 0.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>
#include <memory>

namespace common = tarn_agents::common;

namespace tarn_agents::examples {

inline int send_and_print(const std::shared_ptr<BaseAgent>& agent) {
  auto address = discovery_address(8001);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);
  auto response = agent->send_to_agent(card, WEATHER_QUERY);
  const auto* content = response.if_contains("content");
  std::cout << (content ? common::py_str(*content) : common::py_str(response)) << std::endl;
  return is_failure(response) ? 1 : 0;
}

}  // namespace tarn_agents::examples
