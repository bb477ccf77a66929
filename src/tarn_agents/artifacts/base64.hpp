#pragma once
// Standard-alphabet base64 (RFC 4648) with padding and without line breaks.

#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents {

std::string base64_encode(std::string_view bytes);

// Strict decoding: only A-Z, a-z, 0-9, '+' and '/', then the '=' padding
// that makes the length a multiple of four. Whitespace, the URL-safe
// alphabet, missing or excess padding, data after padding and padding at
// the start are refused. Nothing on refusal, with the reason in `why` when
// given.
std::optional<std::string> base64_decode_strict(std::string_view text, std::string* why = nullptr);

}  // namespace tarn_agents
