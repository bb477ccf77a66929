#pragma once
// The binary event-stream framing (application/vnd.amazon.eventstream):
// each message is a prelude (total length, headers length, CRC-32 of those
// eight bytes), typed headers, a payload, and a CRC-32 of all before it.
// Both checksums are checked; a message that fails either is an error, not
// a guess.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::tarn_inference::bedrock {

struct EventMessage {
  // Header values of the string type; other types are kept as their raw bytes.
  std::map<std::string, std::string> headers;
  std::string payload;

  std::string header(const std::string& name) const;
};

// CRC-32 (ISO-HDLC, the checksum of zlib and of this framing).
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

// Encodes one message with string headers (for fakes and tests).
std::string encode_event_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view payload);

class EventStreamDecoder {
 public:
  // A message larger than this is refused: a hostile stream must not make
  // us buffer without bound.
  static constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;

  // Adds received bytes.
  void feed(std::string_view bytes);
  // The next complete message, or nothing until more bytes arrive.
  // common::ValueError for a bad checksum, a length out of range or a
  // malformed header.
  std::optional<EventMessage> next();
  // Bytes received but not yet part of a complete message.
  std::size_t pending() const noexcept { return buffer_.size() - offset_; }

 private:
  std::string buffer_;
  std::size_t offset_ = 0;
};

}  // namespace tarn_agents::tarn_inference::bedrock
