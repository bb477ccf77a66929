#include "tarn_agents/platform/chat/detail/schema_pattern.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern_cost.hpp"
#include "tarn_agents/platform/chat/detail/schema_pattern_syntax.hpp"
#include "tarn_agents/platform/common/no_destructor.hpp"

#include <re2/re2.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <ctime>
#include <list>
#include <mutex>
#include <unordered_map>

namespace tarn_agents::chat::detail {

struct CompiledPattern {
  std::unique_ptr<RE2> linear;
  std::unique_ptr<icu::RegexPattern> backtracking;
  std::string problem;  // why neither engine reads it
  std::chrono::nanoseconds compile_time{0};
};

namespace {

constexpr std::size_t CACHED_PATTERNS = 256;
// Memory RE2 may use for one pattern's program and its matching states; a
// search that needs more states runs on at linear cost.
constexpr std::int64_t RE2_MEMORY_BYTES = 2 << 20;

// The CPU time of the calling thread: what a budget measures, so that a
// verdict does not depend on how busy the machine is.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::string whole_millis(double micros) { return std::to_string(static_cast<long long>(micros / 1000 + 0.5)); }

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

struct Deadline {
  std::chrono::nanoseconds at;
};

// Called by ICU every few thousand steps of a match: false stops it.
UBool before_deadline(const void* context, int32_t /*steps*/) {
  return thread_cpu_time() < static_cast<const Deadline*>(context)->at;
}

// A first match on a short text (stopped, like any, when its time is
// spent): the engine's lazy set-up for what the pattern uses happens here,
// not inside a call's budget.
void warm_up(const icu::RegexPattern& pattern) {
  constexpr std::chrono::milliseconds WARM_UP_TIME{2};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(icu::UnicodeString::fromUTF8("aZ09_ -\xC3\xA9\n"), status));
  const Deadline deadline{thread_cpu_time() + WARM_UP_TIME};
  if (U_SUCCESS(status)) matcher->setMatchCallback(&before_deadline, &deadline, status);
  if (U_SUCCESS(status)) matcher->find(status);
}

std::string icu_problem(UErrorCode status) {
  if (status == U_REGEX_LOOK_BEHIND_LIMIT) {
    return "has a lookbehind of unbounded length or with a backreference, which no engine here runs: RE2 has no "
           "lookbehind, and ICU's needs the length of what it looks behind at bounded";
  }
  return "is not a regular expression";
}

std::unique_ptr<icu::RegexPattern> compile_backtracking(std::string_view pattern, std::string& problem) {
  static std::once_flag engine_ready;  // ICU loads its data at first use
  std::call_once(engine_ready, [] {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> sample(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("(?<=a)\\b\\p{L}+(?=[0-9])"), 0, where, status));
    if (U_SUCCESS(status)) warm_up(*sample);
  });
  const std::string rewritten = pattern_for_icu(pattern);
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(rewritten.data(), static_cast<int32_t>(rewritten.size()))), 0,
      where, status));
  if (U_FAILURE(status)) {
    problem = icu_problem(status);
    return nullptr;
  }
  warm_up(*compiled);
  return compiled;
}

