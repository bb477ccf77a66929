#include "tarn_agents/platform/ordo_core/pii_masker.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <boost/regex.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <vector>

namespace tarn_agents::ordo_core {
namespace {

using Check = std::function<bool(const std::string&)>;

struct Rule {
  boost::regex pattern;
  std::string label;
  Check accept;  // empty: every match is masked
  // When set, only this sub-match is replaced (the value after a key name).
  int group = 0;
  // A cheap test that the text may hold a finding at all; skips the scan.
  Check may_match;
};

std::size_t digit_count(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (c >= '0' && c <= '9');
  return n;
}

// Whether the text holds a run of digits and `separators` with at least
// `min_digits` digits. Every match of a number rule is such a run, so a text
// without one (ids and hashes, where letters split the digits) needs no scan.
bool has_digit_run(const std::string& text, std::string_view separators, std::size_t min_digits,
                   bool non_ascii_separates = false) {
  std::size_t digits = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= '0' && byte <= '9') {
      if (++digits >= min_digits) return true;
    } else if (!(non_ascii_separates && byte >= 0x80) && separators.find(c) == std::string_view::npos) {
      digits = 0;
    }
  }
  return false;
}

// A phone number's characters: digits, "+", "(", ")", ".", "-" and white
// space (bytes beyond ASCII count as white space, which some locales make them).
constexpr std::string_view PHONE_SEPARATORS = " \t\n\v\f\r().-+";

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string::npos) return true;
  }
  return false;
}

bool contains_ci(const std::string& text, std::string_view lower) {
  auto it = std::search(text.begin(), text.end(), lower.begin(), lower.end(),
                        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  return it != text.end();
}

// Every key name the key rule knows holds one of these words.
bool may_name_a_key(const std::string& text) {
  if (!contains_any(text, {":", "="})) return false;
  for (std::string_view word : {"key", "token", "secret", "passw"}) {
    if (contains_ci(text, word)) return true;
  }
  return false;
}

bool may_hold_key_prefix(const std::string& text) {
  if (contains_any(text, {"sk-", "AKIA", "xox", "AIza"})) return true;
  for (auto at = text.find("gh"); at != std::string::npos; at = text.find("gh", at + 1)) {
    if (at + 3 < text.size() && std::string_view("pousr").find(text[at + 2]) != std::string_view::npos &&
        text[at + 3] == '_')
      return true;
  }
  return false;
}

bool luhn_valid(const std::string& match) {
  int sum = 0;
  int count = 0;
  bool twice = false;
  for (auto it = match.rbegin(); it != match.rend(); ++it) {
    if (*it < '0' || *it > '9') continue;
    int d = *it - '0';
    if (twice && (d *= 2) > 9) d -= 9;
    sum += d;
    twice = !twice;
    ++count;
  }
  return count >= 13 && count <= 19 && sum % 10 == 0;
}

bool phone_digits(const std::string& match) {
  auto count = digit_count(match);
  return count >= 9 && count <= 15;
}

// Quantifiers are bounded and every pattern starts only at a token
// boundary, so a scan stays linear even on very long texts. Never
// destroyed: threads may log while the process exits. A digit run glued to
// a letter, or joined by a hyphen to more of a word, is part of an identifier
// (a UUID, a hex digest), never a card or a phone number.
const std::vector<Rule>& rules() {
  static const common::NoDestructor<std::vector<Rule>> kRules([] {
    auto flags = boost::regex::perl;
    std::vector<Rule> r;
    r.push_back({boost::regex(
                     R"re((?i)((?:api[_-]?key|apikey|access[_-]?token|auth[_-]?token|secret[_-]?key|client[_-]?secret|password|passwd|token)["']?\s{0,8}[:=]\s{0,8}["']?)([^\s"',;&]{4,512}))re",
                     flags),
                 MASKED_API_KEY, {}, 2, may_name_a_key});
    r.push_back({boost::regex(R"re((?i)(bearer\s{1,8})([A-Za-z0-9._~+/=-]{8,4096}))re", flags), MASKED_API_KEY, {}, 2,
                 [](const std::string& t) { return contains_ci(t, "bearer"); }});
    r.push_back({boost::regex(
                     R"re((?<![A-Za-z0-9_-])(?:sk-(?:proj-|ant-)?[A-Za-z0-9_-]{16,256}|AKIA[0-9A-Z]{16}|gh[pousr]_[A-Za-z0-9]{20,255}|xox[abprs]-[A-Za-z0-9-]{10,255}|AIza[0-9A-Za-z_-]{35})(?![A-Za-z0-9_-]))re",
                     flags),
                 MASKED_API_KEY, {}, 0, may_hold_key_prefix});
    r.push_back({boost::regex(
                     R"re((?<![A-Za-z0-9._%+-])[A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9-]{1,63}(?:\.[A-Za-z0-9-]{1,63}){0,8}\.[A-Za-z]{2,24}(?![A-Za-z0-9-]))re",
                     flags),
                 MASKED_EMAIL, {}, 0, [](const std::string& t) { return t.find('@') != std::string::npos; }});
    r.push_back({boost::regex(R"re((?<![\w-])(?:\d[ -]?){12,18}\d(?![\w-]))re", flags), MASKED_CARD, luhn_valid, 0,
                 [](const std::string& t) { return has_digit_run(t, " -", 13); }});
    r.push_back({boost::regex(R"re((?<![\w.-])\d{2}\.\d{3}\.\d{3}\.\d-\d{3}\.\d{3}(?![\w-]|\.\d))re", flags),
                 MASKED_TAX_ID, {}, 0, [](const std::string& t) { return has_digit_run(t, ".-", 15); }});
    r.push_back({boost::regex(R"re((?<![\w.+-])\d{16}(?![\w-]|\.\d))re", flags), MASKED_NATIONAL_ID, {}, 0,
                 [](const std::string& t) { return has_digit_run(t, "", 16); }});
    r.push_back({boost::regex(
                     R"re((?<![\w+])(?<!\w-)(?:\+\d[\d\s().-]{7,20}\d|\(\d{1,4}\)[\s.-]?\d[\d\s.-]{5,18}\d|0\d{2,4}[\s.-]?\d[\d\s.-]{4,18}\d)(?![\w:]|-\w))re",
                     flags),
                 MASKED_PHONE, phone_digits, 0,
                 [](const std::string& t) { return has_digit_run(t, PHONE_SEPARATORS, 9, true); }});
    return r;
  }());
  return *kRules;
}

std::string apply_rule(const Rule& rule, const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto begin = text.cbegin();
  auto last = begin;
  for (boost::sregex_iterator it(begin, text.cend(), rule.pattern), end; it != end; ++it) {
    const auto& m = *it;
    const auto& target = m[rule.group];
    if (!target.matched || (rule.accept && !rule.accept(target.str()))) continue;
    out.append(last, target.first);
    out += rule.label;
    last = target.second;
  }
  out.append(last, text.cend());
  return out;
}

std::string mask(std::string_view text, bool quick_checks) noexcept {
  try {
    std::string out(text);
    for (const auto& rule : rules()) {
      if (!quick_checks || rule.may_match(out)) out = apply_rule(rule, out);
    }
    return out;
  } catch (...) {
    try {
      return MASKING_FAILED;
    } catch (...) {
      return {};
    }
  }
}

}  // namespace

std::string mask_pii(std::string_view text) noexcept { return mask(text, true); }

std::string mask_pii_full_scan(std::string_view text) noexcept { return mask(text, false); }

}  // namespace tarn_agents::ordo_core
