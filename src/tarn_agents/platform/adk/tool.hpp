#pragma once
// The tool interface of the runtime: a name the model calls it by, a
// function declaration, and a run on the model's arguments. A tool can ask
// for the user's credentials or hand the conversation to another agent
// through its ToolContext.

#include "tarn_agents/platform/adk/event.hpp"
#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::adk {

struct FunctionDeclaration {
  std::string name;
  std::string description;
  boost::json::object parameters;  // JSON Schema of the argument map
};

// What one tool call may read and ask for; one per call.
class ToolContext {
 public:
  ToolContext(std::string function_call_id, std::string agent_name)
      : function_call_id_(std::move(function_call_id)), agent_name_(std::move(agent_name)) {}

  const std::string& function_call_id() const noexcept { return function_call_id_; }
  const std::string& agent_name() const noexcept { return agent_name_; }

  // Asks the user for credentials described by `auth_config`; the run then
  // ends with a credential-request event after this call's response.
  void request_credential(boost::json::object auth_config) { requested_auth_config_ = std::move(auth_config); }
  const std::optional<boost::json::object>& requested_auth_config() const noexcept { return requested_auth_config_; }

  EventActions actions;

 private:
  std::string function_call_id_;
  std::string agent_name_;
  std::optional<boost::json::object> requested_auth_config_;
};

class BaseTool {
 public:
  BaseTool(std::string name_, std::string description_, bool is_long_running_ = false)
      : name(std::move(name_)), description(std::move(description_)), is_long_running(is_long_running_) {}
  virtual ~BaseTool() = default;
  BaseTool(const BaseTool&) = delete;
  BaseTool& operator=(const BaseTool&) = delete;

  // Agents rename tools in place to fit a provider's naming rules.
  std::string name;
  std::string description;
  // A long-running tool answers later: its call's id is reported in the
  // event's `long_running_tool_ids`, and a null result sends no response.
  bool is_long_running = false;

  // What the model is shown; parameters from `parameters_schema`.
  FunctionDeclaration declaration() const;
  virtual boost::json::object parameters_schema() const = 0;

  // Runs the tool on the model's arguments. Failures reach the runner.
  virtual aio::awaitable<boost::json::value> run_async(boost::json::object args,
                                                       std::shared_ptr<ToolContext> context) = 0;
};

using ToolPtr = std::shared_ptr<BaseTool>;
using Tools = std::vector<ToolPtr>;

}  // namespace tarn_agents::adk
