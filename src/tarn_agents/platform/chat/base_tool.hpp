#pragma once
// The tool interface that agents and chat models work with: a name, a
// description, an argument schema (JSON Schema) and an asynchronous run;
// optionally a streaming run and the hooks an agent reads after a run.

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"
#include "tarn_agents/platform/chat/schema_patterns.hpp"
#include "tarn_agents/platform/chat/tool_output.hpp"

#include <boost/json/object.hpp>

#include <any>
#include <memory>
#include <string>
#include <vector>

namespace tarn_agents::chat {

class BaseTool : public std::enable_shared_from_this<BaseTool> {
 public:
  BaseTool(std::string name, std::string description, boost::json::object args_schema = {});
  virtual ~BaseTool() = default;
  BaseTool(const BaseTool&) = delete;
  BaseTool& operator=(const BaseTool&) = delete;

  // Agents rename tools in place to fit a provider's naming rules.
  std::string name;
  std::string description;
  // JSON Schema of the argument map ({"type": "object", "properties": ...});
  // empty means "takes any arguments".
  boost::json::object args_schema;
  // Ask the agent to keep the output in its tool-output store.
  bool store_final_output = false;
  // Ask the agent to collect reference records from the output
  // (`format_agent_reference`).
  bool save_output_history = false;
  // Ask an agent executor to end the run with this tool's output as the
  // answer when the tool is the only action of a step.
  bool return_direct = false;

  // Validates `input` against the argument schema (filling in defaults), runs
  // the tool and reports the output to the run's callbacks. Errors of the
  // validation and of the run reach the caller.
  aio::awaitable<ToolOutput> ainvoke(boost::json::object input, RunConfig config = {});

  // The tool's body, given validated arguments.
  virtual aio::awaitable<ToolOutput> arun(boost::json::object args, const RunConfig& config) = 0;

  // Tools that stream their progress override both: items are typed event
  // records or boost::json::value maps.
  virtual bool has_streaming() const { return false; }
  virtual aio::AsyncGenerator<std::any> arun_streaming(boost::json::object args, RunConfig config);

  // Reference records for an output (a std::vector<tarn_core::Chunk> or one
  // tarn_core::Chunk in the std::any); only called when
  // `has_format_agent_reference()` is true.
  virtual bool has_format_agent_reference() const { return false; }
  virtual std::any format_agent_reference(const ToolOutput& output);

  // The argument schema, or {"type": "object", "properties": {}} when empty:
  // what a provider is shown as the tool's parameters.
  boost::json::object parameters_schema() const;

 private:
  // The argument schema's patterns, compiled when the tool is made.
  SchemaPatterns patterns_;
};

using ToolPtr = std::shared_ptr<BaseTool>;
using Tools = std::vector<ToolPtr>;

}  // namespace tarn_agents::chat
