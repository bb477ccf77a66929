#pragma once
// The constructor arguments of the base agent whose kind decides what
// happens to them: the model (an invoker, a model identifier, a chat model,
// any other value, or none) and the configuration (a record, a map, any other
// value, or none), and the model object an agent keeps.

#include "tarn_agents/config/agent_config.hpp"

#include "tarn_agents/platform/chat/base_chat_model.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"
#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include <boost/json/value.hpp>

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tarn_agents {

class ModelArg {
 public:
  using Variant = std::variant<std::monostate, tarn_inference::LMInvokerPtr, std::string, tarn_inference::ModelId,
                               chat::ChatModelPtr, boost::json::value>;

  ModelArg() = default;
  ModelArg(std::nullptr_t) {}  // NOLINT: none
  ModelArg(std::string identifier) : value_(std::move(identifier)) {}  // NOLINT
  ModelArg(const char* identifier) : value_(std::string(identifier)) {}  // NOLINT
  ModelArg(tarn_inference::ModelId identifier) : value_(std::move(identifier)) {}  // NOLINT
  template <std::derived_from<tarn_inference::BaseLMInvoker> T>
  ModelArg(std::shared_ptr<T> invoker) {  // NOLINT
    if (invoker) value_ = tarn_inference::LMInvokerPtr(std::move(invoker));
  }
  template <std::derived_from<chat::BaseChatModel> T>
  ModelArg(std::shared_ptr<T> chat_model) {  // NOLINT
    if (chat_model) value_ = chat::ChatModelPtr(std::move(chat_model));
  }
  // Any other value; a text is a model identifier and null is none.
  explicit ModelArg(boost::json::value other);

  const Variant& value() const noexcept { return value_; }

 private:
  Variant value_;
};

class ConfigArg {
 public:
  using Variant = std::variant<std::monostate, std::shared_ptr<BaseAgentConfig>, boost::json::object,
                               boost::json::value>;

  ConfigArg() = default;
  ConfigArg(std::nullptr_t) {}  // NOLINT: none
  template <std::derived_from<BaseAgentConfig> T>
  ConfigArg(std::shared_ptr<T> record) {  // NOLINT
    if (record) value_ = std::shared_ptr<BaseAgentConfig>(std::move(record));
  }
  ConfigArg(boost::json::object mapping) : value_(std::move(mapping)) {}  // NOLINT
  // Any other value; an object is a mapping and null is none.
  explicit ConfigArg(boost::json::value other);

  const Variant& value() const noexcept { return value_; }

 private:
  Variant value_;
};

// What an agent keeps as its model when it has no invoker: a chat model,
// another value (a text is a model name), or none.
using ModelObject = std::variant<std::monostate, chat::ChatModelPtr, boost::json::value>;

}  // namespace tarn_agents
