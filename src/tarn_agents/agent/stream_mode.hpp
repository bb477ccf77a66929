#pragma once
// The modes in which the agent graph is streamed.

#include <string_view>

namespace tarn_agents {

enum class StreamMode {
  VALUES,  // "values": the whole graph state after each step
  CUSTOM,  // "custom": what nodes and tools write to the stream themselves
};

std::string_view to_string(StreamMode mode) noexcept;
// The member for a text value; any other text is a ValueError.
StreamMode stream_mode_from_string(std::string_view text);

inline bool operator==(StreamMode mode, std::string_view text) noexcept { return to_string(mode) == text; }

}  // namespace tarn_agents
