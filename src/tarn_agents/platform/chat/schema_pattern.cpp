#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace tarn_agents::chat::detail {

namespace {

std::optional<std::regex> standard_pattern(std::string_view pattern) {
  try {
    return std::regex(std::string(pattern), std::regex::ECMAScript);
  } catch (const std::regex_error&) {
    return std::nullopt;
  }
}

std::unique_ptr<icu::RegexPattern> unicode_pattern(std::string_view pattern) {
  UParseError where;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0, where,
      status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

}  // namespace

bool schema_pattern_compiles(std::string_view pattern) {
  return standard_pattern(pattern) || unicode_pattern(pattern) != nullptr;
}

bool schema_pattern_found(std::string_view pattern, std::string_view text) {
  if (auto standard = standard_pattern(pattern)) return std::regex_search(std::string(text), *standard);
  auto unicode = unicode_pattern(pattern);
  if (!unicode) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString subject =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(unicode->matcher(subject, status));
  if (U_FAILURE(status)) return false;
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace tarn_agents::chat::detail