std::shared_ptr<CompiledPattern> compile(std::string_view pattern) {
  auto compiled = std::make_shared<CompiledPattern>();
  if (pattern.size() > MAX_SCHEMA_PATTERN_BYTES) {
    compiled->problem = "is longer than " + std::to_string(MAX_SCHEMA_PATTERN_BYTES) + " bytes";
    return compiled;
  }
  const auto start = thread_cpu_time();
  const PatternCompileCost cost = estimate_compile_cost(pattern);
  const double allowed = std::chrono::duration<double, std::micro>(PATTERN_COMPILE_TIME).count();
  // A program past the allowance runs on the other engine, as one past RE2's
  // memory does.
  const bool linear_affordable = cost.linear_micros <= allowed;
  if (linear_affordable) compiled->linear = compile_linear(pattern);
  if (!compiled->linear) {
    if (cost.backtracking_micros <= allowed) compiled->backtracking = compile_backtracking(pattern, compiled->problem);
    // Too costly for RE2, and ICU cannot take it either (too costly, or in
    // RE2's grammar only): the cost is the reason.
    if (!compiled->backtracking && (cost.backtracking_micros > allowed ||
                                    (!linear_affordable && pattern_for_re2(pattern) &&
                                     compiled->problem == "is not a regular expression"))) {
      const double shown = linear_affordable                      ? cost.backtracking_micros
                           : cost.backtracking_micros > allowed ? std::min(cost.linear_micros, cost.backtracking_micros)
                                                                : cost.linear_micros;
      compiled->problem = "is too costly to compile: about " + whole_millis(shown) +
                          " ms by its expanded size (counted repeats multiplied through their nesting, Unicode "
                          "property classes), more than the " +
                          std::to_string(PATTERN_COMPILE_TIME.count()) + " ms one pattern may take";
    }
  }
  compiled->compile_time = thread_cpu_time() - start;
  return compiled;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Compiled patterns by their text: every one that is alive (held by a tool
// or by the most recently used 256 kept here), so that a tool's patterns are
// found while the tool lives.
class PatternCache {
 public:
  std::shared_ptr<const CompiledPattern> find(std::string_view text) {
    std::lock_guard lock(mutex_);
    auto it = known_.find(text);
    if (it == known_.end()) return nullptr;
    auto alive = it->second.compiled.lock();
    if (alive) use(it, alive);
    return alive;
  }

  // The pattern compiled meanwhile by another thread, or `compiled`.
  std::shared_ptr<const CompiledPattern> add(std::string_view text, std::shared_ptr<const CompiledPattern> compiled) {
    std::lock_guard lock(mutex_);
    auto it = known_.find(text);
    if (it == known_.end()) {
      it = known_.emplace(std::string(text), Known{}).first;
    } else if (auto alive = it->second.compiled.lock()) {
      compiled = std::move(alive);
    }
    it->second.compiled = compiled;
    use(it, compiled);
    forget_dead();
    return compiled;
  }

 private:
  struct Known;
  using Recent = std::list<std::pair<const std::string*, std::shared_ptr<const CompiledPattern>>>;
  struct Known {
    std::weak_ptr<const CompiledPattern> compiled;
    std::optional<Recent::iterator> recent;
  };
  using Index = std::unordered_map<std::string, Known, TextHash, std::equal_to<>>;

  void use(Index::iterator it, const std::shared_ptr<const CompiledPattern>& compiled) {
    if (it->second.recent) {
      recent_.splice(recent_.begin(), recent_, *it->second.recent);
      return;
    }
    recent_.emplace_front(&it->first, compiled);
    it->second.recent = recent_.begin();
    if (recent_.size() > CACHED_PATTERNS) {
      known_.find(*recent_.back().first)->second.recent.reset();
      recent_.pop_back();
    }
  }

  // Drops the texts of patterns nobody holds any more, once they are many.
  void forget_dead() {
    if (known_.size() < forget_at_) return;
    for (auto it = known_.begin(); it != known_.end();) {
      it = it->second.compiled.expired() ? known_.erase(it) : std::next(it);
    }
    forget_at_ = std::max(2 * CACHED_PATTERNS, 2 * known_.size());
  }

  std::mutex mutex_;
  Index known_;
  Recent recent_;  // most recent first
  std::size_t forget_at_ = 2 * CACHED_PATTERNS;
};

// Never destroyed: threads may still check tool arguments while the process
// exits.
PatternCache& cache() {
  static common::NoDestructor<PatternCache> patterns;
  return *patterns;
}

std::shared_ptr<const CompiledPattern> compiled_pattern(std::string_view pattern) {
  if (auto found = cache().find(pattern)) return found;
  return cache().add(pattern, compile(pattern));  // compiled outside the lock: it takes a while
}

std::optional<std::string> problem_of(const CompiledPattern& compiled) {
  if (compiled.linear || compiled.backtracking) return std::nullopt;
  return compiled.problem;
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
  const auto start = thread_cpu_time();
  const Deadline deadline{start + budget.left()};
  matcher->setMatchCallback(&before_deadline, &deadline, status);
  if (U_FAILURE(status)) return PatternSearch::too_costly;
  const bool found = matcher->find(status);
  budget.spend(thread_cpu_time() - start);
  if (U_FAILURE(status)) return PatternSearch::too_costly;
  return found ? PatternSearch::found : PatternSearch::absent;
}

}  // namespace

std::optional<std::string> compile_schema_pattern(std::string_view pattern, SchemaPatterns& kept,
                                                  PatternCompileAllowance* allowance) {
  auto compiled = cache().find(pattern);
  if (!compiled) {
    if (allowance && allowance->left() <= std::chrono::nanoseconds(0)) {
      allowance->refuse();
      return "is not compiled: the " +
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(allowance->allowed()).count()) +
             " ms allowed for compiling the patterns of all the tools listed together are spent";
    }
    auto fresh = compile(pattern);
    if (allowance) allowance->spend(fresh->compile_time);
    compiled = cache().add(pattern, std::move(fresh));
  }
  auto problem = problem_of(*compiled);
  if (!problem) kept.keep(std::move(compiled));
  return problem;
}

std::optional<std::string> schema_pattern_problem(std::string_view pattern) {
  return problem_of(*compiled_pattern(pattern));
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
