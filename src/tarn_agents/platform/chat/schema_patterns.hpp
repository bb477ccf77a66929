#pragma once
// The compiled patterns of a tool's argument schema (check_tool_schema
// compiles them when the tool is made). Whoever holds them keeps them
// compiled: the checks of the tool's calls find them by their text, however
// many other patterns the process has compiled since, and never compile them
// again.

#include <chrono>
#include <memory>
#include <vector>

namespace tarn_agents::chat {

namespace detail {
struct CompiledPattern;
}

class SchemaPatterns {
 public:
  void keep(std::shared_ptr<const detail::CompiledPattern> pattern) { kept_.push_back(std::move(pattern)); }
  std::size_t size() const noexcept { return kept_.size(); }

 private:
  std::vector<std::shared_ptr<const detail::CompiledPattern>> kept_;
};

// CPU time that compiling patterns may take in all (one MCP server's tool
// list): once it is spent, a pattern not compiled yet is refused (and
// counted, so that the caller can tell that refusal from a schema's faults).
class PatternCompileAllowance {
 public:
  explicit PatternCompileAllowance(std::chrono::nanoseconds allowed) : allowed_(allowed), left_(allowed) {}
  std::chrono::nanoseconds allowed() const noexcept { return allowed_; }
  std::chrono::nanoseconds left() const noexcept { return left_; }
  void spend(std::chrono::nanoseconds spent) noexcept {
    left_ = spent >= left_ ? std::chrono::nanoseconds(0) : left_ - spent;
  }
  void refuse() noexcept { ++refusals_; }
  std::size_t refusals() const noexcept { return refusals_; }

 private:
  std::chrono::nanoseconds allowed_;
  std::chrono::nanoseconds left_;
  std::size_t refusals_ = 0;
};

}  // namespace tarn_agents::chat
