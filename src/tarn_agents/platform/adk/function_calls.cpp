#include "tarn_agents/platform/adk/detail/function_calls.hpp"

#include "tarn_agents/platform/aio/gather.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::adk {

namespace json = boost::json;

namespace {

aio::awaitable<json::value> run_tool(ToolPtr tool, json::object args, std::shared_ptr<ToolContext> context) {
  co_return co_await tool->run_async(std::move(args), std::move(context));
}

ToolPtr find_tool(const Tools& tools, const std::string& name, const std::string& agent_name) {
  for (const auto& tool : tools)
    if (tool->name == name) return tool;
  throw common::ValueError("Function '" + name + "' is not found among the tools of agent '" + agent_name + "'.");
}

}  // namespace

aio::awaitable<FunctionCallsOutcome> run_function_calls(std::vector<FunctionCall> calls, Tools tools,
                                                        std::string agent_name) {
  std::vector<ToolPtr> chosen;
  for (const auto& call : calls) chosen.push_back(find_tool(tools, call.name, agent_name));

  std::vector<std::shared_ptr<ToolContext>> contexts;
  aio::CompletionQueue<json::value> queue(co_await aio::asio::this_coro::executor);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    contexts.push_back(std::make_shared<ToolContext>(calls[i].id, agent_name));
    queue.spawn(run_tool(chosen[i], calls[i].args, contexts.back()));
  }
  std::vector<std::optional<json::value>> results(calls.size());
  std::exception_ptr failure;
  // Every call ends before the outcome is told, so no tool outlives the step.
  while (auto completed = co_await queue.next_outcome()) {
    if (auto* error = std::get_if<std::exception_ptr>(&completed->outcome)) {
      if (!failure) failure = *error;
    } else {
      results[completed->index] = std::move(std::get<json::value>(completed->outcome));
    }
  }
  if (failure) std::rethrow_exception(failure);

  FunctionCallsOutcome outcome;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto& result = *results[i];
    const auto& context = *contexts[i];
    if (context.actions.transfer_to_agent) outcome.transfer_to_agent = context.actions.transfer_to_agent;
    if (context.requested_auth_config())
      outcome.credential_requests.emplace_back(calls[i].id, *context.requested_auth_config());
    if (chosen[i]->is_long_running && result.is_null()) continue;
    json::object response = result.is_object() ? std::move(result.as_object()) : json::object{{"result", std::move(result)}};
    outcome.responses.push_back(FunctionResponse{calls[i].id, calls[i].name, std::move(response)});
  }
  co_return outcome;
}

}  // namespace tarn_agents::adk
