#pragma once
// Stand-ins for the ReAct agent tests: an invoker and a chat model that
// answer from a script and record what they were sent, tools built from
// functions, a streaming tool with a scripted stream, a gate that lets one
// tool wait for another, and a sink for custom stream records.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include <boost/asio/experimental/channel.hpp>
#include <boost/json.hpp>

#include <any>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace graph = tarn_agents::graph;
namespace tarn_core = tarn_agents::tarn_core;
namespace tarn_inference = tarn_agents::tarn_inference;

namespace tarn_agents::testing {

namespace json = boost::json;

inline tarn_inference::LMOutput text_answer(std::string text, std::int64_t in = 0, std::int64_t out = 0) {
  tarn_inference::LMOutput output;
  output.response = std::move(text);
  if (in || out) output.token_usage = tarn_inference::TokenUsage{in, out};
  return output;
}

inline tarn_inference::LMOutput call_answer(std::vector<tarn_inference::ToolCall> calls, std::int64_t in = 0,
                                            std::int64_t out = 0) {
  tarn_inference::LMOutput output = text_answer("", in, out);
  output.tool_calls = std::move(calls);
  return output;
}

// Answers each call with the next scripted output (the last one repeats) and
// records the messages and the tools of every call.
class ScriptedInvoker : public tarn_inference::BaseLMInvoker {
 public:
  explicit ScriptedInvoker(std::vector<tarn_inference::LMOutput> script)
      : BaseLMInvoker(tarn_inference::ModelId{tarn_inference::ModelProvider::OPENAI, "gpt-4o-mini", ""},
                      tarn_inference::LMInvokerConfig{.values = {{"output_analytics", true}}}),
        script_(script.begin(), script.end()) {}

  std::vector<std::vector<tarn_inference::Message>> sent;
  std::vector<std::vector<std::string>> tools_offered;
  std::vector<std::shared_ptr<tarn_core::EventEmitter>> emitters;

 protected:
  aio::awaitable<tarn_inference::LMOutput> invoke_model(
      std::vector<tarn_inference::Message> messages, const std::vector<tarn_inference::ToolDefinition>& tools,
      std::shared_ptr<tarn_core::EventEmitter> event_emitter) override {
    sent.push_back(std::move(messages));
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.name);
    tools_offered.push_back(std::move(names));
    emitters.push_back(std::move(event_emitter));
    if (script_.empty()) throw common::RuntimeError("script exhausted");
    tarn_inference::LMOutput next = script_.front();
    if (script_.size() > 1) script_.pop_front();
    co_return next;
  }

 private:
  std::deque<tarn_inference::LMOutput> script_;
};

// A chat model answering from a script; records each prompt and the tools
// bound for it.
class ScriptedChatModel : public chat::BaseChatModel {
 public:
  struct Record {
    std::vector<chat::MessagePtr> prompts;
    std::vector<std::vector<std::string>> bound;
    std::deque<chat::MessagePtr> script;
  };

  explicit ScriptedChatModel(std::vector<chat::MessagePtr> script, std::shared_ptr<Record> record = nullptr,
                             std::vector<std::string> bound = {})
      : record_(record ? std::move(record) : std::make_shared<Record>()), bound_(std::move(bound)) {
    for (auto& m : script) record_->script.push_back(std::move(m));
  }

  std::shared_ptr<Record> record() const { return record_; }

  std::shared_ptr<chat::BaseChatModel> bind_tools(const chat::Tools& tools) const override {
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool->name);
    return std::make_shared<ScriptedChatModel>(std::vector<chat::MessagePtr>{}, record_, std::move(names));
  }

 protected:
  aio::awaitable<chat::MessagePtr> agenerate(chat::Messages messages, chat::RunConfig) override {
    record_->prompts.insert(record_->prompts.end(), messages.begin(), messages.end());
    record_->bound.push_back(bound_);
    if (record_->script.empty()) throw common::RuntimeError("script exhausted");
    chat::MessagePtr next = record_->script.front();
    if (record_->script.size() > 1) record_->script.pop_front();
    co_return next;
  }

 private:
  std::shared_ptr<Record> record_;
  std::vector<std::string> bound_;
};

