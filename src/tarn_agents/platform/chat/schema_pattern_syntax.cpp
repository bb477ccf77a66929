#include "tarn_agents/platform/chat/detail/schema_pattern_syntax.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern_groups.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace tarn_agents::chat::detail {

namespace {

// ECMA-262's white space and line terminators, as members of a class.
constexpr std::string_view ECMA_SPACES =
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}";
constexpr std::string_view ECMA_DOT = "[^\\n\\r\\x{2028}\\x{2029}]";
constexpr std::string_view NOTHING = "[^\\x{0}-\\x{10FFFF}]";
constexpr std::string_view ANYTHING = "[\\x{0}-\\x{10FFFF}]";

// ECMA-262's \b and \B: between an ASCII word character and anything else
// (or the ends of the text), and not.
constexpr std::string_view ASCII_WORD_BOUNDARY =
    "(?:(?<=[A-Za-z0-9_])(?![A-Za-z0-9_])|(?<![A-Za-z0-9_])(?=[A-Za-z0-9_]))";
constexpr std::string_view ASCII_NOT_WORD_BOUNDARY =
    "(?:(?<=[A-Za-z0-9_])(?=[A-Za-z0-9_])|(?<![A-Za-z0-9_])(?![A-Za-z0-9_]))";

enum class Engine { re2, icu };

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Reads `\u` at `at` (the backslash): \uXXXX or \u{X...}; writes \x{...} and
// moves past it. False when it is neither.
bool code_point_escape(std::string_view p, std::size_t& at, std::string& out) {
  std::size_t i = at + 2;
  if (i < p.size() && p[i] == '{') {
    std::size_t end = i + 1;
    while (end < p.size() && is_hex(p[end])) ++end;
    if (end == i + 1 || end >= p.size() || p[end] != '}') return false;
    out += "\\x{";
    out += p.substr(i + 1, end - i - 1);
    out += '}';
    at = end + 1;
    return true;
  }
  const auto unit = [&](std::size_t from) -> std::optional<unsigned> {
    if (from + 4 > p.size() || !is_hex(p[from]) || !is_hex(p[from + 1]) || !is_hex(p[from + 2]) || !is_hex(p[from + 3]))
      return std::nullopt;
    return static_cast<unsigned>(std::stoul(std::string(p.substr(from, 4)), nullptr, 16));
  };
  auto first = unit(i);
  if (!first) return false;
  unsigned code_point = *first;
  at = i + 4;
  // A surrogate pair written as two escapes is the one code point.
  if (code_point >= 0xD800 && code_point <= 0xDBFF && p.substr(at, 2) == "\\u") {
    if (auto low = unit(at + 2); low && *low >= 0xDC00 && *low <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
      at += 6;
    }
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "\\x{%X}", code_point);
  out += hex;
  return true;
}

// One escape (`p[at]` is the backslash), inside a class or not. False when
// the engine lacks it.
bool escape(std::string_view p, std::size_t& at, bool in_class, Engine engine, const CaptureGroups& groups,
            std::string& out) {
  if (at + 1 >= p.size()) {
    out += p.substr(at);  // a trailing backslash: the engine reports it
    at = p.size();
    return true;
  }
  const char c = p[at + 1];
  const bool icu = engine == Engine::icu;
  switch (c) {
    case 'u':
      if (code_point_escape(p, at, out)) return true;
      break;
    case 's':
      out += in_class ? std::string(ECMA_SPACES) : "[" + std::string(ECMA_SPACES) + "]";
      at += 2;
      return true;
    case 'S':
      if (in_class) break;
      out += "[^" + std::string(ECMA_SPACES) + "]";
      at += 2;
      return true;
    case 'd':  // ICU's \d and \w are Unicode's digits and word characters
      if (!icu) break;
      out += in_class ? "0-9" : "[0-9]";
      at += 2;
      return true;
    case 'w':
      if (!icu) break;
      out += in_class ? "A-Za-z0-9_" : "[A-Za-z0-9_]";
      at += 2;
      return true;
    case 'D':
      if (!icu || in_class) break;
      out += "[^0-9]";
      at += 2;
      return true;
    case 'W':
      if (!icu || in_class) break;
      out += "[^A-Za-z0-9_]";
      at += 2;
      return true;
    case 'b':  // a backspace inside a class, a word boundary outside
    case 'B':
      if (in_class) {
        if (c == 'B') break;
        out += "\\x{08}";
      } else if (icu) {  // ICU's word characters are Unicode's
        out += c == 'b' ? ASCII_WORD_BOUNDARY : ASCII_NOT_WORD_BOUNDARY;
      } else {
        break;  // RE2's \b is ECMA-262's
      }
      at += 2;
      return true;
    case 'v':  // ECMA-262's \v is U+000B alone
      out += "\\x{0B}";
      at += 2;
      return true;
    case '0':
      if (at + 2 < p.size() && std::isdigit(static_cast<unsigned char>(p[at + 2]))) break;
      out += "\\x{0}";
      at += 2;
      return true;
    case 'Q': {  // \Q...\E (both engines' syntax): the text between, as it is
      const std::size_t end = std::min(p.find("\\E", at + 2), p.size());
      out += p.substr(at, end + 2 - at);
      at = std::min(end + 2, p.size());
      return true;
    }
    case 'k':
      if (!icu) return false;
      if (const std::size_t end = p.find('>', at + 3); !in_class && p.substr(at + 2, 1) == "<" &&
                                                        end != std::string_view::npos) {
        if (auto number = groups.number_of(p.substr(at + 3, end - at - 3))) {
          out += groups.reference(*number);
          at = end + 1;
          return true;
        }
      }
      break;
    case 'c':
      if (!icu) return false;
      break;
    default:
      if (c >= '1' && c <= '9' && !in_class) {  // a backreference
        if (!icu) return false;
        std::size_t end = at + 1;
        std::size_t number = 0;
        while (end < p.size() && std::isdigit(static_cast<unsigned char>(p[end])) && number <= groups.count())
          number = number * 10 + static_cast<std::size_t>(p[end++] - '0');
        if (number <= groups.count()) {
          out += groups.reference(number);
          at = end;
          return true;
        }
      }
      break;
  }
  out += p.substr(at, 2);
  at += 2;
  return true;
}

