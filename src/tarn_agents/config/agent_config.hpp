#pragma once
// The agent configuration records: the fields common to all agents
// (`BaseAgentConfig`) and the record with the language-model settings
// (`AgentConfig`). Both retain undeclared fields. Records are shared with the
// agent (held by shared_ptr) and mutable; an assignment after construction is
// not validated again.

#include "tarn_agents/config/agent_tools.hpp"
#include "tarn_agents/config/record_fields.hpp"

#include "tarn_agents/platform/tarn_core/retry_config.hpp"

#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarn_agents {

class BaseAgentConfig {
 public:
  BaseAgentConfig() = default;
  virtual ~BaseAgentConfig() = default;

  std::optional<ToolList> tools{};
  std::optional<boost::json::object> default_hyperparameters{};
  boost::json::object extra{};  // retained undeclared fields

  // Validates the fields of a map. Tools are objects and cannot come from
  // JSON: "tools" may be null or an empty list there.
  static std::shared_ptr<BaseAgentConfig> from_json(const boost::json::object& fields);

  // The record as a map: declared fields in order, then the retained extras.
  // "tools" is never written (tool objects are read from the field itself).
  boost::json::object to_map(const DumpOptions& options = {}) const;

 protected:
  BaseAgentConfig(const BaseAgentConfig&) = default;
  BaseAgentConfig& operator=(const BaseAgentConfig&) = default;

  // Reads every entry: declared fields through read_field, the rest into extra.
  void read_fields(const boost::json::object& fields);
  // Reads `key` when this record declares it; false for an undeclared key.
  virtual bool read_field(std::string_view key, const boost::json::value& value);
  virtual void dump_fields(boost::json::object& out, const DumpOptions& options) const;
};

// Retry settings of `AgentConfig`: none, a RetryConfig, or a map assigned
// after construction (made into a RetryConfig when the invoker is built).
using RetryConfigField = std::variant<std::monostate, tarn_core::RetryConfig, boost::json::object>;

class AgentConfig : public BaseAgentConfig {
 public:
  AgentConfig() = default;

  std::optional<std::string> lm_name{};
  std::optional<boost::json::object> lm_hyperparameters{};
  std::optional<std::string> lm_provider{};
  std::optional<std::string> lm_base_url{};
  std::optional<std::string> lm_api_key{};  // deprecated in favour of lm_credentials
  // A text (API key or credentials-file path) or a map; any JSON value may be
  // assigned later and then goes on as its text form.
  std::optional<boost::json::value> lm_credentials{};
  RetryConfigField lm_retry_config{};

  static std::shared_ptr<AgentConfig> from_json(const boost::json::object& fields);

 protected:
  bool read_field(std::string_view key, const boost::json::value& value) override;
  void dump_fields(boost::json::object& out, const DumpOptions& options) const override;
};

}  // namespace tarn_agents
