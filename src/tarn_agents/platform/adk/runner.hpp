#pragma once
// Runner: runs an agent tree on one new message within a session and
// streams the events of the run.
//
// A run records the user's message in the session, then calls the active
// agent's model with the session's history; the model's event is yielded,
// its function calls run (at once when there are several) and their
// responses are yielded and handed back to the model, until the model
// answers without calling anything. A call of the transfer function hands
// the turn to the named agent. A tool that asks for credentials ends the run
// with an "adk_request_credential" call left for the user (its id in the
// event's long_running_tool_ids). Every event is recorded in the session as
// it is yielded. Failures (an unknown function, a failing tool or model, too
// many model calls) reach the reader of the stream.

#include "tarn_agents/platform/adk/event.hpp"
#include "tarn_agents/platform/adk/llm_agent.hpp"
#include "tarn_agents/platform/adk/session.hpp"
#include "tarn_agents/platform/aio/generator.hpp"

#include <memory>
#include <string>

namespace tarn_agents::adk {

struct RunConfig {
  // More model calls than this in one run fail it.
  int max_llm_calls = 50;
};

class Runner {
 public:
  // ValueError for a null agent or session service.
  Runner(LlmAgentPtr agent, std::string app_name, std::shared_ptr<InMemorySessionService> session_service,
         RunConfig run_config = {});

  const LlmAgentPtr& agent() const noexcept { return agent_; }
  const std::string& app_name() const noexcept { return app_name_; }

  // The session must exist (ValueError at the first pull otherwise).
  aio::AsyncGenerator<Event> run_async(std::string user_id, std::string session_id, Content new_message) const;

 private:
  LlmAgentPtr agent_;
  std::string app_name_;
  std::shared_ptr<InMemorySessionService> session_service_;
  RunConfig run_config_;
};

}  // namespace tarn_agents::adk
