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
std::shared_ptr<chat::ChatOpenAI> gpt_4_1_chat_model();

// The text form of the result's "output", "None" when it has none.
std::string output_or_none(const AgentRunResult& result);

// The text form of the result's "output"; a KeyError when it has none.
std::string output_of(const AgentRunResult& result);

// Run arguments whose `configurable` holds only {"thread_id": thread_id}.
RunArgs thread_args(const std::string& thread_id);

// The nearest ".env" file from the working directory up, loaded as the
// environment-file library does by default; with `override` its values
// replace variables already set.
void load_env_file(bool override);

// Writes a streamed piece at once, without a line break.
void print_piece(const std::string& text);

// Prints each text item of `stream` as it arrives and passes over the
// records; returns the printed text.
aio::awaitable<std::string> print_text_items(aio::AsyncGenerator<AgentStreamChunk> stream);

}  // namespace tarn_agents::examples
