#pragma once
// Names of the memory adapter operations and the memory defaults shared by
// the graph agent and the adapters.

#include <string_view>

namespace tarn_agents {

// The adapter operations an agent asks a memory for, by name.
struct MemoryMethod {
  static constexpr std::string_view SEARCH = "search";
  static constexpr std::string_view SAVE_INTERACTION = "save_interaction";
  static constexpr std::string_view FORMAT_HITS = "format_hits";
};

struct MemoryDefaults {
  static constexpr int MAX_ITEMS = 8;            // memories rendered into one prompt block
  static constexpr int RETRIEVAL_LIMIT = 5;      // memories asked for in one search
  static constexpr int MAX_CHARS = 1500;         // cut of a saved text
  static constexpr int LOG_PREVIEW_LENGTH = 100;
  static constexpr std::string_view AGENT_ID_PREFIX = "agent-";
  static constexpr std::string_view MEMORY_TAG_OPEN = "<RELEVANT_MEMORY>";
  static constexpr std::string_view MEMORY_TAG_CLOSE = "</RELEVANT_MEMORY>";
  static constexpr std::string_view DEFAULT_USER_ID = "default";
};

}  // namespace tarn_agents
