#include "tarn_agents/platform/common/detail/secret_forms.hpp"

#include <algorithm>
#include <array>

namespace tarn_agents::common::detail {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percent_encoded(std::string_view secret, std::string_view also_kept, bool lower_hex, bool space_as_plus) {
  const char* digits = lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(secret.size() * 3);
  for (const char ch : secret) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || also_kept.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

void add_new(std::vector<std::string>& forms, std::string form, std::string_view secret) {
  if (form == secret || std::find(forms.begin(), forms.end(), form) != forms.end()) return;
  forms.push_back(std::move(form));
}

constexpr std::string_view STANDARD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 of `bytes` without padding characters; a last partial group is
// written as far as its bits go.
std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += STANDARD_ALPHABET[(n >> shift) & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    const int chars = rest == 1 ? 2 : 3;
    for (int k = 0; k < chars; ++k) out += STANDARD_ALPHABET[(n >> (18 - 6 * k)) & 0x3F];
  }
  return out;
}

std::string url_safe(std::string text) {
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace

std::vector<std::string> percent_forms(std::string_view secret) {
  std::vector<std::string> forms;
  const bool has_space = secret.find(' ') != std::string_view::npos;
  for (std::string_view also_kept : {std::string_view(), std::string_view("!'()*"), std::string_view("/")}) {
    for (bool lower_hex : {false, true}) {
      add_new(forms, percent_encoded(secret, also_kept, lower_hex, false), secret);
      if (has_space) add_new(forms, percent_encoded(secret, also_kept, lower_hex, true), secret);
    }
  }
  return forms;
}

std::vector<std::string> base64_forms(std::string_view secret) {
  std::vector<std::string> forms;
  if (secret.empty()) return forms;
  for (std::size_t offset = 0; offset < 3; ++offset) {
    // Character c holds bits [6c, 6c + 6) of the encoded bytes; the secret
    // holds bits [8 * offset, 8 * (offset + size)).
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + secret.size()) / 6;
    if (end <= first) continue;
    std::string shifted(offset, '\0');
    shifted.append(secret);
    std::string form = base64(shifted).substr(first, end - first);
    std::string safe = url_safe(form);
    add_new(forms, std::move(form), secret);
    add_new(forms, std::move(safe), secret);
  }
  return forms;
}

std::vector<std::string> secret_forms(std::string_view secret) {
  std::vector<std::string> forms{std::string(secret)};
  // A percent-encoded form is longer than the secret, and its escapes are
  // no ordinary text.
  for (auto& form : percent_forms(secret)) add_new(forms, std::move(form), secret);
  for (auto& form : base64_forms(secret)) {
    if (form.size() >= MIN_BASE64_FORM_LENGTH) add_new(forms, std::move(form), secret);
  }
  return forms;
}

}  // namespace tarn_agents::common::detail
