#pragma once
// An A2A message: one turn of a conversation between a user and an agent.

#include "tarn_agents/platform/a2a/parts.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::a2a {

enum class Role { user, agent };

std::string_view to_string(Role role) noexcept;
// Throws common::ValueError for a text that names no role.
Role role_from_string(std::string_view text);

struct Message {
  Role role = Role::user;
  std::vector<Part> parts;
  std::string message_id;
  std::optional<std::string> task_id;
  std::optional<std::string> context_id;
  std::optional<std::vector<std::string>> reference_task_ids;
  std::optional<std::vector<std::string>> extensions;
  std::optional<json::object> metadata;

  static Message from_json(const json::value& value, const std::string& path = "message");
  json::object to_json() const;
};

}  // namespace tarn_agents::a2a