inline std::shared_ptr<chat::StructuredTool> make_tool(std::string name, chat::StructuredTool::Function function) {
  return chat::StructuredTool::from_function(std::move(name), "A test tool.", {}, std::move(function));
}

// A tool that returns `output` and remembers the arguments and configuration
// of its last run.
struct RecordingTool {
  std::shared_ptr<chat::StructuredTool> tool;
  std::shared_ptr<json::object> args = std::make_shared<json::object>();
  std::shared_ptr<chat::RunConfig> config = std::make_shared<chat::RunConfig>();

  RecordingTool(std::string name, chat::ToolOutput output) {
    auto a = args;
    auto c = config;
    tool = make_tool(std::move(name), [a, c, output](json::object in, const chat::RunConfig& cfg)
                                          -> aio::awaitable<chat::ToolOutput> {
      *a = std::move(in);
      *c = cfg;
      co_return output;
    });
  }
};

// Lets one coroutine wait until another opens it.
class Gate {
 public:
  explicit Gate(aio::executor ex) : channel_(ex, 1) {}
  void open() { channel_.try_send(boost::system::error_code{}); }
  aio::awaitable<void> wait() { co_await channel_.async_receive(aio::use_awaitable); }

 private:
  aio::asio::experimental::channel<void(boost::system::error_code)> channel_;
};

// A tool with a scripted stream of items, optionally failing at its end.
// Given `cited` chunks it also offers the reference hook (set
// `save_output_history` to have the agent call it).
class ScriptedStreamingTool : public chat::BaseTool {
 public:
  ScriptedStreamingTool(std::string name, std::vector<std::any> items, bool fail_at_end = false)
      : BaseTool(std::move(name), "A streaming test tool."), items_(std::move(items)), fail_at_end_(fail_at_end) {}

  json::object received_args;
  chat::RunConfig received_config;
  bool streamed = false;
  std::optional<std::vector<tarn_core::Chunk>> cited;
  int reference_calls = 0;

  bool has_format_agent_reference() const override { return cited.has_value(); }
  std::any format_agent_reference(const chat::ToolOutput&) override {
    ++reference_calls;
    return *cited;
  }

  bool has_streaming() const override { return true; }
  aio::AsyncGenerator<std::any> arun_streaming(json::object args, chat::RunConfig config) override {
    received_args = std::move(args);
    received_config = std::move(config);
    streamed = true;
    return aio::AsyncGenerator<std::any>([this](aio::Yield<std::any> yield) -> aio::awaitable<void> {
      for (const auto& item : items_) co_await yield(item);
      if (fail_at_end_) throw common::RuntimeError("stream broke");
    });
  }
  aio::awaitable<chat::ToolOutput> arun(json::object, const chat::RunConfig&) override { co_return "plain run"; }

 private:
  std::vector<std::any> items_;
  bool fail_at_end_;
};

// Collects what is written to a run's custom stream.
struct StreamSink {
  std::shared_ptr<std::vector<std::any>> records = std::make_shared<std::vector<std::any>>();
  graph::StreamWriter writer() const {
    auto r = records;
    return [r](std::any record) { r->push_back(std::move(record)); };
  }
  std::vector<A2AEvent> events() const {
    std::vector<A2AEvent> out;
    for (const auto& r : *records)
      if (auto* e = std::any_cast<A2AEvent>(&r)) out.push_back(*e);
    return out;
  }
};

inline chat::RunConfig config_for_thread(std::string thread_id) {
  chat::RunConfig config;
  config.configurable["thread_id"] = std::move(thread_id);
  return config;
}

inline chat::MessagePtr ai_calls(std::vector<chat::ToolCall> calls) {
  chat::AIMessageFields fields;
  fields.tool_calls = std::move(calls);
  return chat::make_ai_message(std::move(fields));
}

}  // namespace tarn_agents::testing
