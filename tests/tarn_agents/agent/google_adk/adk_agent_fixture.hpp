#pragma once
// Helpers of the Google ADK agent's tests: functions as tools, and the
// agent's streams read to their end.

#include "fakes/scripted_invoker/scripted_invoker.hpp"
#include "tarn_agents/agent/google_adk/google_adk_agent.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <string>
#include <vector>

namespace tarn_agents::testing {

namespace adk = tarn_agents::adk;
namespace aio = tarn_agents::aio;
namespace json = boost::json;
namespace fs = scripted_invoker;
using tarn_agents::GoogleADKAgent;
using tarn_agents::GoogleADKAgentOptions;
using tarn_agents::RunArgs;

inline adk::FunctionPtr function(std::string name, adk::Function::Body body) {
  auto func = std::make_shared<adk::Function>();
  func->name = std::move(name);
  func->description = "Tool " + func->name;
  func->body = std::move(body);
  return func;
}

inline adk::FunctionPtr forecast() {
  return function("get_forecast", [](json::object args, std::shared_ptr<adk::ToolContext>) -> aio::awaitable<json::value> {
    co_return json::value("Sunny on " + std::string(args.at("day").as_string()));
  });
}

inline std::shared_ptr<GoogleADKAgent> weather_agent(GoogleADKAgentOptions options = {}) {
  if (options.tools.empty()) options.tools = {forecast()};
  return std::make_shared<GoogleADKAgent>("weather", "You forecast the weather.", "gemini-2.0-flash",
                                          std::move(options));
}

inline aio::awaitable<std::vector<std::string>> read_texts(std::shared_ptr<GoogleADKAgent> agent, std::string query,
                                                           RunArgs args) {
  std::vector<std::string> out;
  auto stream = agent->arun_stream(std::move(query), std::move(args));
  while (auto chunk = co_await stream.next()) out.push_back(std::get<std::string>(*chunk));
  co_return out;
}

inline std::vector<std::string> stream_texts(std::shared_ptr<GoogleADKAgent> agent, std::string query, RunArgs args = {}) {
  return aio::run_blocking([&] { return read_texts(agent, query, args); });
}

inline aio::awaitable<std::vector<json::object>> read_records(std::shared_ptr<GoogleADKAgent> agent, std::string query,
                                                              RunArgs args) {
  std::vector<json::object> out;
  auto stream = agent->arun_a2a_stream(std::move(query), std::move(args));
  while (auto record = co_await stream.next()) out.push_back(std::move(*record));
  co_return out;
}

inline std::vector<json::object> status_records(std::shared_ptr<GoogleADKAgent> agent, std::string query,
                                                RunArgs args = {}) {
  return aio::run_blocking([&] { return read_records(agent, query, args); });
}

inline json::value output_of(const tarn_agents::AgentRunResult& result, const char* key) {
  return result.get<json::value>(key);
}

}  // namespace tarn_agents::testing
