#pragma once
// Parameters of the A2A methods: sending a message and naming a task.

#include "tarn_agents/platform/a2a/message.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::a2a {

struct MessageSendConfiguration {
  std::optional<std::vector<std::string>> accepted_output_modes;
  std::optional<bool> blocking;
  std::optional<std::int64_t> history_length;
  std::optional<json::object> push_notification_config;

  static MessageSendConfiguration from_json(const json::value& value, const std::string& path = "configuration");
  json::object to_json() const;
};

// `message/send` and `message/stream`.
struct MessageSendParams {
  Message message;
  std::optional<MessageSendConfiguration> configuration;
  std::optional<json::object> metadata;

  static MessageSendParams from_json(const json::value& value, const std::string& path = "params");
  json::object to_json() const;
};

// `tasks/get`.
struct TaskQueryParams {
  std::string id;
  std::optional<std::int64_t> history_length;
  std::optional<json::object> metadata;

  static TaskQueryParams from_json(const json::value& value, const std::string& path = "params");
  json::object to_json() const;
};

// `tasks/cancel` and `tasks/resubscribe`.
struct TaskIdParams {
  std::string id;
  std::optional<json::object> metadata;

  static TaskIdParams from_json(const json::value& value, const std::string& path = "params");
  json::object to_json() const;
};

}  // namespace tarn_agents::a2a
