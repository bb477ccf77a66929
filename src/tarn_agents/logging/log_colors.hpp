#pragma once
// Terminal colour codes and the size limits of the log line formats.

#include <string>
#include <string_view>

namespace tarn_agents {

// ANSI select-graphic-rendition sequences, written into lines unchanged.
inline constexpr std::string_view LIGHTBLACK_EX = "\x1b[90m";
inline constexpr std::string_view GREEN = "\x1b[32m";
inline constexpr std::string_view YELLOW = "\x1b[33m";
inline constexpr std::string_view RED = "\x1b[31m";
inline constexpr std::string_view MAGENTA = "\x1b[35m";
inline constexpr std::string_view WHITE = "\x1b[37m";
inline constexpr std::string_view RESET_ALL = "\x1b[0m";

// "[time.msecs name LEVEL]" in grey, then the message.
inline const std::string DEFAULT_LOG_FORMAT =
    std::string(LIGHTBLACK_EX) + "[%(asctime)s.%(msecs)03d %(name)s %(levelname)s]" + std::string(RESET_ALL) +
    " %(message)s";
inline const std::string DEFAULT_DATE_FORMAT = "%d/%m/%Y %H:%M:%S";

// DEBUG: reset (no colour), INFO: green, WARNING: yellow, ERROR: red,
// CRITICAL: magenta, any other level: white.
std::string_view log_color(int level) noexcept;

inline constexpr std::size_t MAX_LOG_COLORS_LENGTH = 5;  // the longest code of log_color()
inline constexpr std::string_view TRUNCATED_MESSAGE = "... [TRUNCATED]";
// A cut message with its marker, wrapped in the widest colour code and the
// reset code, is exactly 500,000 characters.
inline constexpr std::size_t MAX_MESSAGE_LENGTH =
    500000 - MAX_LOG_COLORS_LENGTH - TRUNCATED_MESSAGE.size() - RESET_ALL.size();
static_assert(MAX_MESSAGE_LENGTH == 499976);

}  // namespace tarn_agents
