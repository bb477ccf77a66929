#include "tarn_agents/platform/chat/tool_output.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::chat {

const boost::json::value& ToolOutput::json() const {
  if (const auto* v = std::get_if<boost::json::value>(&value_)) return *v;
  throw common::TypeError("tool output is a Command, not a JSON value");
}

const Command& ToolOutput::command() const {
  if (const auto* c = std::get_if<Command>(&value_)) return *c;
  throw common::TypeError("tool output is not a Command");
}

}  // namespace tarn_agents::chat
