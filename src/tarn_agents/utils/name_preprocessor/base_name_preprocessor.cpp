#include "tarn_agents/utils/name_preprocessor/base_name_preprocessor.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/utils/name_preprocessor/detail/unicode_text.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace tarn_agents {

namespace {

icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The regex engine reads "$n" and "\" in a replacement; escape them so the
// replacement text is inserted as written.
icu::UnicodeString literal_replacement(std::string_view replacement) {
  std::string escaped;
  for (char c : replacement) {
    if (c == '$' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return to_unicode(escaped);
}

}  // namespace

std::string BaseNamePreprocessor::regex_substitute(std::string_view name, std::string_view regex,
                                                   std::string_view replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error{};
  const auto pattern = to_unicode(unicode_text::translate_word_classes(regex));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, parse_error, status));
  if (U_FAILURE(status)) {
    throw common::ValueError("Invalid regular expression '" + std::string(regex) + "': " + u_errorName(status));
  }
  const auto input = to_unicode(name);
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
  const auto result = matcher->replaceAll(literal_replacement(replacement), status);
  if (U_FAILURE(status)) {
    throw common::ValueError("Regular expression '" + std::string(regex) + "' failed: " + u_errorName(status));
  }
  std::string out;
  result.toUTF8String(out);
  return out;
}

std::string BaseNamePreprocessor::clean_up_name(std::string_view name) const {
  // "_" is one byte that never occurs inside a multi-byte UTF-8 sequence, so
  // the clean-up can work on bytes.
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '_' && !out.empty() && out.back() == '_') continue;
    out += c;
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (out.empty()) out.push_back('_');
  return out;
}

std::string BaseNamePreprocessor::sanitize_agent_name(const std::string&) const {
  throw common::NotImplementedError("");
}

std::string BaseNamePreprocessor::sanitize_tool_name(const std::string&) const {
  throw common::NotImplementedError("");
}

}  // namespace tarn_agents
