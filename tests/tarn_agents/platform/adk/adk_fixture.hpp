#pragma once
// Helpers of the runtime's tests: agents over the scripted model, function
// tools from lambdas, and a run collected into its events.

#include "fakes/scripted_invoker/scripted_invoker.hpp"
#include "tarn_agents/platform/adk/function_tool.hpp"
#include "tarn_agents/platform/adk/llm_agent.hpp"
#include "tarn_agents/platform/adk/runner.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <string>
#include <vector>

namespace tarn_agents::testing {

namespace adk = tarn_agents::adk;
namespace aio = tarn_agents::aio;
namespace json = boost::json;

inline adk::ToolPtr tool(std::string name, adk::Function::Body body, bool long_running = false) {
  auto func = std::make_shared<adk::Function>();
  func->name = std::move(name);
  func->description = "test tool " + func->name;
  func->body = std::move(body);
  func->is_long_running = long_running;
  return std::make_shared<adk::FunctionTool>(func);
}

inline adk::Content user_text(std::string text) {
  return adk::Content("user", std::vector<adk::Part>{adk::Part::from_text(std::move(text))});
}

inline aio::awaitable<std::vector<adk::Event>> read_all(adk::Runner runner, std::string user, std::string session,
                                                        adk::Content message) {
  std::vector<adk::Event> events;
  auto stream = runner.run_async(std::move(user), std::move(session), std::move(message));
  while (auto event = co_await stream.next()) events.push_back(std::move(*event));
  co_return events;
}

// Creates the session when needed and runs the message to the end.
inline std::vector<adk::Event> run(const adk::Runner& runner, std::shared_ptr<adk::InMemorySessionService> sessions,
                                   const std::string& text, std::string session = "s1", std::string user = "u1") {
  sessions->create_session(runner.app_name(), user, session);
  return aio::run_blocking([&] { return read_all(runner, user, session, user_text(text)); });
}

inline std::string text_of(const adk::Event& event) {
  std::string text;
  if (event.content && event.content->parts)
    for (const auto& part : *event.content->parts)
      if (part.text) text += *part.text;
  return text;
}

}  // namespace tarn_agents::testing
