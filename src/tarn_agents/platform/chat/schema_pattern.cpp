#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern_syntax.hpp"

#include <re2/re2.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarn_agents::chat::detail {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CACHED_PATTERNS = 256;
// Memory RE2 may use for one pattern's program and its matching states; a
// search that needs more states runs on at linear cost.
constexpr std::int64_t RE2_MEMORY_BYTES = 2 << 20;

struct CompiledPattern {
  std::unique_ptr<RE2> linear;
  std::unique_ptr<icu::RegexPattern> backtracking;
  std::string problem;  // why neither engine reads it
};

std::unique_ptr<RE2> compile_linear(std::string_view pattern) {
  auto rewritten = pattern_for_re2(pattern);
  if (!rewritten) return nullptr;
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(RE2_MEMORY_BYTES);
  options.set_never_capture(true);
  auto compiled = std::make_unique<RE2>(*rewritten, options);
  if (!compiled->ok()) return nullptr;
  return compiled;
}

std::unique_ptr<icu::RegexPattern> compile_backtracking(std::string_view pattern, std::string& problem) {
  const std::string rewritten = pattern_for_icu(pattern);
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(rewritten.data(), static_cast<int32_t>(rewritten.size()))), 0,
      where, status));
  if (U_FAILURE(status)) {
    problem = "is not a regular expression";
    return nullptr;
  }
  return compiled;
}

std::shared_ptr<const CompiledPattern> compile(std::string_view pattern) {
  auto compiled = std::make_shared<CompiledPattern>();
  if (pattern.size() > MAX_SCHEMA_PATTERN_BYTES) {
    compiled->problem = "is longer than " + std::to_string(MAX_SCHEMA_PATTERN_BYTES) + " bytes";
    return compiled;
  }
  compiled->linear = compile_linear(pattern);
  if (!compiled->linear) compiled->backtracking = compile_backtracking(pattern, compiled->problem);
  return compiled;
}

// The compiled patterns most recently used, by their text.
class PatternCache {
 public:
  std::shared_ptr<const CompiledPattern> get(std::string_view pattern) {
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(pattern); it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        return it->second->compiled;
      }
    }
    auto compiled = compile(pattern);  // outside the lock: compiling takes a while
    std::lock_guard lock(mutex_);
    if (index_.find(pattern) == index_.end()) {
      order_.push_front(Entry{std::string(pattern), compiled});
      index_.emplace(order_.front().text, order_.begin());
      if (order_.size() > CACHED_PATTERNS) {
        index_.erase(order_.back().text);
        order_.pop_back();
      }
    }
    return compiled;
  }

 private:
  struct Entry {
    std::string text;
    std::shared_ptr<const CompiledPattern> compiled;
  };
  std::mutex mutex_;
  std::list<Entry> order_;  // most recent first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;  // views of the entries' texts
};

std::shared_ptr<const CompiledPattern> compiled_pattern(std::string_view pattern) {
  static PatternCache cache;
  return cache.get(pattern);
}

struct Deadline {
  Clock::time_point at;
};

// Called by ICU every few thousand steps of a match: false stops it.
UBool before_deadline(const void* context, int32_t /*steps*/) {
  return Clock::now() < static_cast<const Deadline*>(context)->at;
}

PatternSearch search_backtracking(const icu::RegexPattern& pattern, std::string_view text, BacktrackingBudget& budget) {
  if (budget.left() <= std::chrono::nanoseconds(0)) return PatternSearch::too_costly;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
  if (U_FAILURE(status)) return PatternSearch::too_costly;
  // The text is read in place, as UTF-8.
  std::unique_ptr<UText, decltype(&utext_close)> subject(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
  if (U_FAILURE(status)) return PatternSearch::too_costly;
  matcher->reset(subject.get());
  matcher->setStackLimit(static_cast<int32_t>(BACKTRACKING_STACK_BYTES), status);
  const auto start = Clock::now();
  const Deadline deadline{start + budget.left()};
  matcher->setMatchCallback(&before_deadline, &deadline, status);
  if (U_FAILURE(status)) return PatternSearch::too_costly;
  const bool found = matcher->find(status);
  budget.spend(Clock::now() - start);
  if (U_FAILURE(status)) return PatternSearch::too_costly;
  return found ? PatternSearch::found : PatternSearch::absent;
}

}  // namespace

std::optional<std::string> schema_pattern_problem(std::string_view pattern) {
  auto compiled = compiled_pattern(pattern);
  if (compiled->linear || compiled->backtracking) return std::nullopt;
  return compiled->problem;
}

PatternSearch search_schema_pattern(std::string_view pattern, std::string_view text, BacktrackingBudget& budget) {
  auto compiled = compiled_pattern(pattern);
  if (compiled->linear) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled->linear) ? PatternSearch::found
                                                                                             : PatternSearch::absent;
  }
  if (compiled->backtracking) return search_backtracking(*compiled->backtracking, text, budget);
  return PatternSearch::unusable;
}

}  // namespace tarn_agents::chat::detail
