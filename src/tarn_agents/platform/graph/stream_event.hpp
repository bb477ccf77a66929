#pragma once
// The records of `astream_events` (version "v2"): what the run's chat models
// and tools reported through the configuration's callback sink.

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"

#include <optional>
#include <string>

namespace tarn_agents::graph {

struct StreamEvent {
  // "on_chat_model_stream" or "on_tool_end".
  std::string event;
  // The tool's name for "on_tool_end"; empty otherwise.
  std::string name;
  // "on_chat_model_stream": the streamed piece of the answer (data "chunk").
  chat::MessagePtr chunk;
  // "on_tool_end": the tool's output (data "output").
  std::optional<chat::ToolOutput> output;
};

}  // namespace tarn_agents::graph
