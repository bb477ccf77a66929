#pragma once
// Shared pieces of the executor tests: an emitter that keeps its events, an
// invoker that answers from a list and keeps its prompts, and simple tools.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarn_agents::testing {

class RecordingHandler : public tarn_core::EventHandler {
 public:
  RecordingHandler() : tarn_core::EventHandler("recording") {}
  void handle(const tarn_core::Event& event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // The values of the DATA events, in order.
  std::vector<std::string> data() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& event : events_)
      if (event.type == tarn_core::EventType::DATA && event.level == tarn_core::EventLevel::INFO)
        out.emplace_back(event.value.as_string());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<tarn_core::Event> events_;
};

inline std::pair<std::shared_ptr<tarn_core::EventEmitter>, std::shared_ptr<RecordingHandler>> recording_emitter() {
  auto handler = std::make_shared<RecordingHandler>();
  return {std::make_shared<tarn_core::EventEmitter>(std::vector<tarn_core::EventHandlerPtr>{handler}), handler};
}

// Answers with the given outputs in turn and keeps the prompts it was sent.
// With output analytics (the default) every answer is an LMOutput; without,
// an answer without tool calls is its bare text, as a model's is.
class ScriptedInvoker : public tarn_inference::BaseLMInvoker {
 public:
  explicit ScriptedInvoker(std::vector<tarn_inference::LMOutput> answers, bool output_analytics = true)
      : BaseLMInvoker(tarn_inference::ModelId{tarn_inference::ModelProvider::OPENAI, "scripted", ""},
                      tarn_inference::LMInvokerConfig{boost::json::object{{"output_analytics", output_analytics}}, {}, {}}),
        answers_(std::move(answers)) {}

  std::vector<std::vector<tarn_inference::Message>> prompts;

 protected:
  aio::awaitable<tarn_inference::LMOutput> invoke_model(std::vector<tarn_inference::Message> messages,
                                                        const std::vector<tarn_inference::ToolDefinition>&,
                                                        std::shared_ptr<tarn_core::EventEmitter>) override {
    prompts.push_back(std::move(messages));
    co_return answers_.at(prompts.size() - 1);
  }

 private:
  std::vector<tarn_inference::LMOutput> answers_;
};

inline tarn_inference::LMOutput answer_text(std::string text) {
  tarn_inference::LMOutput output;
  output.response = std::move(text);
  return output;
}

inline tarn_inference::LMOutput answer_calls(std::vector<tarn_inference::ToolCall> calls) {
  tarn_inference::LMOutput output;
  output.tool_calls = std::move(calls);
  return output;
}

inline chat::ToolPtr text_tool(std::string name, std::function<std::string(const boost::json::object&)> body) {
  return chat::StructuredTool::from_function(
      name, "Test tool " + name, {},
      [body](boost::json::object args, const chat::RunConfig&) -> aio::awaitable<chat::ToolOutput> {
        co_return body(args);
      });
}

}  // namespace tarn_agents::testing
