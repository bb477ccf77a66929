#pragma once
// The two fields the streaming clients read of an A2A response record.

#include <boost/json/object.hpp>

#include <string>

namespace tarn_agents::examples {

// "task_state" as text; empty when missing.
inline std::string task_state_of(const boost::json::object& record) {
  const auto* state = record.if_contains("task_state");
  return state && state->is_string() ? std::string(state->get_string()) : std::string();
}

// "content" as text; empty when missing.
inline std::string content_of(const boost::json::object& record) {
  const auto* content = record.if_contains("content");
  return content && content->is_string() ? std::string(content->get_string()) : std::string();
}

// Whether the record reports a failure: the client's own error record, or a
// task the server failed.
inline bool is_failure(const boost::json::object& record) {
  const auto* status = record.if_contains("status");
  return (status && status->is_string() && status->get_string() == "error") || task_state_of(record) == "failed";
}

}  // namespace tarn_agents::examples
