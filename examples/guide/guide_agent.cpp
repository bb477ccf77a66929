// guide_agent
//
// The agent of docs/guide.md: the typed forecast tool, a graph agent that
// keeps its conversation threads and its tools' outputs, asked once to the
// end (`run`) and once as a stream (`arun_stream`) on the same thread.
// Needs OPENAI_API_KEY; OPENAI_BASE_URL points it at any OpenAI-compatible
// server. MEM0_API_KEY switches on memory, OBJECT_STORAGE_URL (with _USER,
// _PASSWORD, _BUCKET) keeps the tool outputs in that bucket.

#include "forecast_tool.hpp"

#include <tarn_agents/storage/storage.hpp>
#include <tarn_agents/utils/langgraph/tool_output_management.hpp>

#include <cstdlib>
#include <iostream>

namespace json = boost::json;
using namespace tarn_agents;

// Tool outputs: in an S3 bucket when OBJECT_STORAGE_URL is set, else in memory.
std::shared_ptr<ToolOutputManager> tool_outputs() {
  ToolOutputConfig config;
  if (std::getenv("OBJECT_STORAGE_URL")) {
    auto bucket = std::make_shared<MinioObjectStorage>(MinioConfig::from_env());
    config.storage_provider = std::make_shared<ObjectStorageProvider>(bucket, "tool_outputs", /*use_json=*/true);
  }
  return std::make_shared<ToolOutputManager>(config);
}

std::shared_ptr<LangGraphReactAgent> make_agent() {
  auto tool = guide::forecast_tool();
  tool->store_final_output = true;  // later calls may pass "$tool_output.<call id>"

  LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1-mini";
  options.tools = ToolList{tool};
  options.checkpointer = std::make_shared<graph::MemorySaver>();  // keeps each thread's messages
  options.tool_output_manager = tool_outputs();
  if (std::getenv("MEM0_API_KEY")) {
    options.kwargs = json::object{{"memory_backend", "mem0"}, {"agent_id", "guide-weather"}};
  }
  return std::make_shared<LangGraphReactAgent>("WeatherAgent", "You answer weather questions with the forecast tool.",
                                               std::move(options));
}

void print_run(const AgentRunResult& result) {
  std::cout << "output: " << json::serialize(result.get<json::value>("output")) << "\n";
  const auto& final_state = result.get<graph::State>("full_final_state");
  for (const chat::MessagePtr& message : final_state.get<chat::Messages>("messages")) {
    std::cout << "  " << chat::to_string(message->type) << ": " << message->text();
    for (const chat::ToolCall& call : message->tool_calls)
      std::cout << "[calls " << call.name << " " << json::serialize(call.args) << "]";
    std::cout << "\n";
  }
}

aio::awaitable<void> print_stream(std::shared_ptr<LangGraphReactAgent> agent, std::string query, RunArgs args) {
  auto stream = agent->arun_stream(std::move(query), std::move(args));
  while (auto chunk = co_await stream.next()) {
    if (auto* text = std::get_if<std::string>(&*chunk)) {
      std::cout << "text: " << *text << "\n";
    } else {
      std::cout << "record: " << json::serialize(std::get<json::object>(*chunk)) << "\n";
    }
  }
}

// The tool calls and results of a run, from its event records.
aio::awaitable<void> print_tool_events(std::shared_ptr<LangGraphReactAgent> agent, std::string query) {
  auto records = agent->arun_a2a_stream(std::move(query));
  while (auto record = co_await records.next()) {
    const auto* event = std::get_if<A2AEvent>(&*record);
    if (!event) {  // a map: a tool's own progress record, or the status of a failed run
      std::cout << "record: " << json::serialize(std::get<json::object>(*record)) << "\n";
      continue;
    }
    const auto type = event->event_type.member();
    if (type == A2AStreamEventType::TOOL_CALL && event->tool_info) {
      for (const json::value& call : ToolCallInfo::from_json(*event->tool_info).tool_calls) {
        std::cout << "call " << std::string_view(call.at("name").as_string()) << " "
                  << json::serialize(call.at("args")) << "\n";
      }
    } else if (type == A2AStreamEventType::TOOL_RESULT && event->tool_info) {
      ToolResultInfo result = ToolResultInfo::from_json(*event->tool_info);
      std::cout << "result of " << result.name << ": " << result.output << "\n";
    } else if (type == A2AStreamEventType::FINAL_RESPONSE) {
      std::cout << "answer: " << event->content << "\n";
    }
  }
}

int main() try {
  std::cout << "schema: " << json::serialize(guide::forecast_tool()->args_schema) << "\n";
  auto agent = make_agent();

  RunArgs args;
  args.configurable = std::make_shared<json::value>(json::object{{"thread_id", "guide-thread"}});
  print_run(agent->run("Will it rain in Jakarta on Monday?", args));

  // The same thread: the checkpointer gives the model the first exchange too.
  aio::run_blocking([&] { return print_stream(agent, "And on Tuesday, in Fahrenheit?", args); });

  // A new thread, followed call by call.
  aio::run_blocking([&] { return print_tool_events(agent, "Will it rain in Lima on Wednesday?"); });
} catch (const std::exception& e) {
  std::cerr << e.what() << "\n";
  return 1;
}
