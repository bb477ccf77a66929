#pragma once
// Digests of texts, as the content hashes of artifacts and ids use them.

#include <string>
#include <string_view>

namespace tarn_agents::common {

// The SHA-256 digest of `text` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view text);

}  // namespace tarn_agents::common
