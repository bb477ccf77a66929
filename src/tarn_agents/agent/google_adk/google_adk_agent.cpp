/*
 * Builds the agent and its tree of ADK agents, and lets callers extend it with remote agents and
 * MCP servers. Tools pass through _process_tool, which fixes their names; build_tree then turns a
 * tool list and the sub-agents into a new tree that replaces the old one. mutex_ guards the two
 * tool lists, the tree pointer and the MCP settings once the agent is shared. Trees are built
 * without holding it and stored under a short lock, so a build that throws leaves the old tree in
 * place.
 */
#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"

#include "tarn_agents/agent/google_adk/detail/google_adk_agent_operations.hpp"

#include "tarn_agents/agent/google_adk/detail/a2a_tool.hpp"
#include "tarn_agents/agent/google_adk/detail/google_adk_logger.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <algorithm>

namespace json = boost::json;

namespace tarn_agents {
namespace {

// Runs before the members are initialised, so it moves out only config, tool_configs and kwargs;
// tools, agents and max_iterations must stay in options for the constructor.
BaseAgentOptions base_options(GoogleADKAgentOptions& options, const std::string& instruction) {
  BaseAgentOptions base;
  base.description = options.description && !options.description->empty() ? *options.description : instruction;
  base.config = std::move(options.config);
  base.tool_configs = std::move(options.tool_configs);
  base.kwargs = std::move(options.kwargs);
  return base;
}

adk::GenerateContentConfig generation_config() {
  adk::GenerateContentConfig config;
  config.temperature = MODEL_TEMPERATURE;
  return config;
}

}  // namespace

// The name is cleaned after BaseAgent is built, because the inherited name_preprocessor does it,
// and before _load_agent, which hands the name to the tree. max_iterations is clamped: 0 becomes 1
// and 25 becomes 10.
GoogleADKAgent::GoogleADKAgent(std::string name, std::string instruction, std::string model,
                               GoogleADKAgentOptions options)
    : BaseAgent(name, instruction, base_options(options, instruction)),
      adk_model(std::move(model)),
      max_iterations(std::clamp(options.max_iterations, 1, 10)),
      agents(std::move(options.agents)),
      session_service(std::make_shared<adk::InMemorySessionService>()) {
  this->name = name_preprocessor->sanitize_agent_name(this->name);
  adk::Tools tools;
  for (const auto& tool : options.tools) tools.push_back(_process_tool(tool));
  // Both lists start equal; a later run with MCP servers replaces tools_ and rebuilds it from
  // own_tools_.
  own_tools_ = tools;
  tools_ = std::move(tools);
  _load_agent();
}

adk::Tools GoogleADKAgent::adk_tools() const {
  std::lock_guard lock(mutex_);
  return tools_;
}

adk::LlmAgentPtr GoogleADKAgent::adk_native_agent() const {
  std::lock_guard lock(mutex_);
  return adk_native_agent_;
}

// An ADK tool is renamed in place and returned as the same object, while a function is wrapped in
// a new FunctionTool. A null pointer, or a function without a body, fits neither branch and is
// refused as "NoneType".
adk::ToolPtr GoogleADKAgent::_process_tool(const GoogleADKTool& tool) const {
  if (const auto* adk_tool = std::get_if<adk::ToolPtr>(&tool); adk_tool && *adk_tool) {
    auto sanitized = name_preprocessor->sanitize_tool_name((*adk_tool)->name);
    // Renamed only when the name changes: runs may be reading it.
    if ((*adk_tool)->name != sanitized) (*adk_tool)->name = sanitized;
    return *adk_tool;
  }
  if (const auto* function = std::get_if<adk::FunctionPtr>(&tool); function && *function && (*function)->body) {
    (*function)->name = name_preprocessor->sanitize_tool_name((*function)->name);
    return std::make_shared<adk::FunctionTool>(*function);
  }
  std::string type_name = "NoneType";
  if (const auto* value = std::get_if<json::value>(&tool)) type_name = common::py_type_name(*value);
  throw common::ValueError("Unsupported tool type: " + type_name);
}

// The list is a copy but its tools are shared, so a rename here shows in the agent's stored tools
// too.
adk::Tools GoogleADKAgent::prepared(adk::Tools tools) const {
  for (auto& tool : tools) tool = _process_tool(tool);
  return tools;
}

adk::Tools GoogleADKAgent::_setup_tools() const { return prepared(adk_tools()); }

adk::LlmAgentPtr GoogleADKAgent::build_tree(const adk::Tools& tools) const {
  try {
    std::vector<adk::LlmAgentPtr> sub_agents;
    if (!agents.empty()) {
      google_adk_logger().info("Initializing Google ADK agent with " + std::to_string(tools.size()) + " tools and " +
                               std::to_string(agents.size()) + " sub-agents using model " + adk_model);
      for (const auto& agent : agents) {
        // Thrown inside the try, so the caller sees "Failed to initialize ADK agent: a sub-agent
        // is missing".
        if (!agent) throw common::ValueError("a sub-agent is missing");
        adk::LlmAgentOptions sub;
        sub.name = name_preprocessor->sanitize_agent_name(agent->name);
        sub.instruction = agent->instruction;
        sub.model = agent->adk_model;
        // Takes the sub-agent's tools as they are now; tools it gains later appear only once this
        // agent's tree is built again.
        sub.tools = agent->_setup_tools();
        sub.generate_content_config = generation_config();
        sub_agents.push_back(adk::LlmAgent::make(std::move(sub)));
      }
    }
    adk::LlmAgentOptions main;
    main.name = name;
    main.instruction = instruction;
    main.model = adk_model;
    main.tools = tools;
    main.sub_agents = std::move(sub_agents);
    main.generate_content_config = generation_config();
    return adk::LlmAgent::make(std::move(main));
  } catch (const std::exception& e) {
    std::string error_msg = "Failed to initialize ADK agent: " + std::string(e.what());
    google_adk_logger().error(error_msg, logkit::LogOptions{{}, true, {}});
    std::throw_with_nested(common::ValueError(error_msg));
  }
}

void GoogleADKAgent::_load_agent() {
  // _setup_tools locks mutex_ itself and the mutex is not recursive, so taking the lock before
  // this line would deadlock.
  auto tree = build_tree(_setup_tools());
  std::lock_guard lock(mutex_);
  adk_native_agent_ = std::move(tree);
}

void GoogleADKAgent::register_a2a_agents(const std::vector<a2a::AgentCard>& agent_cards) {
  ordo_core::TracedCall span(google_adk_agent_operations().register_a2a_agents);
  if (agent_cards.empty()) {
    google_adk_logger().info("No A2A agents to register");
    return;
  }
  // The wrappers are made before the lock is taken, so a card that fails leaves both lists as they
  // were.
  adk::Tools new_tools;
  for (const auto& card : agent_cards) {
    auto wrapper = create_a2a_tool(card);
    wrapper->name = name_preprocessor->sanitize_tool_name(card.name);
    new_tools.push_back(std::move(wrapper));
  }
  {
    std::lock_guard lock(mutex_);
    // Added to own_tools_ so that runs with MCP servers keep them, and to tools_ for the rebuild
    // just below.
    own_tools_.insert(own_tools_.end(), new_tools.begin(), new_tools.end());
    tools_.insert(tools_.end(), new_tools.begin(), new_tools.end());
  }
  _load_agent();
  std::string list;
  for (std::size_t i = 0; i < new_tools.size(); ++i) {
    if (i > 0) list += "\n";
    list += std::to_string(i + 1) + ". " + new_tools[i]->name;
  }
  google_adk_logger().info("Registered " + std::to_string(new_tools.size()) + " A2A Agents: \n" + list);
}

void GoogleADKAgent::add_mcp_server(const McpConfig& mcp_config) {
  ordo_core::TracedCall span(google_adk_agent_operations().add_mcp_server);
  if (mcp_config.empty()) throw common::ValueError("MCP configuration must not be empty or None");
  for (const auto& [server_name, settings] : mcp_config) {
    std::string server(server_name);
    // One lock covers the lookup and the store, so two threads cannot both add the same server. It
    // is taken per server: if the second of two names is a duplicate, the first stays stored.
    std::lock_guard lock(mutex_);
    if (this->mcp_config.contains(server_name))
      throw common::KeyError("Server '" + server + "' already exists in MCP configuration");
    if (!settings.is_object())
      throw common::ValueError("Configuration for server '" + server + "' must be a dictionary");
    this->mcp_config[server_name] = settings;
  }
}

// Returns a copy so that a run can fetch tools from the servers without holding the lock.
McpConfig GoogleADKAgent::mcp_config_snapshot() const {
  std::lock_guard lock(mutex_);
  return mcp_config;
}

}  // namespace tarn_agents
