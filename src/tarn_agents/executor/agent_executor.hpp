#pragma once
// AgentExecutor: the classic agent loop ready for agents of this system, built
// from one ExecutorConfig. Its planner is a TARNMultiActionAgent over the
// configured invoker; its tool step runs each action's tool between two
// hooks that subclasses may replace, logs every result, and answers an
// action naming an unknown tool with the invalid tool's text (and a
// warning). The actions of one step run at the same time.
//
//   tarn_agents::AgentExecutor executor({.instruction = "Answer with the tools.",
//                                        .invoker = invoker, .tools = tools});
//   json::object result = co_await executor.ainvoke({{"input", "Weather in Paris?"}});
//   result.at("output");
//
// Runs go through `ainvoke`; the blocking `invoke` fails at the planner's
// refused blocking plan.

#include "tarn_agents/executor/tarn_multi_action_agent.hpp"
#include "tarn_agents/platform/chat/agents/agent_executor.hpp"
#include "tarn_agents/platform/tarn_core/event_emitter.hpp"
#include "tarn_agents/platform/tarn_inference/lm_invoker.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents {

// Configuration for AgentExecutor.
struct ExecutorConfig {
  std::string instruction;
  tarn_inference::LMInvokerPtr invoker;
  chat::Tools tools;
  std::optional<int> max_iterations = 15;
  std::optional<double> max_execution_time;  // seconds
  bool verbose = false;
  std::shared_ptr<tarn_core::EventEmitter> event_emitter;
  bool handle_parsing_errors = true;
  std::optional<std::vector<tarn_inference::Message>> prompt_memory;
};

class AgentExecutor : public chat::agents::AgentExecutor {
 public:
  // `kwargs` sets further fields of the loop by name ("early_stopping_method",
  // "return_intermediate_steps"); TypeError for one that repeats a field the
  // configuration sets (agent, tools, max_iterations, max_execution_time,
  // verbose, handle_parsing_errors) or names no field.
  explicit AgentExecutor(ExecutorConfig config, boost::json::object kwargs = {});

  // The configured emitter, or null. The executor itself does not use it.
  const std::shared_ptr<tarn_core::EventEmitter>& event_emitter() const noexcept { return event_emitter_; }
  const std::shared_ptr<TARNMultiActionAgent>& planner() const noexcept { return planner_; }

 protected:
  // The tool steps of the loop: chat::agents::AgentExecutor's loop calls
  // them through its own (public) interface; here they are the class's and
  // its subclasses'.
  aio::awaitable<chat::agents::AgentStep> _aperform_agent_action(
      std::shared_ptr<const chat::agents::NameToToolMap> name_to_tool_map,
      std::shared_ptr<const chat::agents::ColorMapping> color_mapping, chat::agents::AgentAction agent_action,
      chat::agents::RunManagerPtr run_manager) override;

  // Refused: logs a warning and raises NotImplementedError.
  chat::agents::AgentStep _perform_agent_action(const chat::agents::NameToToolMap& name_to_tool_map,
                                                const chat::agents::ColorMapping& color_mapping,
                                                const chat::agents::AgentAction& agent_action,
                                                chat::agents::RunManagerPtr run_manager) override;

  // Hooks around a found tool's run: the value handed to the tool, and the
  // value recorded as the observation. Both pass their value unchanged here.
  virtual aio::awaitable<boost::json::value> _preprocess_tool_input(boost::json::value tool_input);
  virtual aio::awaitable<boost::json::value> _postprocess_tool_output(boost::json::value tool_output);

 private:
  AgentExecutor(std::shared_ptr<TARNMultiActionAgent> planner, ExecutorConfig config, boost::json::object kwargs);

  std::shared_ptr<TARNMultiActionAgent> planner_;
  std::shared_ptr<tarn_core::EventEmitter> event_emitter_;
};

}  // namespace tarn_agents
