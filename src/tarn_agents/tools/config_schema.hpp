#pragma once
// Configuration schemas of tools: a validated-record type with named fields
// (each required or optional with a default), an instance of it, and the way
// a tool class declares its schema.

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarn_agents {

class ConfigSchema;
using ConfigSchemaPtr = std::shared_ptr<const ConfigSchema>;

// An instance of a schema: field values that passed its validation.
struct ToolConfig {
  ConfigSchemaPtr schema;
  boost::json::object values;
};
using ToolConfigPtr = std::shared_ptr<const ToolConfig>;

class ConfigSchema {
 public:
  virtual ~ConfigSchema() = default;

  // The schema's name, used in messages.
  virtual std::string name() const = 0;
  // Field names in declaration order, and the names of the required ones.
  virtual std::vector<std::string> field_names() const = 0;
  virtual std::set<std::string> required_field_names() const = 0;
  // An instance built from field values; common::ValidationError (naming the
  // field) when they do not fit.
  virtual ToolConfigPtr validate(const boost::json::object& values) const = 0;

  // Whether `config` is an instance of this schema.
  bool is_instance(const ToolConfig& config) const noexcept { return config.schema.get() == this; }
};

// Mixed into a tool class that takes a per-tool configuration: its
// `tool_config_schema` (none when null). Agents inject the configuration
// operations into such tools.
class HasToolConfigSchema {
 public:
  virtual ~HasToolConfigSchema() = default;
  virtual ConfigSchemaPtr tool_config_schema() const = 0;
};

}  // namespace tarn_agents
