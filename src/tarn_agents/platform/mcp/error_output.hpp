#pragma once
// What a child server wrote to its standard error, kept for error texts: its
// first lines and its last ones (blank lines aside). A failed start says why
// near the beginning ("Error: Cannot find module ...", then a stack) or at
// the end (a traceback's last line); both are kept, and the quote is bounded
// however much the child writes.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace tarn_agents::mcp {

class ErrorOutput {
 public:
  static constexpr std::size_t FIRST_LINES = 6;
  static constexpr std::size_t LAST_LINES = 6;
  static constexpr std::size_t MAX_QUOTE_BYTES = 2000;

  void add(const std::string& line);
  bool empty() const noexcept { return first_.empty(); }
  // The lines kept, joined by " | ", with " | ... | " where lines were
  // passed over; at most MAX_QUOTE_BYTES (and a few for the marks).
  std::string quote() const;

 private:
  std::vector<std::string> first_;
  std::deque<std::string> last_;
  std::size_t passed_over_ = 0;
};

}  // namespace tarn_agents::mcp
