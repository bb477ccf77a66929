#pragma once
// AgentExecutor: the classic agent loop. Each iteration asks the planner for
// the next step; the step's actions run their tools at the same time and
// become steps (action and observation) that the next plan sees. A run ends
// with the planner's finish, with the observation of a lone action whose tool
// returns directly, or, when the iteration or time limit is reached, with
// the planner's stopped response.
//
//   chat::agents::AgentExecutor executor({.agent = planner, .tools = tools});
//   json::object result = co_await executor.ainvoke({{"input", "Weather in Paris?"}});
//   result.at("output");

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/chat/agents/agent_records.hpp"
#include "tarn_agents/platform/chat/agents/base_multi_action_agent.hpp"
#include "tarn_agents/platform/chat/agents/console_text.hpp"
#include "tarn_agents/platform/chat/agents/name_to_tool_map.hpp"
#include "tarn_agents/platform/chat/agents/run_manager.hpp"
#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/run_config.hpp"

#include <boost/json/object.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tarn_agents::chat::agents {

struct AgentExecutorOptions {
  MultiActionAgentPtr agent;
  Tools tools;
  // Planning iterations at most; nothing for no limit.
  std::optional<int> max_iterations = 15;
  // Seconds a run may take, the step in progress included; nothing for no limit.
  std::optional<double> max_execution_time;
  // Print the run's actions and observations on standard output.
  bool verbose = false;
  // Give a planner's parsing failure back to it as an observation instead of
  // failing the run.
  bool handle_parsing_errors = false;
  // How a limit ends the run, handed to the planner's stopped response.
  std::string early_stopping_method = "force";
  // Add the steps to the result under "intermediate_steps".
  bool return_intermediate_steps = false;

  // Sets the fields named by the keys (the names above, except `agent` and
  // `tools`). TypeError for a key naming no field, ValidationError naming
  // the field for a value of the wrong kind.
  void apply_keywords(const boost::json::object& keywords);
};

class AgentExecutor {
 public:
  // ValueError when there is no planner, when the planner's allowed tools are
  // not the executor's tools, or for a time limit that is not a number.
  explicit AgentExecutor(AgentExecutorOptions options);
  virtual ~AgentExecutor() = default;
  AgentExecutor(const AgentExecutor&) = delete;
  AgentExecutor& operator=(const AgentExecutor&) = delete;

  const MultiActionAgentPtr& agent() const noexcept { return options_.agent; }
  const Tools& tools() const noexcept { return options_.tools; }
  std::optional<int> max_iterations() const noexcept { return options_.max_iterations; }
  std::optional<double> max_execution_time() const noexcept { return options_.max_execution_time; }
  bool verbose() const noexcept { return options_.verbose; }
  bool handle_parsing_errors() const noexcept { return options_.handle_parsing_errors; }
  const std::string& early_stopping_method() const noexcept { return options_.early_stopping_method; }
  bool return_intermediate_steps() const noexcept { return options_.return_intermediate_steps; }

  // Runs the loop on `inputs` (which must hold the planner's input keys;
  // ValueError naming the missing ones otherwise). The result holds the
  // inputs and the finish's return values. `config.callbacks` receives the
  // run's actions (when it is an AgentCallbackHandler) and the tool runs.
  // Failures of the planner and of the tool step reach the caller.
  aio::awaitable<boost::json::object> ainvoke(boost::json::object inputs, RunConfig config = {});
  // The same loop with the planner's and the tool step's blocking forms.
  boost::json::object invoke(boost::json::object inputs, RunConfig config = {});

  // The tool step of one planned action: the tool of that name runs with the
  // action's input, an unknown name gets the invalid tool's answer.
  virtual aio::awaitable<AgentStep> _aperform_agent_action(std::shared_ptr<const NameToToolMap> name_to_tool_map,
                                                           std::shared_ptr<const ColorMapping> color_mapping,
                                                           AgentAction agent_action, RunManagerPtr run_manager);
  // The blocking tool step, used by `invoke`; not supported here
  // (NotImplementedError).
  virtual AgentStep _perform_agent_action(const NameToToolMap& name_to_tool_map, const ColorMapping& color_mapping,
                                          const AgentAction& agent_action, RunManagerPtr run_manager);

 private:
  struct Run;
  aio::awaitable<boost::json::object> run(boost::json::object inputs, RunConfig config, bool blocking);
  aio::awaitable<std::optional<AgentFinish>> iterate(std::shared_ptr<Run> run);
  aio::awaitable<std::variant<IntermediateSteps, AgentFinish>> take_next_step(std::shared_ptr<Run> run);
  aio::awaitable<IntermediateSteps> perform_actions(std::shared_ptr<Run> run, std::vector<AgentAction> actions);
  std::optional<AgentFinish> tool_return(const AgentStep& step, const NameToToolMap& tools) const;
  void validate_inputs(const boost::json::object& inputs) const;

  AgentExecutorOptions options_;
};

// {"action": {"tool", "tool_input", "log"}, "observation": ...}
boost::json::value to_json(const AgentStep& step);

}  // namespace tarn_agents::chat::agents
