#pragma once
// How the weather streaming clients report a stream: the query first, every
// working update that carries text as it arrives, the completed text
// collected and logged as the answer. A failed stream is logged with its
// error and gives exit status 1.
//
//   co_return co_await log_working_stream(*agent, card, WEATHER_QUERY, logger());

#include "examples/clients/response_record.hpp"

#include "tarn_agents/agent/base_agent.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <optional>
#include <string>

namespace tarn_agents::examples {

// 0 when the stream completed, 1 when it failed.
inline aio::awaitable<int> log_working_stream(const BaseAgent& agent, a2a::AgentCard card, std::string query,
                                              logkit::Logger& logger) {
  logger.info("Processing Query: " + query);
  std::string agent_result;
  std::optional<std::string> failure;
  auto stream = agent.astream_to_agent(std::move(card), query);
  while (auto record = co_await stream.next()) {
    auto task_state = task_state_of(*record);
    auto content = content_of(*record);
    if (is_failure(*record)) {
      failure = content;
    } else if (task_state == "working" && !content.empty()) {
      logger.info("Event Working: " + content);
    } else if (task_state == "completed" && !content.empty()) {
      agent_result += content;
    }
  }
  if (failure) {
    logger.error("Agent Error: " + *failure);
    co_return 1;
  }
  logger.info("Agent Response: " + agent_result);
  co_return 0;
}

}  // namespace tarn_agents::examples