std::optional<std::string> rewrite(std::string_view p, Engine engine) {
  const bool icu = engine == Engine::icu;
  const CaptureGroups groups(p);
  std::size_t captures = 0;  // capturing groups opened so far
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  // Where the text of the last single atom (a character, an escape, a
  // class) starts in `out`, if the last thing written is one.
  std::size_t atom = std::string::npos;
  std::size_t at = 0;
  while (at < p.size()) {
    const char c = p[at];
    if (c == '\\') {
      if (!in_class) atom = out.size();
      if (!escape(p, at, in_class, engine, groups, out)) return std::nullopt;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      // A `[` inside a class is itself (ICU nests sets, RE2 reads [:alpha:]);
      // ICU also reads && as an intersection.
      if (c == '[' || (icu && c == '&')) out += '\\';
      out += c;
      ++at;
      continue;
    }
    if (c == '{' && icu && atom != std::string::npos) {
      // ICU keeps a frame per repetition of X{n,}, X{n}X* takes none: a
      // long text would cost megabytes of stack (and its first use, page
      // faults inside the matching budget).
      std::size_t end = at + 1;
      while (end < p.size() && std::isdigit(static_cast<unsigned char>(p[end]))) ++end;
      if (end > at + 1 && p.substr(end, 2) == ",}") {
        const std::string unit = out.substr(atom);
        out += p.substr(at, end - at);
        out += '}';
        out += unit;
        out += '*';
        at = end + 2;
        atom = std::string::npos;
        continue;
      }
    }
    // A character's continuation bytes belong to its atom.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) atom = out.size();
    if (c == '(' || c == ')' || c == '|' || c == '*' || c == '+' || c == '?' || c == '^' || c == '$' || c == '{' ||
        c == '}')
      atom = std::string::npos;
    if (c == '[') {
      const bool negated = at + 1 < p.size() && p[at + 1] == '^';
      const std::size_t close = at + (negated ? 2 : 1);
      if (close < p.size() && p[close] == ']') {  // [] or [^]
        out += negated ? ANYTHING : NOTHING;
        at = close + 1;
        continue;
      }
      out += negated ? "[^" : "[";
      at = close;
      in_class = true;
      continue;
    }
    if (c == '.') {
      out += ECMA_DOT;
      ++at;
      continue;
    }
    if (c == '(' && p.substr(at + 1, 1) != "?") ++captures;
    if (c == ')' && icu && groups.marker_before(at)) out += "()";
    if (c == '$' && icu) {  // ICU's $ also matches before a final line end
      out += "\\z";
      ++at;
      continue;
    }
    if (c == '(' && p.substr(at, 2) == "(?") {
      const std::string_view rest = p.substr(at + 2);
      const bool lookaround = rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") ||
                              rest.starts_with("<!");
      if (lookaround && !icu) return std::nullopt;
      if (const std::size_t end = rest.find('>'); !lookaround && rest.starts_with("<") && end != std::string_view::npos) {
        // A named group: RE2 captures nothing here, so it needs no name.
        // ICU's names are ASCII letters and digits, ECMA-262's also `_`,
        // `$` and any letter: ICU is given g1, g2, ... by the group's number.
        ++captures;
        out += icu ? "(?<g" + std::to_string(captures) + ">" : std::string("(");
        at += 2 + end + 1;
        continue;
      }
    }
    out += c;
    ++at;
  }
  return out;
}

}  // namespace

std::optional<std::string> pattern_for_re2(std::string_view pattern) { return rewrite(pattern, Engine::re2); }

std::string pattern_for_icu(std::string_view pattern) { return *rewrite(pattern, Engine::icu); }

}  // namespace tarn_agents::chat::detail
