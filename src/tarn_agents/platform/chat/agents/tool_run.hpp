#pragma once
// One tool run of the agent loop: the planned input made into the tool's
// arguments, the tool's output made into the step's observation. A tool
// that fails answers with an error text instead, so the planner can react
// and the run goes on; only a cancellation passes.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::chat::agents {

struct ToolRunOptions {
  bool verbose = false;
  std::optional<std::string> color;
  std::shared_ptr<CallbackSink> callbacks;
  // "observation_prefix" and "llm_prefix": printed before and after the
  // observation in verbose runs.
  boost::json::object extras;
};

// The arguments for `tool_input`: a map as it is; another value under the
// schema's only property, else under "query".
boost::json::object tool_arguments(const BaseTool& tool, boost::json::value tool_input);

// The observation of an output: its JSON value (a command's update map).
boost::json::value observation_of(const ToolOutput& output);

// Runs the tool; the observation, or "Error executing tool '{name}':
// {error}" when the tool or its argument check fails.
aio::awaitable<boost::json::value> arun_tool(ToolPtr tool, boost::json::value tool_input, ToolRunOptions options);

}  // namespace tarn_agents::chat::agents
