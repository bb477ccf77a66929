#include "tarn_agents/platform/chat/detail/schema_pattern_cost.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tarn_agents::chat::detail {

namespace {

// Microseconds of compiling, measured on RE2 and ICU for each construct (a
// few times over, so that the estimate errs on the side of cost).
constexpr double RE2_PROPERTY_CLASS = 1000;  // \p{L}: about 1,200 instructions
constexpr double RE2_DOT = 5;                // ECMA's `.` is a class of four exclusions
constexpr double RE2_SPACE = 5;              // ECMA's \s, a class of 18 ranges
constexpr double RE2_NEGATED_FACTOR = 2;
// RE2's time for a chain of n optional parts grows as n squared.
constexpr double RE2_OPTIONAL_SQUARED_DIVISOR = 500;
constexpr double ICU_PER_BYTE = 0.5;
constexpr double ICU_PROPERTY_SET = 80;
constexpr double ICU_PROPERTY_SET_IGNORING_CASE = 800;
// Far past any allowance: sums stay finite.
constexpr double CEILING = 1e12;

struct Part {
  double micros = 0;    // RE2's program
  double optional = 0;  // optional copies in it
  Part& operator+=(const Part& other) {
    micros = std::min(CEILING, micros + other.micros);
    optional = std::min(CEILING, optional + other.optional);
    return *this;
  }
  Part times(double count, double optional_copies) const {
    return Part{std::min(CEILING, micros * count), std::min(CEILING, optional * count + optional_copies)};
  }
};

struct Group {
  Part alternatives;  // the finished alternatives
  Part sequence;      // the current one, without its last atom
  Part last;          // the atom a quantifier would apply to
  bool has_last = false;
  void push(Part atom) {
    if (has_last) sequence += last;
    last = atom;
    has_last = true;
  }
  Part total() const {
    Part out = alternatives;
    out += sequence;
    if (has_last) out += last;
    return out;
  }
};

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads {n}, {n,} or {n,m} at `at`; false when the text is a literal brace.
bool read_count(std::string_view p, std::size_t& at, double& low, double& high) {
  std::size_t i = at + 1;
  auto number = [&](double& out) {
    const std::size_t start = i;
    out = 0;
    while (i < p.size() && is_digit(p[i])) out = std::min(CEILING, out * 10 + (p[i++] - '0'));
    return i > start;
  };
  if (!number(low)) return false;
  high = low;
  if (i < p.size() && p[i] == ',') {
    ++i;
    if (!number(high)) high = -1;  // unbounded
  }
  if (i >= p.size() || p[i] != '}') return false;
  at = i + 1;
  return true;
}

// The escape at `at` (the backslash): its RE2 cost; moves past it and
// counts property classes.
double escape_cost(std::string_view p, std::size_t& at, int& property_sets) {
  if (at + 1 >= p.size()) {
    at = p.size();
    return 1;
  }
  const char c = p[at + 1];
  at += 2;
  switch (c) {
    case 'p':
    case 'P':
      ++property_sets;
      if (at < p.size() && p[at] == '{') {
        while (at < p.size() && p[at] != '}') ++at;
        if (at < p.size()) ++at;
      } else if (at < p.size()) {
        ++at;  // \pL
      }
      return RE2_PROPERTY_CLASS;
    case 's':
      return RE2_SPACE;
    case 'S':
      return RE2_SPACE * RE2_NEGATED_FACTOR;
    case 'u':
    case 'x':
      if (at < p.size() && p[at] == '{') {
        while (at < p.size() && p[at] != '}') ++at;
        if (at < p.size()) ++at;
      }
      return 1;
    case 'k':
      if (at < p.size() && p[at] == '<') {
        while (at < p.size() && p[at] != '>') ++at;
        if (at < p.size()) ++at;
      }
      return 1;
    default:
      return 1;
  }
}

// The class at `at` (its `[`); moves past its `]`.
double class_cost(std::string_view p, std::size_t& at, int& property_sets) {
  ++at;
  const bool negated = at < p.size() && p[at] == '^';
  if (negated) ++at;
  double members = 1;
  while (at < p.size() && p[at] != ']') {
    if (p[at] == '\\') {
      members += escape_cost(p, at, property_sets);
    } else {
      members += 0.2;
      ++at;
    }
  }
  if (at < p.size()) ++at;
  return negated ? members * RE2_NEGATED_FACTOR : members;
}

}  // namespace

PatternCompileCost estimate_compile_cost(std::string_view p) {
  std::vector<Group> groups(1);
  int property_sets = 0;
  bool ignoring_case = false;
  std::size_t at = 0;
  while (at < p.size()) {
    const char c = p[at];
    Group& group = groups.back();
    if (c == '\\') {
      group.push(Part{escape_cost(p, at, property_sets), 0});
    } else if (c == '[') {
      group.push(Part{class_cost(p, at, property_sets), 0});
    } else if (c == '.') {
      group.push(Part{RE2_DOT, 0});
      ++at;
    } else if (c == '(') {
      ++at;
      if (at < p.size() && p[at] == '?') {
        // (?i) and (?i:...) ignore case; other group kinds only start a group.
        std::size_t flags = at + 1;
        while (flags < p.size() && std::isalpha(static_cast<unsigned char>(p[flags]))) {
          ignoring_case = ignoring_case || p[flags] == 'i';
          ++flags;
        }
      }
      groups.emplace_back();
    } else if (c == ')') {
      ++at;
      if (groups.size() > 1) {
        const Part body = groups.back().total();
        groups.pop_back();
        groups.back().push(body);
      }
    } else if (c == '|') {
      ++at;
      group.alternatives = group.total();
      group.sequence = Part{};
      group.has_last = false;
    } else if (c == '*' || c == '+' || c == '?') {
      ++at;
      if (group.has_last) group.last = Part{group.last.micros + 1, group.last.optional + (c == '?' ? 1 : 0)};
      if (at < p.size() && p[at] == '?') ++at;  // lazy
    } else if (c == '{') {
      double low = 0;
      double high = 0;
      if (read_count(p, at, low, high)) {
        if (group.has_last) {
          group.last = high < 0 ? group.last.times(low + 1, 0) : group.last.times(high, std::max(0.0, high - low));
        }
        if (at < p.size() && p[at] == '?') ++at;
      } else {
        group.push(Part{1, 0});
        ++at;
      }
    } else {
      group.push(Part{1, 0});
      ++at;
    }
  }
  while (groups.size() > 1) {  // unclosed: the engines refuse it, cheaply
    const Part body = groups.back().total();
    groups.pop_back();
    groups.back().push(body);
  }
  const Part whole = groups.back().total();
  PatternCompileCost cost;
  cost.linear_micros =
      std::min(CEILING, whole.micros + whole.optional * whole.optional / RE2_OPTIONAL_SQUARED_DIVISOR);
  cost.backtracking_micros =
      static_cast<double>(p.size()) * ICU_PER_BYTE +
      property_sets * (ignoring_case ? ICU_PROPERTY_SET_IGNORING_CASE : ICU_PROPERTY_SET);
  return cost;
}

}  // namespace tarn_agents::chat::detail
