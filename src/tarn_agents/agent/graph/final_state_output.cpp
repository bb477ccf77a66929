#include "tarn_agents/agent/graph/detail/final_state_output.hpp"

#include "tarn_agents/agent/graph/detail/state_reads.hpp"

#include "tarn_agents/platform/chat/messages.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <optional>

namespace tarn_agents {

namespace json = boost::json;

namespace {

constexpr const char* NO_OUTPUT = "Error: Could not extract output from agent's final state.";

std::optional<json::value> output_of_state(const graph::State& dict_state) {
  std::optional<json::value> answer;
  const chat::Messages* messages = graph_agent::state_messages(dict_state);
  if (messages && !messages->empty() && messages->back()) {
    const chat::Message& last = *messages->back();
    if (last.is_ai()) {
      answer = !common::is_truthy(last.content) ? json::value("") : last.content;
    } else {
      answer = last.content;
    }
  }
  if (!answer) {
    if (auto* text = dict_state.get_if<std::string>("output")) {
      answer = json::value(*text);
    } else if (auto* json = dict_state.get_if<json::value>("output"); json && json->is_string()) {
      answer = *json;
    }
  }
  return answer;
}

std::optional<json::value> output_of_list(const graph::Value& list_state) {
  if (auto* messages = list_state.get_if<chat::Messages>()) {
    if (messages->empty() || !messages->back()) return std::nullopt;
    const chat::Message& last = *messages->back();
    if (last.is_ai() && !last.content.is_null()) return last.content;
    return std::nullopt;
  }
  if (auto* list = list_state.get_if<json::array>()) {
    if (list->empty()) return std::nullopt;
    if (list->back().is_string()) return list->back();
  }
  return std::nullopt;
}

}  // namespace

json::value final_state_output(const graph::State& final_state_result) {
  auto answer = output_of_state(final_state_result);
  return answer ? std::move(*answer) : json::value(NO_OUTPUT);
}

json::value final_state_output(const graph::Value& final_state_result) {
  std::optional<json::value> answer;
  if (auto* state = final_state_result.get_if<graph::State>()) {
    answer = output_of_state(*state);
  } else if (final_state_result.is<std::string>() || final_state_result.is<chat::Messages>()) {
    answer = final_state_result.is<std::string>() ? std::optional<json::value>(final_state_result.as<std::string>())
                                                  : output_of_list(final_state_result);
  } else if (auto* json = final_state_result.get_if<json::value>()) {
    if (json->is_string()) {
      answer = *json;
    } else if (json->is_array()) {
      answer = output_of_list(final_state_result);
    } else if (json->is_object()) {
      // A plain map holds no message objects: only its "output" text counts.
      const auto* output = json->get_object().if_contains("output");
      if (output && output->is_string()) answer = *output;
    }
  }
  return answer ? std::move(*answer) : json::value(NO_OUTPUT);
}

}  // namespace tarn_agents
