#include "tarn_agents/platform/adk/llm_agent.hpp"

#include "tarn_agents/platform/adk/model.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <set>

namespace tarn_agents::adk {

namespace {

// Letters of any script (bytes of multi-byte characters), digits and "_",
// not starting with a digit.
bool is_identifier(const std::string& name) {
  if (name.empty()) return false;
  auto first = static_cast<unsigned char>(name.front());
  if (first >= '0' && first <= '9') return false;
  for (unsigned char c : name)
    if (!(c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return false;
  return true;
}

void check(const LlmAgentOptions& options) {
  if (!is_identifier(options.name))
    throw common::ValueError("Invalid agent name: '" + options.name +
                             "'. Agent name must be an identifier (letters, digits and underscores).");
  if (options.name == "user") throw common::ValueError("Agent name cannot be 'user': it is reserved for the user.");
  if (options.model.empty()) throw common::ValueError("Agent '" + options.name + "' has no model.");
  resolve_model_id(options.model);
  std::set<std::string> tool_names;
  for (const auto& tool : options.tools) {
    if (!tool) throw common::ValueError("Agent '" + options.name + "' was given a null tool.");
    if (!tool_names.insert(tool->name).second)
      throw common::ValueError("Agent '" + options.name + "' has two tools named '" + tool->name + "'.");
  }
  std::set<std::string> agent_names;
  for (const auto& sub : options.sub_agents) {
    if (!sub) throw common::ValueError("Agent '" + options.name + "' was given a null sub-agent.");
    if (!agent_names.insert(sub->name()).second)
      throw common::ValueError("Agent '" + options.name + "' has two sub-agents named '" + sub->name() + "'.");
    if (sub->parent())
      throw common::ValueError("Agent '" + sub->name() + "' already has a parent agent '" + sub->parent()->name() + "'.");
  }
}

}  // namespace

LlmAgentPtr LlmAgent::make(LlmAgentOptions options) {
  check(options);
  std::shared_ptr<LlmAgent> agent(new LlmAgent(std::move(options)));
  // Sub-agents are shared as const; the parent link is set here once, before
  // anyone else can reach the new tree.
  for (auto& sub : agent->options_.sub_agents) const_cast<LlmAgent&>(*sub).parent_ = agent;
  return agent;
}

LlmAgent::LlmAgent(LlmAgentOptions options) : options_(std::move(options)) {}

LlmAgentPtr LlmAgent::find_agent(const std::string& name) const {
  if (options_.name == name) return shared_from_this();
  for (const auto& sub : options_.sub_agents)
    if (auto found = sub->find_agent(name)) return found;
  return nullptr;
}

std::vector<LlmAgentPtr> LlmAgent::transfer_targets() const {
  std::vector<LlmAgentPtr> targets = options_.sub_agents;
  if (auto parent = parent_.lock()) targets.push_back(std::move(parent));
  return targets;
}

}  // namespace tarn_agents::adk
