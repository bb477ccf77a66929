#pragma once
// Log levels: the standard numbers and their names.

#include <string>

namespace tarn_agents::logkit {

inline constexpr int NOTSET = 0;
inline constexpr int DEBUG = 10;
inline constexpr int INFO = 20;
inline constexpr int WARNING = 30;
inline constexpr int ERROR = 40;
inline constexpr int CRITICAL = 50;

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "NOTSET"; any other
// number reads "Level <n>".
std::string level_name(int level);

}  // namespace tarn_agents::logkit
