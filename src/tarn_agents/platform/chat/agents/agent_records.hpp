#pragma once
// The records of the classic agent loop: an action the planner asks for, the
// finish that ends a run, and a step (an action with its observation).

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <variant>
#include <vector>

namespace tarn_agents::chat::agents {

struct AgentAction {
  std::string tool;              // name of the tool to run
  boost::json::value tool_input; // a map of arguments, or a plain value
  std::string log;               // what the planner said while deciding

  bool operator==(const AgentAction&) const = default;
};

struct AgentFinish {
  boost::json::object return_values;  // the run's result, e.g. {"output": ...}
  std::string log;

  bool operator==(const AgentFinish&) const = default;
};

struct AgentStep {
  AgentAction action;
  boost::json::value observation;  // what the tool answered

  bool operator==(const AgentStep&) const = default;
};

using IntermediateSteps = std::vector<AgentStep>;

// A planner's decision: the actions of the next step, or the finish.
using AgentDecision = std::variant<std::vector<AgentAction>, AgentFinish>;

// A planner could not read the model's answer. With parsing errors handled,
// the executor records `observation` as the step's result (or a fixed text
// when `send_to_llm` is false) and plans again.
class OutputParserException : public common::ValueError {
 public:
  OutputParserException(const std::string& message, std::string observation = {}, std::string llm_output = {},
                        bool send_to_llm = false)
      : common::ValueError(message),
        observation_(std::move(observation)),
        llm_output_(std::move(llm_output)),
        send_to_llm_(send_to_llm) {}
  const char* kind() const noexcept override { return "OutputParserException"; }
  const std::string& observation() const noexcept { return observation_; }
  const std::string& llm_output() const noexcept { return llm_output_; }
  bool send_to_llm() const noexcept { return send_to_llm_; }

 private:
  std::string observation_;
  std::string llm_output_;
  bool send_to_llm_;
};

}  // namespace tarn_agents::chat::agents
