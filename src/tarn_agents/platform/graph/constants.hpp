#pragma once
// Reserved node names: where a run starts and where it ends.

namespace tarn_agents::graph {

inline constexpr const char* START = "__start__";
inline constexpr const char* END = "__end__";

// Steps a run may take when its configuration sets no limit.
inline constexpr int DEFAULT_RECURSION_LIMIT = 25;

}  // namespace tarn_agents::graph
