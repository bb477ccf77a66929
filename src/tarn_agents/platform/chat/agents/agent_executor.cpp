#include "tarn_agents/platform/chat/agents/agent_executor.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/aio/sleep.hpp"
#include "tarn_agents/platform/chat/agents/invalid_tool.hpp"
#include "tarn_agents/platform/chat/agents/tool_run.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace tarn_agents::chat::agents {

namespace json = boost::json;

struct AgentExecutor::Run {
  json::object inputs;
  IntermediateSteps steps;
  std::shared_ptr<const NameToToolMap> tools;
  std::shared_ptr<const ColorMapping> colors;
  RunManagerPtr run_manager;
  bool blocking = false;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string names_text(const std::vector<std::string>& names) {
  json::array list;
  for (const auto& name : names) list.emplace_back(name);
  return common::py_repr(list);
}

// Longer waits are as good as none, and would not fit the clock's ticks.
constexpr double MAX_WAIT_SECONDS = 1e9;

// Ends when the time limit is up; nothing stands for "timed out".
aio::awaitable<std::optional<AgentFinish>> time_limit(double seconds) {
  const auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::clamp(seconds, 0.0, MAX_WAIT_SECONDS)));
  co_await aio::sleep(wait);
  co_return std::nullopt;
}

// The observation for a planner's answer that could not be read.
struct ParsingFailure {
  std::string observation;
  std::string llm_output;
};

template <class T>
T keyword_value(const json::value& value, const char* field);

template <>
bool keyword_value<bool>(const json::value& value, const char* field) {
  if (!value.is_bool()) throw common::ValidationError(field, "expected a boolean");
  return value.as_bool();
}

template <>
std::optional<int> keyword_value<std::optional<int>>(const json::value& value, const char* field) {
  if (value.is_null()) return std::nullopt;
  if (value.is_int64() && value.as_int64() >= INT32_MIN && value.as_int64() <= INT32_MAX)
    return static_cast<int>(value.as_int64());
  if (value.is_uint64() && value.as_uint64() <= INT32_MAX) return static_cast<int>(value.as_uint64());
  throw common::ValidationError(field, "expected an integer or null");
}

template <>
std::optional<double> keyword_value<std::optional<double>>(const json::value& value, const char* field) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number()) throw common::ValidationError(field, "expected a number or null");
  return value.to_number<double>();
}

template <>
std::string keyword_value<std::string>(const json::value& value, const char* field) {
  if (!value.is_string()) throw common::ValidationError(field, "expected a text");
  return std::string(value.as_string());
}

}  // namespace

void AgentExecutorOptions::apply_keywords(const json::object& keywords) {
  for (const auto& [key, value] : keywords) {
    if (key == "max_iterations") {
      max_iterations = keyword_value<std::optional<int>>(value, "max_iterations");
    } else if (key == "max_execution_time") {
      max_execution_time = keyword_value<std::optional<double>>(value, "max_execution_time");
    } else if (key == "verbose") {
      verbose = keyword_value<bool>(value, "verbose");
    } else if (key == "handle_parsing_errors") {
      handle_parsing_errors = keyword_value<bool>(value, "handle_parsing_errors");
    } else if (key == "early_stopping_method") {
      early_stopping_method = keyword_value<std::string>(value, "early_stopping_method");
    } else if (key == "return_intermediate_steps") {
      return_intermediate_steps = keyword_value<bool>(value, "return_intermediate_steps");
    } else {
      throw common::TypeError("AgentExecutor got an unexpected keyword argument '" + std::string(key) + "'");
    }
  }
}

AgentExecutor::AgentExecutor(AgentExecutorOptions options) : options_(std::move(options)) {
  if (!options_.agent) throw common::ValueError("AgentExecutor needs a planner (agent)");
  for (const auto& tool : options_.tools)
    if (!tool) throw common::ValueError("AgentExecutor tools: a tool is null");
  if (options_.max_execution_time && !std::isfinite(*options_.max_execution_time) &&
      !(std::isinf(*options_.max_execution_time) && *options_.max_execution_time > 0))
    throw common::ValidationError("max_execution_time", "expected a number of seconds");
  if (auto allowed = options_.agent->get_allowed_tools()) {
    std::vector<std::string> given;
    for (const auto& tool : options_.tools) given.push_back(tool->name);
    if (std::set<std::string>(allowed->begin(), allowed->end()) != std::set<std::string>(given.begin(), given.end()))
      throw common::ValueError("Allowed tools (" + names_text(*allowed) + ") different than provided tools (" +
                               names_text(given) + ")");
  }
}

