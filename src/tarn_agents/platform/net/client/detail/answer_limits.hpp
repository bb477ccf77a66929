#pragma once
// How much of an answer's framing the client holds unparsed, on every path:
// the head (curl's own limit for it), a chunk's size line with its
// extensions (ChunkedLines::LINE_LIMIT, as the server takes), and a trailer
// block; far beyond what a server sends.

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/detail/message_lines.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn_agents::net::detail {

inline constexpr std::uint32_t ANSWER_HEAD_LIMIT = 300 * 1024;
inline constexpr std::size_t ANSWER_CHUNK_LINE_LIMIT = ChunkedLines::LINE_LIMIT;
inline constexpr std::size_t ANSWER_TRAILER_LIMIT = ANSWER_HEAD_LIMIT;

// Fails an answer whose data and chunk framing passed their bound
// (ChunkedLines: the body's limit and FRAMING_ROOM), in the words of the body
// limit's failure, alike on every path.
inline void fail_if_chunk_framing_exceeded(const ChunkedLines& lines) {
  if (lines.exceeded() != ChunkedLines::Bound::framing) return;
  throw common::ConnectionError("response body with its chunk framing exceeds " + std::to_string(lines.max_body()) +
                                " bytes and " + std::to_string(ChunkedLines::FRAMING_ROOM) + " more for the framing");
}

}  // namespace tarn_agents::net::detail
