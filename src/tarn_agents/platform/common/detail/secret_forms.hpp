#pragma once
// The texts a credential may leave as besides itself: a peer that echoes a
// request back may show the key percent-encoded (an address's query, a form
// body) or inside base64 (a Basic or "Bearer:<key>" header encoded whole).
// Each such form is registered beside the key, so the one redactor finds it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::common::detail {

// A base64 form shorter than this is left out: a short fragment could stand
// inside ordinary encoded text by chance. (A secret of the shortest length
// registered, 8 bytes, gives 10 characters; one of 10 bytes or more gives
// at least 12.)
inline constexpr std::size_t MIN_BASE64_FORM_LENGTH = 12;

// The percent-encoded forms of `secret`, as the usual encoders write them:
// everything but the unreserved characters escaped (also keeping "!'()*",
// or "/"), hex digits in upper and in lower case, a space as "%20" or "+".
// Only forms that differ from the secret itself, without repeats.
std::vector<std::string> percent_forms(std::string_view secret);

// What is always seen of `secret` inside a longer base64 text: the secret
// may start at any of the three byte places of a 3-byte group, and for each
// the characters that depend on its bytes alone are kept (those holding bits
// of the bytes before or after it vary with the text around). In the
// standard and the URL-safe alphabet, without repeats.
std::vector<std::string> base64_forms(std::string_view secret);

// The secret, then its percent-encoded forms and its base64 forms of at
// least MIN_BASE64_FORM_LENGTH characters.
std::vector<std::string> secret_forms(std::string_view secret);

}  // namespace tarn_agents::common::detail
