#pragma once
// Splits a byte stream into lines (LF, a trailing CR dropped) and refuses a
// line longer than its limit, so a peer that never ends its line cannot fill
// the memory.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agents::mcp {

class LineBuffer {
 public:
  explicit LineBuffer(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  // Adds bytes; false when a line has outgrown the limit. That line is
  // dropped, up to and including its line break; the lines after it are
  // taken as usual.
  bool feed(std::string_view bytes);
  std::optional<std::string> pop();
  // The unfinished line, taken out (what a stream left at its end).
  std::string take_rest();

  std::size_t max_line_bytes() const noexcept { return max_; }

 private:
  std::size_t max_;
  std::string pending_;
  std::deque<std::string> lines_;
  bool discarding_ = false;
};

}  // namespace tarn_agents::mcp
