#pragma once
// The base of every concrete agent. Its constructor normalises the
// configuration, turns the model argument into a language-model invoker or
// keeps it as a model object, stores the contract's fields and fixes the name
// rules of the model's provider. It implements `add_mcp_server`; the other
// operations of the contract stay abstract for the engines.
//
//   class MyAgent : public BaseAgent { ... };
//   MyAgent agent("weather", "You answer weather questions.",
//                 {.model = "openai/gpt-4o-mini", .tools = {weather_tool}});

#include "tarn_agents/agent/agent_interface.hpp"
#include "tarn_agents/agent/base_agent_a2a.hpp"
#include "tarn_agents/agent/base_agent_args.hpp"
#include "tarn_agents/agent/credential_type.hpp"

#include "tarn_agents/utils/name_preprocessor/name_preprocessor.hpp"

#include "tarn_agents/platform/ordo_core/operation.hpp"
#include "tarn_agents/platform/tarn_core/retry_config.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker_config.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace tarn_agents {

class StreamingSubAgent;

struct BaseAgentOptions {
  std::optional<std::string> description{};  // the instruction when absent or empty
  ModelArg model{};
  std::optional<ToolList> tools{};
  ConfigArg config{};
  // Default tool configurations applied to every tool call of the agent.
  std::optional<boost::json::object> tool_configs{};
  // Further keyword arguments: accepted and ignored.
  boost::json::object kwargs{};
};

class BaseAgent : public AgentInterface {
 public:
  BaseAgent(std::string name, std::string instruction, BaseAgentOptions options = {});

  // Retries and time-out of an invoker whose configuration sets none.
  static const tarn_core::RetryConfig& DEFAULT_RETRY_CONFIG();
  // Configuration fields that never reach the invoker configuration.
  static const std::set<std::string, std::less<>>& LM_EXCLUDE_FIELDS();
  // Model-identifier prefixes whose identifiers need an AgentConfig, tried in order.
  static const std::vector<std::pair<std::string, tarn_inference::ModelProvider>>& CUSTOM_PROVIDERS();
  static constexpr std::string_view OUTPUT_ANALYTICS_KEY = "output_analytics";

  // The class's members as reflection lists them: public operations (own
  // and the contract's), the property `model_provider`, data fields. Each
  // agent class that adds operations lists its own over its base's.
  static const ordo_core::ClassMembers& class_members();

  // What the constructor kept of the model argument when it yields no invoker.
  ModelObject model;
  ToolList tools;
  // Tool name to that tool's default configuration values.
  boost::json::object tool_configs;
  // The name rules of the model's provider, fixed at construction.
  std::shared_ptr<const NamePreprocessor> name_preprocessor;

  // The provider of the agent's model, worked out afresh on every call: the
  // invoker's provider, "unknown" without a model, else detected from the
  // model (a model text, or the class name of a chat model).
  std::string model_provider() const;
  // A new name preprocessor for the current model provider.
  std::shared_ptr<NamePreprocessor> get_name_preprocessor() const;

  // Validates every server, then adds them all: ValueError "MCP configuration
  // must not be empty or None" for an empty map; per server, in order,
  // KeyError when the name is present, ValueError when its settings are not
  // a map or are empty. Nothing is added when any check fails.
  void add_mcp_server(const McpConfig& mcp_config) override;

  // Remote agents: card discovery, the plain-text description of a card, and
  // sending or streaming a message to a remote agent (base_agent_a2a.hpp).
  static std::vector<a2a::AgentCard> discover_agents(const std::optional<A2AClientConfig>& a2a_config,
                                                     const boost::json::object& kwargs = {});
  static std::string format_agent_description(const a2a::AgentCard& agent_card);
  // Blocking; its runtime error names this agent.
  boost::json::object send_to_agent(const a2a::AgentCard& agent_card, const A2AMessage& message,
                                    const boost::json::object& kwargs = {}) const;
  aio::awaitable<boost::json::object> asend_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                     boost::json::object kwargs = {}) const;
  aio::AsyncGenerator<boost::json::object> astream_to_agent(a2a::AgentCard agent_card, A2AMessage message,
                                                            boost::json::object kwargs = {}) const;

  // The agent's A2A event stream for delegation, or none for an engine
  // without one (delegation then runs the agent to its answer).
  virtual StreamingSubAgent* streaming_sub_agent() noexcept { return nullptr; }
  const StreamingSubAgent* streaming_sub_agent() const noexcept {
    return const_cast<BaseAgent*>(this)->streaming_sub_agent();
  }

 protected:
  using Credentials = tarn_inference::Credentials;
  using ModelIdInput = tarn_inference::ModelIdInput;
  using ConfigPtr = std::shared_ptr<BaseAgentConfig>;

  // Provider detection.
  static std::string detect_provider_from_model(const ModelObject& model);
  static std::string detect_provider_from_string(std::string_view model);
  static std::string detect_provider_from_class(std::string_view class_name);

  // The configuration record for `config` and `tools`: none, the given record
  // (its empty tools filled from `tools`), or a new AgentConfig. TypeError for
  // a value of another kind.
  static ConfigPtr process_config(const ConfigArg& config, const std::optional<ToolList>& tools = std::nullopt);

  // Credentials from the configuration record, else from the environment.
  static Credentials get_credentials(const ModelIdInput& model, const ConfigPtr& config);
  static std::pair<CredentialType, Credentials> extract_credentials_from_config(const ConfigPtr& config);
  static std::pair<CredentialType, Credentials> auto_detect_credential_type(const boost::json::value& raw);

  // Invoker set-up.
  static std::optional<tarn_core::RetryConfig> extract_retry_config(const ConfigPtr& config, bool use_default = true);
  static tarn_inference::LMInvokerConfig update_config_with_tools(const ToolList& tools, const ConfigPtr& config);
  static tarn_inference::LMInvokerConfig finalize_lm_invoker_config(const ToolList& tools, const ConfigPtr& config);
  static std::tuple<ModelIdInput, Credentials, tarn_inference::LMInvokerConfig> setup_lm_invoker_param(
      const ModelIdInput& model, const ToolList& tools, const ConfigPtr& config);
  // The invoker (or none) and the model object to keep (or none).
  static std::pair<tarn_inference::LMInvokerPtr, ModelObject> process_model_parameter(const std::string& agent_name,
                                                                                      const ModelArg& model,
                                                                                      const ToolList& tools,
                                                                                      const ConfigPtr& config);

 private:
  struct Prepared {
    ConfigPtr config;
    tarn_inference::LMInvokerPtr lm_invoker;
    ModelObject model;
  };
  static Prepared prepare(const std::string& name, const BaseAgentOptions& options);
  BaseAgent(Prepared prepared, std::string&& name, std::string&& instruction, BaseAgentOptions&& options);
};

}  // namespace tarn_agents
