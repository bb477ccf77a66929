#pragma once
// What the graph-agent programs share: the chat model they run on, the
// "output" of a run result (read leniently or by key), a run argument with
// only a thread id, the environment-file loading of the programs that read
// one, and the printing of a stream's text items as they arrive.

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/types/run_args.hpp"
#include "tarn_agents/utils/env_file.hpp"

#include "tarn_agents/platform/aio/awaitable.hpp"
#include "tarn_agents/platform/aio/generator.hpp"
#include "tarn_agents/platform/chat/chat_openai.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <boost/json.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <variant>

namespace tarn_agents::examples {

inline constexpr const char* ARITHMETIC_QUERY =
    "What is the sum of 23 and 47? And then add 10 to that, then add 5 more.";
inline constexpr const char* STREAMING_CALCULATOR_INSTRUCTION =
    "You are a helpful calculator assistant that can add numbers. When asked to add numbers, use the add_numbers "
    "tool. Explain your steps clearly for streaming demonstration.";

// LangChain's OpenAI chat model as the programs build it: "gpt-4.1" at
// temperature 0, with the key and address from the environment.
inline std::shared_ptr<chat::ChatOpenAI> gpt_4_1_chat_model() {
  chat::ChatOpenAIOptions options;
  options.model = "gpt-4.1";
  options.temperature = 0.0;
  return chat::ChatOpenAI::create(std::move(options));
}

// The text form of the result's "output", "None" when it has none.
inline std::string output_or_none(const AgentRunResult& result) {
  const auto* output = result.find("output");
  return output ? common::py_str(output->as<boost::json::value>()) : std::string("None");
}

// The text form of the result's "output"; a KeyError when it has none.
inline std::string output_of(const AgentRunResult& result) {
  return common::py_str(result.at("output").as<boost::json::value>());
}

// Run arguments whose `configurable` holds only {"thread_id": thread_id}.
inline RunArgs thread_args(const std::string& thread_id) {
  RunArgs args;
  args.configurable = std::make_shared<boost::json::value>(boost::json::object{{"thread_id", thread_id}});
  return args;
}

// The nearest ".env" file from the working directory up, loaded as the
// environment-file library does by default; with `override` its values
// replace variables already set.
inline void load_env_file(bool override) { load_dotenv(find_dotenv(), override); }

// Writes a streamed piece at once, without a line break.
inline void print_piece(const std::string& text) { std::cout << text << std::flush; }

// Prints each text item of `stream` as it arrives and passes over the
// records; returns the printed text.
inline aio::awaitable<std::string> print_text_items(aio::AsyncGenerator<AgentStreamChunk> stream) {
  std::string printed;
  while (auto item = co_await stream.next()) {
    if (const auto* text = std::get_if<std::string>(&*item)) {
      print_piece(*text);
      printed += *text;
    }
  }
  co_return printed;
}

}  // namespace tarn_agents::examples
