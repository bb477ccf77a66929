// A request body as it arrives: kept in room that grows as its bytes arrive
// (never past its announced length, when it has one), in pieces joined when
// taken; the bytes taken are the bytes that arrived, in order, however they
// were cut.

#include "tarn_agents/platform/net/server/detail/appended_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using tarn_agents::net::detail::ArrivingBody;

// Bytes that differ from one position to the next, so that a piece out of
// place shows.
std::string pattern(std::size_t bytes, std::size_t from) {
  std::string out(bytes, '\0');
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<char>('a' + (from + i) % 23);
  return out;
}

}  // namespace

TEST(ArrivingBody, TakesTheBytesThatArrivedInOrderHoweverTheyWereCut) {
  struct Case {
    const char* name;
    std::size_t announced;  // 0: none (chunked)
    std::vector<std::size_t> reads;
  };
  const std::vector<Case> cases = {
      {"small, unannounced", 0, {10, 200, 3}},
      {"reads of a socket, unannounced", 0, std::vector<std::size_t>(150, 65536)},
      {"uneven reads across the pieces, unannounced", 0, {70000, 1, 65535, 300000, 1048576, 1048577, 17, 2000000}},
      {"byte by byte past the first piece", 0, std::vector<std::size_t>(70000, 1)},
      {"announced", 3 * 1024 * 1024, {1, 65536, 1048576, 2031615}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ArrivingBody body;
    if (c.announced) body.expect(c.announced);
    std::string expected;
    for (std::size_t n : c.reads) {
      const std::string part = pattern(n, expected.size());
      body.append(part);
      expected += part;
      ASSERT_EQ(body.size(), expected.size());
    }
    EXPECT_LE(body.room(), expected.size() + std::min<std::size_t>(expected.size(), 1024 * 1024) + 64);
    if (c.announced) {
      EXPECT_LE(body.room(), c.announced + 64) << "no room past the announced length";
    }
    EXPECT_EQ(body.take(), expected);
    EXPECT_EQ(body.size(), 0u);
    EXPECT_EQ(body.take(), "");
  }
}
