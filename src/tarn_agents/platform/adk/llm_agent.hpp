#pragma once
// LlmAgent: a model with an instruction and tools, and below it the agents
// it may hand the conversation to. An agent belongs to one tree only.

#include "tarn_agents/platform/adk/tool.hpp"
#include "tarn_agents/platform/adk/types.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::adk {

class LlmAgent;
using LlmAgentPtr = std::shared_ptr<const LlmAgent>;

struct LlmAgentOptions {
  std::string name;
  std::string instruction;
  std::string model;
  std::string description;
  Tools tools;
  std::vector<LlmAgentPtr> sub_agents;
  GenerateContentConfig generate_content_config;
};

class LlmAgent : public std::enable_shared_from_this<LlmAgent> {
 public:
  // ValueError when the name is not an identifier or is "user", the model
  // names no provider, a tool is null or two tools share a name, two
  // sub-agents share a name, or a sub-agent already has a parent.
  static LlmAgentPtr make(LlmAgentOptions options);

  LlmAgent(const LlmAgent&) = delete;
  LlmAgent& operator=(const LlmAgent&) = delete;

  const std::string& name() const noexcept { return options_.name; }
  const std::string& instruction() const noexcept { return options_.instruction; }
  const std::string& model() const noexcept { return options_.model; }
  const std::string& description() const noexcept { return options_.description; }
  const Tools& tools() const noexcept { return options_.tools; }
  const std::vector<LlmAgentPtr>& sub_agents() const noexcept { return options_.sub_agents; }
  const GenerateContentConfig& generate_content_config() const noexcept { return options_.generate_content_config; }
  LlmAgentPtr parent() const noexcept { return parent_.lock(); }

  // This agent or the agent of that name below it; null when none.
  LlmAgentPtr find_agent(const std::string& name) const;
  // The agents this one may hand the conversation to: its sub-agents, then
  // its parent.
  std::vector<LlmAgentPtr> transfer_targets() const;

 private:
  explicit LlmAgent(LlmAgentOptions options);
  LlmAgentOptions options_;
  std::weak_ptr<const LlmAgent> parent_;
};

}  // namespace tarn_agents::adk
