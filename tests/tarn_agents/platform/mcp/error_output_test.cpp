// What a child server's error output leaves in an error text: its first and
// last lines, blank ones aside, bounded however much it wrote.

#include <gtest/gtest.h>

#include "tarn_agents/platform/mcp/error_output.hpp"

#include <string>
#include <vector>

namespace mcp = tarn_agents::mcp;

namespace {

std::string quote_of(const std::vector<std::string>& lines) {
  mcp::ErrorOutput output;
  for (const std::string& line : lines) output.add(line);
  return output.quote();
}

std::vector<std::string> numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

TEST(ErrorOutput, KeepsTheFirstAndLastLinesWithinItsBound) {
  EXPECT_EQ(quote_of({}), "");
  EXPECT_EQ(quote_of({"", "Error: Cannot find module 'x'", "  ", "Node.js v20"}),
            "Error: Cannot find module 'x' | Node.js v20");
  EXPECT_EQ(quote_of(numbered(12)),
            "line 1 | line 2 | line 3 | line 4 | line 5 | line 6 | line 7 | line 8 | line 9 | line 10 | line 11 | "
            "line 12");
  EXPECT_EQ(quote_of(numbered(100000)),
            "line 1 | line 2 | line 3 | line 4 | line 5 | line 6 | ... | line 99995 | line 99996 | line 99997 | "
            "line 99998 | line 99999 | line 100000");
  const std::string huge = quote_of(std::vector<std::string>(20, std::string(1 << 20, 'x')));
  EXPECT_LE(huge.size(), mcp::ErrorOutput::MAX_QUOTE_BYTES + 3);
}

}  // namespace
