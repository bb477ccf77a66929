#pragma once
// The example LangGraph A2A server (a graph agent on an OpenAI chat model)
// with the fake Chat Completions server as its model, answering every call
// at once with a short text: what a large message costs through an agent,
// the model's own time left out. Both run as child processes; the gauges
// are the agent server's.

#include "child_process.hpp"

#include <memory>
#include <string>

namespace bench {

class AgentServer {
 public:
  // Throws std::runtime_error when either program does not start.
  AgentServer(const std::string& agent_program, const std::string& model_program);
  ~AgentServer();

  const ChildServer& agent() const { return *agent_; }

 private:
  std::string script_path_;
  std::unique_ptr<ChildServer> model_;
  std::unique_ptr<ChildServer> agent_;
};

}  // namespace bench
