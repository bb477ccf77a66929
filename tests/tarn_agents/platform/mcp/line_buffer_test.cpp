#include <gtest/gtest.h>

#include "tarn_agents/platform/mcp/line_buffer.hpp"

namespace mcp = tarn_agents::mcp;

namespace {

TEST(LineBuffer, SplitsLinesAcrossChunksAndDropsAnOverlongOneOnly) {
  mcp::LineBuffer lines(8);
  EXPECT_TRUE(lines.feed("ab"));
  EXPECT_TRUE(lines.feed("c\r\nde"));
  EXPECT_EQ(lines.pop(), "abc");
  EXPECT_EQ(lines.pop(), std::nullopt);
  // A line past the limit is refused and skipped up to its end; the next
  // line is taken as usual.
  EXPECT_FALSE(lines.feed("fghijklmn"));
  EXPECT_TRUE(lines.feed("opq\nrs\n"));
  EXPECT_EQ(lines.pop(), "rs");
  EXPECT_EQ(lines.pop(), std::nullopt);
  EXPECT_TRUE(lines.feed("tail"));
  EXPECT_EQ(lines.take_rest(), "tail");
}

}  // namespace
