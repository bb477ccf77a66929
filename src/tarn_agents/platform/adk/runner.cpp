#include "tarn_agents/platform/adk/runner.hpp"

#include "tarn_agents/platform/adk/detail/function_calls.hpp"
#include "tarn_agents/platform/adk/model.hpp"
#include "tarn_agents/platform/adk/detail/request_builder.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"

namespace tarn_agents::adk {

namespace json = boost::json;

namespace {

// One run: the names of its session, the agent whose turn it is and the
// model calls made so far.
struct Invocation {
  std::string id = "e-" + common::uuid4();
  LlmAgentPtr agent;
  std::shared_ptr<InMemorySessionService> sessions;
  std::string app_name;
  std::string user_id;
  std::string session_id;
  RunConfig config;
  int llm_calls = 0;

  Event event(std::string author, Content content) const {
    Event event;
    event.id = common::uuid4();
    event.invocation_id = id;
    event.author = std::move(author);
    event.content = std::move(content);
    return event;
  }

  void record(const Event& event) const { sessions->append_event(app_name, user_id, session_id, event); }

  std::vector<Event> history() const {
    auto session = sessions->get_session(app_name, user_id, session_id);
    if (!session) throw common::ValueError("Session not found: " + session_id);
    return std::move(session->events);
  }
};

std::optional<std::set<std::string>> long_running_ids(const std::vector<FunctionCall>& calls, const Tools& tools) {
  std::set<std::string> ids;
  for (const auto& call : calls)
    for (const auto& tool : tools)
      if (tool->name == call.name && tool->is_long_running) ids.insert(call.id);
  if (ids.empty()) return std::nullopt;
  return ids;
}

Event credential_request_event(const Invocation& run, const FunctionCallsOutcome& outcome) {
  std::vector<Part> parts;
  std::set<std::string> ids;
  for (const auto& [call_id, auth_config] : outcome.credential_requests) {
    std::string id = "adk-" + common::uuid4();
    ids.insert(id);
    parts.push_back(Part::from_function_call(FunctionCall{
        id, REQUEST_CREDENTIAL_FUNCTION_CALL_NAME,
        json::object{{"function_call_id", call_id}, {"auth_config", auth_config}}}));
  }
  auto event = run.event(run.agent->name(), Content("model", std::move(parts)));
  event.long_running_tool_ids = std::move(ids);
  return event;
}

LlmAgentPtr transfer_target(const LlmAgent& from, const std::string& name) {
  for (auto& target : from.transfer_targets())
    if (target->name() == name) return target;
  throw common::ValueError("Agent '" + name + "' is not an agent that '" + from.name() + "' can transfer to.");
}

aio::awaitable<void> run_invocation(std::shared_ptr<Invocation> run, Content new_message, aio::Yield<Event> yield) {
  if (!run->sessions->get_session(run->app_name, run->user_id, run->session_id))
    throw common::ValueError("Session not found: " + run->session_id);
  run->record(run->event("user", std::move(new_message)));

  while (true) {
    if (++run->llm_calls > run->config.max_llm_calls)
      throw common::RuntimeError("Max number of llm calls limit of " + std::to_string(run->config.max_llm_calls) +
                                 " exceeded");
    auto agent = run->agent;
    auto tools = tools_of(*agent);
    auto request = build_request(*agent, run->history());
    auto llm = make_llm(agent->model());
    auto response = co_await llm->generate_content_async(std::move(request));

    auto model_event = run->event(agent->name(), std::move(response.content));
    auto calls = model_event.function_calls();
    model_event.long_running_tool_ids = long_running_ids(calls, tools);
    run->record(model_event);
    co_await yield(model_event);
    if (calls.empty()) co_return;

    auto outcome = co_await run_function_calls(calls, tools, agent->name());
    if (!outcome.responses.empty()) {
      std::vector<Part> parts;
      for (auto& response_part : outcome.responses) parts.push_back(Part::from_function_response(std::move(response_part)));
      auto response_event = run->event(agent->name(), Content("user", std::move(parts)));
      response_event.actions.transfer_to_agent = outcome.transfer_to_agent;
      run->record(response_event);
      co_await yield(response_event);
    }
    if (!outcome.credential_requests.empty()) {
      auto request_event = credential_request_event(*run, outcome);
      run->record(request_event);
      co_await yield(request_event);
      co_return;
    }
    // A call left to the outside world ends the turn.
    if (model_event.long_running_tool_ids) co_return;
    if (outcome.transfer_to_agent) run->agent = transfer_target(*agent, *outcome.transfer_to_agent);
  }
}

}  // namespace

Runner::Runner(LlmAgentPtr agent, std::string app_name, std::shared_ptr<InMemorySessionService> session_service,
               RunConfig run_config)
    : agent_(std::move(agent)),
      app_name_(std::move(app_name)),
      session_service_(std::move(session_service)),
      run_config_(run_config) {
  if (!agent_) throw common::ValueError("Runner needs an agent");
  if (!session_service_) throw common::ValueError("Runner needs a session service");
  if (run_config_.max_llm_calls < 1) throw common::ValueError("max_llm_calls must be at least 1");
}

aio::AsyncGenerator<Event> Runner::run_async(std::string user_id, std::string session_id, Content new_message) const {
  auto run = std::make_shared<Invocation>();
  run->agent = agent_;
  run->sessions = session_service_;
  run->app_name = app_name_;
  run->user_id = std::move(user_id);
  run->session_id = std::move(session_id);
  run->config = run_config_;
  return aio::AsyncGenerator<Event>(
      [run, message = std::move(new_message)](aio::Yield<Event> yield) { return run_invocation(run, message, yield); });
}

}  // namespace tarn_agents::adk
