#pragma once
// Small builders and readers over the protocol types that agents and
// executors share.

#include "tarn_agents/platform/a2a/task.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::a2a {

// The texts of the text parts, in order; other parts are skipped.
std::vector<std::string> get_text_parts(const std::vector<Part>& parts);

// An agent message with one text part and a new message id.
Message new_agent_text_message(std::string text, std::optional<std::string> context_id = std::nullopt,
                               std::optional<std::string> task_id = std::nullopt);

// An artifact of the given parts with a new artifact id.
Artifact new_artifact(std::vector<Part> parts, std::string name, std::optional<std::string> description = std::nullopt);

// An artifact with one text part and a new artifact id.
Artifact new_text_artifact(std::string name, std::string description, std::string text);

}  // namespace tarn_agents::a2a
