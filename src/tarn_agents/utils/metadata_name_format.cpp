#include "tarn_agents/utils/metadata_name_format.hpp"

#include "tarn_agents/platform/common/utf8.hpp"
#include "tarn_agents/utils/metadata_vocabulary.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

namespace tarn_agents {
namespace {

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto d = common::utf8_decode(rest);
    if (common::is_python_space(d.code_point)) {
      if (!current.empty()) words.push_back(std::move(current)), current.clear();
    } else {
      common::utf8_append(current, d.code_point);
    }
    rest.remove_prefix(d.size);
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

icu::UnicodeString to_unicode(const std::string& text) { return icu::UnicodeString::fromUTF8(text); }

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string lower(const std::string& text) {
  auto u = to_unicode(text);
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

// First code point in upper (title) case, the rest in lower case.
std::string capitalize(const std::string& word) {
  auto u = to_unicode(word);
  if (u.isEmpty()) return word;
  auto first_len = U16_LENGTH(u.char32At(0));
  icu::UnicodeString head(u, 0, first_len);
  icu::UnicodeString tail(u, first_len);
  head.toTitle(nullptr, icu::Locale::getRoot(), U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
  tail.toLower(icu::Locale::getRoot());
  return to_utf8(head + tail);
}

// At least one cased letter and no lower-case or title-case one.
bool is_all_upper(const std::string& word) {
  bool cased = false;
  std::string_view rest(word);
  while (!rest.empty()) {
    auto d = common::utf8_decode(rest);
    auto c = static_cast<UChar32>(d.code_point);
    if (u_hasBinaryProperty(c, UCHAR_LOWERCASE) || u_istitle(c)) return false;
    if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) cased = true;
    rest.remove_prefix(d.size);
  }
  return cased;
}

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Blank between [a-z0-9] and [A-Z].
std::string split_lower_upper(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && (ascii_lower(s[i - 1]) || ascii_digit(s[i - 1])) && ascii_upper(s[i])) out.push_back(' ');
    out.push_back(s[i]);
  }
  return out;
}

// Blank between [A-Z] and [A-Z][a-z].
std::string split_acronym(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && ascii_upper(s[i - 1]) && ascii_upper(s[i]) && i + 1 < s.size() && ascii_lower(s[i + 1])) {
      out.push_back(' ');
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

}  // namespace

std::string _format_name(std::string_view name, bool remove_delegate_prefix) {
  std::string text = common::utf8_sanitize(name);
  if (remove_delegate_prefix) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, DELEGATE_PREFIX.size(), DELEGATE_PREFIX) == 0) {
        i += DELEGATE_PREFIX.size();
      } else {
        kept.push_back(text[i++]);
      }
    }
    text = std::move(kept);
  }
  for (auto& c : text) {
    if (c == '_') c = ' ';
  }
  std::vector<std::string> words;
  if (text == lower(text)) {
    words = split_words(text);
    for (auto& w : words) w = capitalize(w);
  } else {
    words = split_words(split_acronym(split_lower_upper(text)));
    for (auto& w : words) {
      if (!is_all_upper(w)) w = capitalize(w);
    }
  }
  return join(words);
}

}  // namespace tarn_agents
