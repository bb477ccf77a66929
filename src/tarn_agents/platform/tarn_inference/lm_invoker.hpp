#pragma once
// BaseLMInvoker: calls one language model with a list of messages and the
// tools of the call, and answers with the model's text, tool calls and usage.
// One invoker serves many runs at once: a caller gives each call its tools;
// those set with `set_tools` (which may be called between and during calls,
// a call using the tools set when it started) serve callers that give none.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker_config.hpp"
#include "tarn_agents/platform/tarn_inference/lm_output.hpp"
#include "tarn_agents/platform/tarn_inference/message.hpp"
#include "tarn_agents/platform/tarn_inference/schema.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tarn_agents::tarn_inference {

// A tool as the model sees it.
struct ToolDefinition {
  std::string name;
  std::string description;
  boost::json::object parameters;  // JSON Schema of the argument map

  // Reads {"name", "description", "parameters"} (or "args_schema" /
  // "input_schema", or the {"type": "function", "function": {...}} form);
  // ValidationError naming the field for a bad entry.
  static ToolDefinition from_json(const boost::json::value& value);
};

class BaseLMInvoker {
 public:
  BaseLMInvoker(ModelId model_id, LMInvokerConfig config);
  virtual ~BaseLMInvoker() = default;
  BaseLMInvoker(const BaseLMInvoker&) = delete;
  BaseLMInvoker& operator=(const BaseLMInvoker&) = delete;

  const ModelId& model_id() const noexcept { return model_id_; }
  ModelProvider model_provider() const noexcept { return model_id_.provider; }
  const std::string& model_name() const noexcept { return model_id_.name; }

  // Replaces the tools offered to the model by the calls that give none,
  // from the next call on. A tool's name is read at each call, so renaming a
  // tool in place takes effect.
  void set_tools(const chat::Tools& tools);
  void set_tools(std::vector<ToolDefinition> tools);
  // The tools as the next call that gives none will offer them.
  std::vector<ToolDefinition> tool_definitions() const;

  const boost::json::object& default_hyperparameters() const noexcept { return default_hyperparameters_; }
  bool output_analytics() const noexcept { return output_analytics_; }
  const tarn_core::RetryConfig& retry_config() const noexcept { return retry_config_; }

  // Sends the messages; with an event emitter the answer's text is emitted
  // as it streams in (RESPONSE events whose value is the text piece).
  aio::awaitable<LMInvokeResult> invoke(std::vector<Message> messages,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter = nullptr);
  // The same, offering `tools` (described anew only when they changed since
  // the last call that gave tools) instead of those set.
  aio::awaitable<LMInvokeResult> invoke(std::vector<Message> messages, const chat::Tools& tools,
                                        std::shared_ptr<tarn_core::EventEmitter> event_emitter = nullptr);

 protected:
  // One model call with the tools of this call (alive until the call ends).
  virtual aio::awaitable<LMOutput> invoke_model(std::vector<Message> messages,
                                                const std::vector<ToolDefinition>& tools,
                                                std::shared_ptr<tarn_core::EventEmitter> event_emitter) = 0;

 private:
  // The definitions of the tools set now. Those made for the last call are
  // kept while every tool still has the name, description and schema they
  // were made from, so an unchanged tool set is not described anew per call.
  std::shared_ptr<const std::vector<ToolDefinition>> current_definitions() const;
  // The definitions of tools a caller gives, kept the same way.
  std::shared_ptr<const std::vector<ToolDefinition>> definitions_of(const chat::Tools& tools) const;
  aio::awaitable<LMInvokeResult> invoke_with(std::vector<Message> messages,
                                             std::shared_ptr<const std::vector<ToolDefinition>> tools,
                                             std::shared_ptr<tarn_core::EventEmitter> event_emitter);

  ModelId model_id_;
  boost::json::object default_hyperparameters_;
  bool output_analytics_ = false;
  tarn_core::RetryConfig retry_config_;

  mutable std::mutex tools_mutex_;
  std::variant<chat::Tools, std::vector<ToolDefinition>> tools_;
  mutable std::shared_ptr<const std::vector<ToolDefinition>> definitions_;
  mutable std::shared_ptr<const std::vector<ToolDefinition>> given_definitions_;
};

using LMInvokerPtr = std::shared_ptr<BaseLMInvoker>;

}  // namespace tarn_agents::tarn_inference
