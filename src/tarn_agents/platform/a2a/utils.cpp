#include "tarn_agents/platform/a2a/utils.hpp"

#include "tarn_agents/platform/common/ids.hpp"

namespace tarn_agents::a2a {

std::vector<std::string> get_text_parts(const std::vector<Part>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts)
    if (const auto* text = std::get_if<TextPart>(&p)) out.push_back(text->text);
  return out;
}

Message new_agent_text_message(std::string text, std::optional<std::string> context_id,
                               std::optional<std::string> task_id) {
  Message m;
  m.role = Role::agent;
  m.parts.push_back(TextPart{std::move(text), std::nullopt});
  m.message_id = common::uuid4();
  m.task_id = std::move(task_id);
  m.context_id = std::move(context_id);
  return m;
}

Artifact new_artifact(std::vector<Part> parts, std::string name, std::optional<std::string> description) {
  Artifact a;
  a.artifact_id = common::uuid4();
  a.name = std::move(name);
  a.description = std::move(description);
  a.parts = std::move(parts);
  return a;
}

Artifact new_text_artifact(std::string name, std::string description, std::string text) {
  std::vector<Part> parts;
  parts.push_back(TextPart{std::move(text), std::nullopt});
  return new_artifact(std::move(parts), std::move(name), std::move(description));
}

}  // namespace tarn_agents::a2a
