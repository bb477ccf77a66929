#pragma once
// The run configuration handed to graph nodes, chat models and tools: JSON
// settings plus the live objects of one run (stream writer, callbacks,
// context variables, non-JSON values such as a tool-output manager).

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"

#include <boost/json/object.hpp>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::aio {
class Context;
}

namespace tarn_agents::chat {

// Observer of a run's model and tool activity (the source of a graph's event
// stream). Hooks may be called from any coroutine of the run; they must not
// throw.
class CallbackSink {
 public:
  virtual ~CallbackSink() = default;
  // One streamed piece of a chat model's answer.
  virtual void on_chat_model_stream(const MessagePtr& chunk) { (void)chunk; }
  // A tool finished with this output.
  virtual void on_tool_end(const std::string& tool_name, const ToolOutput& output) {
    (void)tool_name;
    (void)output;
  }
};

struct RunConfig {
  boost::json::object configurable;
  boost::json::object metadata;
  // Values that are not JSON, by name.
  std::map<std::string, std::any> objects;
  // The custom stream of the current graph run; the payload is a typed event
  // record or a boost::json::value. Empty outside a streaming run.
  std::function<void(std::any)> stream_writer;
  std::shared_ptr<CallbackSink> callbacks;
  std::shared_ptr<aio::Context> context;
  std::optional<int> recursion_limit;
};

}  // namespace tarn_agents::chat
