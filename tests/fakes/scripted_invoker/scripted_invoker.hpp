#pragma once
// ScriptedModel: answers model calls from a script, one step per call, and
// records what each call was sent. While a ScriptedModel lives, every
// invoker that build_lm_invoker makes is one of its own.

#include "tarn_agents/platform/tarn_inference/builder.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scripted_invoker {

namespace ti = tarn_agents::tarn_inference;

struct Step {
  std::string text;
  std::vector<ti::ToolCall> calls;
  // When set, the call fails with this message.
  std::optional<std::string> error;
};

Step say(std::string text);
Step call(std::string name, boost::json::object args, std::string id = {});
Step calls(std::vector<ti::ToolCall> calls);
Step fail(std::string message);

struct Request {
  std::string model;  // the identifier's name
  std::vector<ti::Message> messages;
  std::vector<ti::ToolDefinition> tools;
  boost::json::object hyperparameters;
};

class ScriptedModel {
 public:
  explicit ScriptedModel(std::vector<Step> steps = {});
  ~ScriptedModel();
  ScriptedModel(const ScriptedModel&) = delete;
  ScriptedModel& operator=(const ScriptedModel&) = delete;

  void add(Step step);
  // Answers every call past the script's end with this step (else a failure).
  void set_default(Step step);
  std::vector<Request> requests() const;
  std::size_t calls() const;

  // The answer for one request (used by the invokers this model makes).
  Step next(Request request);

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::optional<Step> default_;
  std::vector<Request> requests_;
  std::optional<ti::ScopedLMInvokerBuilder> builder_;
};

// The text of a message's contents (texts joined), for assertions.
std::string text_of(const ti::Message& message);

}  // namespace scripted_invoker
