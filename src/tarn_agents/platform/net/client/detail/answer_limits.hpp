#pragma once
// How much of an answer's framing the client holds unparsed, on every path:
// the head (curl's own limit for it), a chunk's size line with its
// extensions, and a trailer block; far beyond what a server sends.

#include "tarn_agents/platform/net/detail/message_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn_agents::net::detail {

inline constexpr std::uint32_t ANSWER_HEAD_LIMIT = 300 * 1024;
inline constexpr std::size_t ANSWER_CHUNK_LINE_LIMIT = 64 * 1024;
inline constexpr std::size_t ANSWER_TRAILER_LIMIT = ANSWER_HEAD_LIMIT;

// Why an answer whose chunk lines passed their framing room (ChunkedLines)
// fails, in the words of the body limit's failure, alike on every path.
inline std::string chunk_extensions_exceed() {
  return "response chunk extensions exceed " + ChunkedLines::describe_framing_room();
}

}  // namespace tarn_agents::net::detail
