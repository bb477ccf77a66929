#include "common/ids.hpp"

#include "common/errors.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

namespace common {

std::string uuid4() {
  std::array<unsigned char, 16> bytes{};
  // OpenSSL's generator is seeded from the system and safe to call from any thread.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw RuntimeError("could not obtain random bytes for a UUID");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 0x0F]);
  }
  return out;
}

std::string short_id() { return uuid4().substr(0, 8); }

}  // namespace common
