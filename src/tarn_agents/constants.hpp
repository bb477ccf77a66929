#pragma once
// Package-wide constants.

#include <filesystem>

namespace tarn_agents {

// The package's root directory (the source directory of this file).
inline const std::filesystem::path BASE_DIR = std::filesystem::absolute(std::filesystem::path(__FILE__).parent_path());
inline constexpr int DEFAULT_AGENT_TIMEOUT = 120;
inline constexpr int LAST_N_CHATS = 10;
inline constexpr int MAX_MEMORY_TOKENS = 32000;
// User and model texts in the memory-save log line are cut to this many
// characters (and "..." appended when longer).
inline constexpr int TEXT_PREVIEW_LENGTH = 50;

}  // namespace tarn_agents
