// hello_world_langflow_agent
//
// Example demonstrating basic Langflow agent usage: an agent that runs one
// chat flow of the Langflow server at LANGFLOW_EXAMPLE_BASE_URL checks the
// server's health, answers "Hello, how are you?" with `arun` and again as a
// stream, then shows a conversation kept by a thread id: the flow remembers
// a name within one thread and not in a new one. The key comes from
// LANGFLOW_API_KEY (also read from a local .env file). A failed plain call
// ends the program with exit status 1; failures in the stream and in the
// conversation are printed and the program goes on.

#include "examples/common/langflow_example.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/agent/langflow/langflow_agent.hpp"
#include "tarn_agents/clients/langflow/client.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/ids.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <iostream>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace json = boost::json;

namespace {

using namespace tarn_agents;
using namespace tarn_agents::examples;

const std::string SEPARATOR(50, '-');

std::string reply_of(const AgentRunResult& result) { return common::py_str(result.get<json::value>("output")); }

RunArgs in_thread(const std::string& thread_id) {
  RunArgs args;
  args.configurable = std::make_shared<json::value>(json::object{{"thread_id", thread_id}});
  return args;
}

// The error and, for a chained runtime error, its causes, one a line.
void print_trace(const std::exception_ptr& error) {
  std::exception_ptr current = error;
  for (int depth = 0; current && depth < 10; ++depth) {
    try {
      std::rethrow_exception(current);
    } catch (const common::RuntimeError& e) {
      std::cerr << (depth ? "caused by " : "") << e.kind() << ": " << e.what() << "\n";
      current = e.cause();
    } catch (const std::exception& e) {
      std::cerr << (depth ? "caused by " : "") << common::error_kind(e) << ": " << e.what() << "\n";
      current = nullptr;
    }
  }
}

aio::awaitable<void> main_async() {
  auto agent = std::make_shared<LangflowAgent>(
      "HelloWorldLangflow", "You are a helpful assistant powered by Langflow", LANGFLOW_EXAMPLE_FLOW_ID,
      LangflowAgentOptions{.description = "A simple Langflow agent for demonstration",
                           .base_url = LANGFLOW_EXAMPLE_BASE_URL});
  std::cout << "Created agent: " << agent->name << "\n";
  std::cout << "Flow ID: " << agent->flow_id << "\n";
  std::cout << "API Base URL: " << agent->api_client->base_url << "\n";

  std::cout << "Testing health check..." << std::endl;
  const bool healthy = co_await agent->health_check();
  std::cout << "API Health: " << (healthy ? "✓ Healthy" : "✗ Unhealthy") << "\n";
  std::cout << SEPARATOR << "\n";

  std::cout << "Example 1: Regular execution" << std::endl;
  auto first = co_await agent->arun("Hello, how are you?");
  std::cout << "Message 1: " << reply_of(first) << "\n";
  std::cout << SEPARATOR << "\n";

  std::cout << "Example 2: Regular streaming" << std::endl;
  std::optional<std::string> stream_error;
  try {
    std::cout << "Streaming response:" << std::endl;
    auto stream = agent->arun_stream("Hello, how are you?");
    while (auto item = co_await stream.next()) {
      if (const auto* text = std::get_if<std::string>(&*item)) {
        std::cout << *text << std::endl;
      } else {
        std::cout << common::py_repr(json::value(std::get<json::object>(*item))) << std::endl;
      }
    }
    std::cout << std::endl;
  } catch (const std::exception& e) {
    stream_error = e.what();
  }
  if (stream_error) std::cout << "Streaming Error: " << *stream_error << "\n";
  std::cout << SEPARATOR << "\n";

  std::cout << "Example 3: Session management" << std::endl;
  const std::string thread_id = "conversation-" + common::uuid4();
  std::exception_ptr session_error;
  try {
    auto named = co_await agent->arun("My name is Alice", in_thread(thread_id));
    std::cout << "Message 1: " << reply_of(named) << std::endl;
    auto recalled = co_await agent->arun("What's my name?", in_thread(thread_id));
    std::cout << "Message 2: " << reply_of(recalled) << std::endl;
    auto fresh = co_await agent->arun("What's my name?", in_thread("new-conversation-" + common::uuid4()));
    std::cout << "Message 3 (new thread): " << reply_of(fresh) << std::endl;
  } catch (const std::exception&) {
    session_error = std::current_exception();
  }
  if (session_error) {
    std::cout << "Session Error: " << common::exception_message(session_error) << std::endl;
    print_trace(session_error);
  }

  std::cout << SEPARATOR << "\n";
  std::cout << "Demo completed!" << std::endl;
}

}  // namespace

int main() {
  // Variables already set win over the file's.
  if (run_program([] { load_dotenv(find_dotenv(), false); }) != 0) return 1;
  return run_program([] { aio::run_blocking(main_async); });
}
