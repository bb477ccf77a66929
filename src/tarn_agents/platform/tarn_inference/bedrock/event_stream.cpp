#include "tarn_agents/platform/tarn_inference/bedrock/event_stream.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <array>

namespace tarn_agents::tarn_inference::bedrock {

namespace {

constexpr std::size_t PRELUDE_BYTES = 12;
constexpr std::size_t CRC_BYTES = 4;
constexpr std::size_t MIN_MESSAGE_BYTES = PRELUDE_BYTES + CRC_BYTES;

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto CRC_TABLE = make_crc_table();

std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

void write_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

[[noreturn]] void malformed(const std::string& why) {
  throw common::ValueError("Malformed event-stream message: " + why);
}

// The size of a header value of `type` starting at `at`, its length prefix included.
std::size_t value_size(std::string_view headers, std::size_t at, unsigned char type) {
  switch (type) {
    case 0:
    case 1: return 0;                       // true, false
    case 2: return 1;                       // byte
    case 3: return 2;                       // short
    case 4: return 4;                       // integer
    case 5:
    case 8: return 8;                       // long, timestamp
    case 9: return 16;                      // uuid
    case 6:
    case 7: {                               // bytes, string: 2-byte length first
      if (at + 2 > headers.size()) malformed("header value length cut short");
      auto length = (static_cast<std::size_t>(static_cast<unsigned char>(headers[at])) << 8) |
                    static_cast<std::size_t>(static_cast<unsigned char>(headers[at + 1]));
      return 2 + length;
    }
    default: malformed("unknown header value type " + std::to_string(type));
  }
}

std::map<std::string, std::string> parse_headers(std::string_view headers) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < headers.size()) {
    auto name_length = static_cast<unsigned char>(headers[at++]);
    if (name_length == 0 || at + name_length + 1 > headers.size()) malformed("header name cut short");
    std::string name(headers.substr(at, name_length));
    at += name_length;
    auto type = static_cast<unsigned char>(headers[at++]);
    auto size = value_size(headers, at, type);
    if (at + size > headers.size()) malformed("header '" + name + "' cut short");
    auto value = headers.substr(at, size);
    out[name] = std::string(type == 6 || type == 7 ? value.substr(2) : value);
    at += size;
  }
  return out;
}

}  // namespace

std::string EventMessage::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  crc = ~crc;
  for (char byte : bytes) crc = CRC_TABLE[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string encode_event_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                 std::string_view payload) {
  std::string header_bytes;
  for (const auto& [name, value] : headers) {
    header_bytes += static_cast<char>(name.size());
    header_bytes += name;
    header_bytes += static_cast<char>(7);
    header_bytes += static_cast<char>((value.size() >> 8) & 0xFF);
    header_bytes += static_cast<char>(value.size() & 0xFF);
    header_bytes += value;
  }
  std::string out;
  write_u32(out, static_cast<std::uint32_t>(MIN_MESSAGE_BYTES + header_bytes.size() + payload.size()));
  write_u32(out, static_cast<std::uint32_t>(header_bytes.size()));
  write_u32(out, crc32(out));
  out += header_bytes;
  out += payload;
  write_u32(out, crc32(out));
  return out;
}

void EventStreamDecoder::feed(std::string_view bytes) {
  // Drop what was consumed before growing the buffer.
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<EventMessage> EventStreamDecoder::next() {
  std::string_view rest(buffer_);
  rest.remove_prefix(offset_);
  if (rest.size() < PRELUDE_BYTES) return std::nullopt;
  auto total = read_u32(rest, 0);
  auto headers_length = read_u32(rest, 4);
  if (crc32(rest.substr(0, 8)) != read_u32(rest, 8)) malformed("prelude checksum mismatch");
  if (total < MIN_MESSAGE_BYTES || total > MAX_MESSAGE_BYTES) malformed("message length " + std::to_string(total));
  if (headers_length > total - MIN_MESSAGE_BYTES) malformed("headers longer than the message");
  if (rest.size() < total) return std::nullopt;
  auto message_bytes = rest.substr(0, total);
  if (crc32(message_bytes.substr(0, total - CRC_BYTES)) != read_u32(message_bytes, total - CRC_BYTES)) {
    malformed("message checksum mismatch");
  }
  EventMessage message;
  message.headers = parse_headers(message_bytes.substr(PRELUDE_BYTES, headers_length));
  message.payload = std::string(
      message_bytes.substr(PRELUDE_BYTES + headers_length, total - MIN_MESSAGE_BYTES - headers_length));
  offset_ += total;
  return message;
}

}  // namespace tarn_agents::tarn_inference::bedrock