void AgentExecutor::validate_inputs(const json::object& inputs) const {
  std::vector<std::string> missing;
  for (const auto& key : options_.agent->input_keys())
    if (!inputs.contains(key)) missing.push_back(key);
  if (missing.empty()) return;
  std::string text;
  for (const auto& key : missing) text += (text.empty() ? "" : ", ") + common::py_repr_string(key);
  throw common::ValueError("Missing some input keys: {" + text + "}");
}

aio::awaitable<json::object> AgentExecutor::ainvoke(json::object inputs, RunConfig config) {
  co_return co_await run(std::move(inputs), std::move(config), false);
}

json::object AgentExecutor::invoke(json::object inputs, RunConfig config) {
  return aio::run_blocking_anywhere([&] { return run(inputs, config, true); });
}

aio::awaitable<json::object> AgentExecutor::run(json::object inputs, RunConfig config, bool blocking) {
  validate_inputs(inputs);
  auto state = std::make_shared<Run>();
  state->inputs = inputs;
  state->tools = std::make_shared<const NameToToolMap>(options_.tools);
  state->colors = std::make_shared<const ColorMapping>(get_color_mapping(state->tools->names()));
  state->run_manager = std::make_shared<AsyncCallbackManagerForChainRun>(config.callbacks);
  state->blocking = blocking;
  if (options_.verbose) print_text("\n\n\x1b[1m> Entering new AgentExecutor chain...\x1b[0m\n");

  std::optional<AgentFinish> finish;
  if (!options_.max_execution_time || std::isinf(*options_.max_execution_time)) {
    finish = co_await iterate(state);
  } else {
    // The limit holds for the step in progress too: whichever ends first wins
    // and the other is cancelled.
    aio::CompletionQueue<std::optional<AgentFinish>> race(co_await aio::current_executor());
    race.spawn(iterate(state));
    race.spawn(time_limit(*options_.max_execution_time));
    std::exception_ptr failure;
    try {
      auto first = co_await race.next();
      finish = std::move(first->second);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_await aio::clear_cancellation();
    const std::exception_ptr close_failure = co_await aio::aclose_catching(race);
    if (failure) std::rethrow_exception(failure);
    if (close_failure) std::rethrow_exception(close_failure);
    if (!finish)
      finish = options_.agent->return_stopped_response(options_.early_stopping_method, state->steps, state->inputs);
  }

  state->run_manager->on_agent_finish(*finish, options_.verbose, "green");
  if (options_.verbose) print_text("\n\x1b[1m> Finished chain.\x1b[0m\n");
  json::object result = std::move(inputs);
  for (const auto& [key, value] : finish->return_values) result[key] = value;
  if (options_.return_intermediate_steps) {
    json::array steps;
    for (const auto& step : state->steps) steps.push_back(to_json(step));
    result["intermediate_steps"] = std::move(steps);
  }
  co_return result;
}

aio::awaitable<std::optional<AgentFinish>> AgentExecutor::iterate(std::shared_ptr<Run> run) {
  int iterations = 0;
  const auto start = Clock::now();
  std::chrono::duration<double> elapsed{0};
  auto should_continue = [&] {
    if (options_.max_iterations && iterations >= *options_.max_iterations) return false;
    return !options_.max_execution_time || elapsed.count() < *options_.max_execution_time;
  };
  while (should_continue()) {
    auto next = co_await take_next_step(run);
    if (auto* finish = std::get_if<AgentFinish>(&next)) co_return std::move(*finish);
    auto& new_steps = std::get<IntermediateSteps>(next);
    run->steps.insert(run->steps.end(), new_steps.begin(), new_steps.end());
    if (new_steps.size() == 1)
      if (auto direct = tool_return(new_steps.front(), *run->tools)) co_return direct;
    ++iterations;
    elapsed = Clock::now() - start;
  }
  co_return options_.agent->return_stopped_response(options_.early_stopping_method, run->steps, run->inputs);
}

aio::awaitable<std::variant<IntermediateSteps, AgentFinish>> AgentExecutor::take_next_step(std::shared_ptr<Run> run) {
  const auto callbacks = run->run_manager->get_child();
  std::optional<AgentDecision> decision;
  std::optional<ParsingFailure> parsing_failure;
  try {
    if (run->blocking) {
      decision = options_.agent->plan(run->steps, callbacks, run->inputs);
    } else {
      decision = co_await options_.agent->aplan(run->steps, callbacks, run->inputs);
    }
  } catch (const OutputParserException& e) {
    if (!options_.handle_parsing_errors)
      throw common::ValueError(
          "An output parsing error occurred. In order to pass this error back to the agent and have it try again, "
          "set handle_parsing_errors on the AgentExecutor. This is the error: " +
          std::string(e.what()));
    parsing_failure = ParsingFailure{e.send_to_llm() ? e.observation() : "Invalid or incomplete response",
                                     e.llm_output()};
  }
  if (parsing_failure) {
    // The planner sees its failure as the observation of a pseudo action.
    AgentAction action{"_Exception", json::string(parsing_failure->observation), parsing_failure->llm_output};
    co_await run->run_manager->on_agent_action(action, options_.verbose, "green");
    json::value observation = action.tool_input;
    IntermediateSteps steps;
    steps.push_back(AgentStep{std::move(action), std::move(observation)});
    co_return steps;
  }
  if (auto* finish = std::get_if<AgentFinish>(&*decision)) co_return std::move(*finish);
  auto actions = std::get<std::vector<AgentAction>>(std::move(*decision));
  co_return co_await perform_actions(run, std::move(actions));
}

aio::awaitable<IntermediateSteps> AgentExecutor::perform_actions(std::shared_ptr<Run> run,
                                                                 std::vector<AgentAction> actions) {
  IntermediateSteps steps;
  if (run->blocking) {
    for (const auto& action : actions)
      steps.push_back(_perform_agent_action(*run->tools, *run->colors, action, run->run_manager));
    co_return steps;
  }
  // The actions of one step run at the same time; their steps keep the
  // actions' order.
  std::vector<std::optional<AgentStep>> done(actions.size());
  aio::CompletionQueue<AgentStep> queue(co_await aio::current_executor());
  for (auto& action : actions) queue.spawn(_aperform_agent_action(run->tools, run->colors, action, run->run_manager));
  std::exception_ptr failure;
  try {
    while (auto next = co_await queue.next()) done[next->first] = std::move(next->second);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await aio::clear_cancellation();
    (void)co_await aio::aclose_catching(queue);
    std::rethrow_exception(failure);
  }
  steps.reserve(done.size());
  for (auto& step : done) steps.push_back(std::move(*step));
  co_return steps;
}

std::optional<AgentFinish> AgentExecutor::tool_return(const AgentStep& step, const NameToToolMap& tools) const {
  const auto tool = tools.find(step.action.tool);
  if (!tool || !tool->return_direct) return std::nullopt;
  const auto keys = options_.agent->return_values();
  const std::string key = keys.empty() ? "output" : keys.front();
  return AgentFinish{json::object{{key, step.observation}}, ""};
}

aio::awaitable<AgentStep> AgentExecutor::_aperform_agent_action(std::shared_ptr<const NameToToolMap> name_to_tool_map,
                                                                std::shared_ptr<const ColorMapping> color_mapping,
                                                                AgentAction agent_action, RunManagerPtr run_manager) {
  if (run_manager) co_await run_manager->on_agent_action(agent_action, options_.verbose, "green");
  ToolRunOptions tool_options;
  tool_options.verbose = options_.verbose;
  tool_options.callbacks = run_manager ? run_manager->get_child() : nullptr;
  tool_options.extras = options_.agent->tool_run_logging_kwargs();
  json::value observation;
  if (auto tool = name_to_tool_map->find(agent_action.tool)) {
    if (tool->return_direct) tool_options.extras["llm_prefix"] = "";
    if (auto color = color_mapping->find(agent_action.tool); color != color_mapping->end())
      tool_options.color = color->second;
    observation = co_await arun_tool(tool, agent_action.tool_input, std::move(tool_options));
  } else {
    json::array names;
    for (const auto& name : name_to_tool_map->names()) names.emplace_back(name);
    json::object input{{"requested_tool_name", agent_action.tool}, {"available_tool_names", std::move(names)}};
    observation = co_await arun_tool(std::make_shared<InvalidTool>(), std::move(input), std::move(tool_options));
  }
  co_return AgentStep{std::move(agent_action), std::move(observation)};
}

AgentStep AgentExecutor::_perform_agent_action(const NameToToolMap&, const ColorMapping&, const AgentAction&,
                                               RunManagerPtr) {
  throw common::NotImplementedError("Blocking tool runs are not supported; run the executor with ainvoke.");
}

json::value to_json(const AgentStep& step) {
  return json::object{
      {"action",
       json::object{{"tool", step.action.tool}, {"tool_input", step.action.tool_input}, {"log", step.action.log}}},
      {"observation", step.observation}};
}

}  // namespace tarn_agents::chat::agents
