#pragma once
// The streaming clients that print: stream "What is the weather in
// Jakarta?" to the agent on port 8001 and print the content of every
// response record as it arrives, one line each; 1 when the stream reported
// a failure, else 0.

#include "examples/clients/client_frame.hpp"
#include "examples/clients/response_record.hpp"

#include "tarn_agents/agent/base_agent.hpp"


#include "tarn_agents/platform/aio/awaitable.hpp"

#include <iostream>
#include <memory>

namespace aio = tarn_agents::aio;

namespace tarn_agents::examples {

inline aio::awaitable<int> stream_and_print(std::shared_ptr<BaseAgent> agent) {
  auto address = discovery_address(8001);
  auto cards = agent->discover_agents(discovery_config(address));
  const auto& card = first_card(cards, address);
  auto stream = agent->astream_to_agent(card, WEATHER_QUERY);
  bool failed = false;
  while (auto record = co_await stream.next()) {
    std::cout << content_of(*record) << std::endl;
    failed = failed || is_failure(*record);
  }
  co_return failed ? 1 : 0;
}

}  // namespace tarn_agents::examples
