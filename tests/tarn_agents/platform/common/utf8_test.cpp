#include "tarn_agents/platform/common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace common = tarn_agents::common;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

struct SanitizeCase {
  std::string input;
  std::string expected;  // what a "replace" decoder yields, re-encoded
  std::size_t length;
};

TEST(Utf8, InvalidSubpartsBecomeOneReplacementEach) {
  const SanitizeCase cases[] = {
      {"", "", 0},
      {"plain", "plain", 5},
      {"\xE2\x82\xAC", "\xE2\x82\xAC", 1},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},
      {"\xE2\x82", FFFD, 1},                                    // truncated sequence
      {"\xF0\x80\x80", FFFD + FFFD + FFFD, 3},                   // overlong lead
      {"a\xFF" "b", "a" + FFFD + "b", 3},
      {"\xED\xA0\x80", FFFD + FFFD + FFFD, 3},                   // encoded surrogate
      {"\xC0\xAF", FFFD + FFFD, 2},
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, 4},        // above U+10FFFF
      {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + FFFD, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::utf8_sanitize(c.input), c.expected) << c.input;
    EXPECT_EQ(common::utf8_length(c.input), c.length) << c.input;
    EXPECT_EQ(common::utf8_is_valid(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8, CutKeepsWholeCodePoints) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(common::utf8_cut(text, 0), "");
  EXPECT_EQ(common::utf8_cut(text, 1), "a");
  EXPECT_EQ(common::utf8_cut(text, 2), "a\xC3\xA9");
  EXPECT_EQ(common::utf8_cut(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(common::utf8_cut(text, 5), text);
  EXPECT_EQ(common::utf8_cut(text, 100), text);
  EXPECT_EQ(common::utf8_cut("x\xFFy\xE2\x82", 3), "x" + FFFD + "y");
  EXPECT_EQ(common::utf8_cut("x\xFFy\xE2\x82", 100), "x" + FFFD + "y" + FFFD);
}

TEST(Utf8, EncodeAndDecodeRoundTrip) {
  for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\uFFFF', U'\U0001F600', U'\U0010FFFF'}) {
    const std::string bytes = common::utf8_encode(cp);
    const auto d = common::utf8_decode(bytes);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.code_point, cp);
    EXPECT_EQ(d.size, bytes.size());
  }
  EXPECT_EQ(common::utf8_encode(0xD800), FFFD);
  EXPECT_EQ(common::utf8_encode(0x110000), FFFD);
}

}  // namespace

TEST(Utf8, BlankMeansOnlyPythonWhiteSpace) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {" \t\n\r\v\f", true},
      {"\x1c\x1d\x1e\x1f", true},                   // information separators
      {"\xc2\x85\xc2\xa0\xe2\x80\x83\xe3\x80\x80", true},  // U+0085, U+00A0, U+2003, U+3000
      {"\xe2\x80\xa8\xe2\x80\xa9", true},            // line and paragraph separators
      {"\xe2\x80\x8b", false},                       // zero-width space is not white space
      {" x ", false},
      {"\xff", false},                               // invalid byte
  };
  for (const auto& c : cases) EXPECT_EQ(common::is_blank(c.text), c.blank) << c.text;
}
