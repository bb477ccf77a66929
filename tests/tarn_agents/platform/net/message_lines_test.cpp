// A message's lines are read alike however the bytes are cut: each case is
// given whole and a byte at a time, and comes to the same fault (or none)
// at the same byte.

#include "tarn_agents/platform/net/detail/message_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace detail = tarn_agents::net::detail;

namespace message_lines_test {

struct Outcome {
  std::size_t taken = 0;
  bool done = false;
  std::string fault;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "taken " << o.taken << (o.done ? ", done" : "") << (o.fault.empty() ? "" : ", fault: " + o.fault);
}

// Feeds `bytes` whole, or a byte at a time, stopping at the end or a fault.
template <class Lines>
Outcome feed(Lines lines, const std::string& bytes, bool trickled) {
  Outcome out;
  if (!trickled) {
    out.taken = lines.take(bytes);
  } else {
    for (std::size_t at = 0; at < bytes.size() && !lines.done() && lines.fault().empty(); ++at)
      out.taken += lines.take(std::string_view(bytes).substr(at, 1));
  }
  out.done = lines.done();
  out.fault = lines.fault();
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  Outcome expected;
};

template <class Make>
void check_cases(const std::vector<Case>& cases, Make make) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed(make(), c.bytes, false), c.expected) << "whole";
    EXPECT_EQ(feed(make(), c.bytes, true), c.expected) << "a byte at a time";
  }
}


TEST(MessageLines, AHeadEndsAtItsEmptyLineOrAtTheFirstFaultyByte) {
  const std::string head = "POST /x HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::vector<Case> cases = {
      {"whole, with what follows", head + "hello", {head.size(), true, ""}},
      {"not ended yet", "GET / HTTP/1.1\r\nHost: a\r\n", {25, false, ""}},
      {"a bare LF", "GET / HTTP/1.1\nHost: a\n\n", {14, false, "a line of the head ends with a bare LF, not CRLF"}},
      {"a CR alone", "GET / HTTP/1.1\rHost: a\r\n\r\n", {15, false, "a line of the head holds a CR that no LF follows"}},
      {"an empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", {1, false, "an empty line comes before the start line"}},
      {"a folded field", "GET / HTTP/1.1\r\nContent-Length:\r\n 5\r\n\r\n",
       {33, false, "a header field is folded over several lines (obsolete line folding)"}},
      {"a whitespace line", "GET / HTTP/1.1\r\nHost: a\r\n \r\n\r\n",
       {25, false, "a header field is folded over several lines (obsolete line folding)"}},
  };
  check_cases(cases, [] { return detail::HeadLines(true); });
  // A reader that unfolds lets the parser have the folded line.
  EXPECT_EQ(feed(detail::HeadLines(false), "HTTP/1.1 200 OK\r\nX: a\r\n b\r\n\r\n", false), (Outcome{29, true, ""}));
}

TEST(MessageLines, AChunkedBodyIsFramedStrictly) {
  const std::vector<Case> cases = {
      {"chunks and a trailer, with what follows", "5\r\nhello\r\n0\r\nX-T: 1\r\n\r\nGET", {23, true, ""}},
      {"extensions within the grammar", "5 ; a = \"x\\\"y\" ;b;c=d\r\nhello\r\n000;e\r\n\r\n", {39, true, ""}},
      {"upper-case hex and leading zeros", "00A\r\n0123456789\r\n0\r\n\r\n", {22, true, ""}},
      {"data that holds line ends", "4\r\n\r\n\n\r\r\n0\r\n\r\n", {14, true, ""}},
      {"LF-only lines", "5\nhello\n0\n\n", {1, false, "a chunk line ends with a bare LF, not CRLF"}},
      {"LF after the data", "5\r\nhello\n0\r\n\r\n", {8, false, "a chunk's data ends with a bare LF, not CRLF"}},
      {"data longer than its size", "5\r\nhello!\r\n", {8, false, "a chunk's data is not followed by CRLF"}},
      {"LF ending the last chunk's line", "0\n\r\n", {1, false, "a chunk line ends with a bare LF, not CRLF"}},
      {"LF ending the body", "0\r\n\n", {3, false, "the chunked body's last line ends with a bare LF, not CRLF"}},
      {"LF inside a quoted extension", "5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n",
       {6, false, "a chunk line ends with a bare LF, not CRLF"}},
      {"NUL inside a quoted extension", std::string("5;a=\"x\0y\"\r\n", 11),
       {6, false, "a chunk line holds a control character (0x00)"}},
      {"a quote left open", "5;a=\"x\r\nhello\r\n",
       {6, false, "a chunk extension's quoted value is not closed before the line ends"}},
      {"a space and no extension", "5 \r\nhello\r\n",
       {2, false, "a chunk's size is followed by whitespace at the line's end"}},
      {"no size", ";a\r\n", {0, false, "a chunk line does not begin with a hexadecimal size"}},
      {"not hexadecimal", "5g\r\n", {1, false, "a chunk's size is not a hexadecimal number"}},
      {"beyond 64 bits", "10000000000000000\r\n", {16, false, "a chunk's size does not fit in 64 bits"}},
      {"sixty-four bits of leading zeros", "000000000000000000000\r\n\r\n", {25, true, ""}},
      {"an extension name that is no token", "5;a@b\r\n", {3, false, "a chunk extension's name is not a token"}},
      {"a folded trailer", "0\r\nX-T: 1\r\n 2\r\n\r\n",
       {11, false, "a trailer field is folded over several lines (obsolete line folding)"}},
      {"a trailer line with a bare LF", "0\r\nX-T: 1\n\r\n", {9, false, "a trailer line ends with a bare LF, not CRLF"}},
      {"a trailer holding a NUL", std::string("0\r\nX-T: \0\r\n\r\n", 13),
       {8, false, "a trailer line holds a control character (0x00)"}},
  };
  check_cases(cases, [] { return detail::ChunkedLines(64, 64); });
}

// Each trailer line is a field line, a token name straight before its
// ":"; any other line is refused at the byte that makes it no field, before
// a reader could take what follows it for another chunk or the body's end.
TEST(MessageLines, ATrailerLineIsAFieldLine) {
  const std::string NO_COLON = "a trailer line has no \":\" after its name";
  const std::string SPACE = "a trailer field's name is followed by whitespace, not its \":\"";
  const std::string NOT_TOKEN = "a trailer field's name is not a token";
  const std::vector<Case> cases = {
      {"a field", "0\r\nName: value\r\n\r\n", {18, true, ""}},
      {"an empty value", "0\r\nName:\r\n\r\n", {12, true, ""}},
      {"a value of any bytes but controls", "0\r\nX:\t a:b \xff\t\r\nY: \"\r\n\r\n", {23, true, ""}},
      {"a name of every kind of token character", "0\r\n!#$%&'*+-.^_`|~09Az:v\r\n\r\n", {28, true, ""}},
      {"a line of one letter, then chunk lines", "0\r\nP\r\n1z\r\n0\r\n\r\n", {4, false, NO_COLON}},
      {"a line with no colon", "0\r\nbad trailer\r\n\r\n", {6, false, SPACE}},
      {"a chunk hidden behind a line with no colon", "4\r\nW1zQ\r\n0\r\nT\r\n0\r\n\r\n", {13, false, NO_COLON}},
      {"a bad line after a field", "0\r\nA: 1\r\nB\r\n\r\n", {10, false, NO_COLON}},
      {"a space before the colon", "0\r\nName : v\r\n\r\n", {7, false, SPACE}},
      {"a tab before the colon", "0\r\nName\t: v\r\n\r\n", {7, false, SPACE}},
      {"no name", "0\r\n:x\r\n\r\n", {3, false, "a trailer field has no name before its \":\""}},
      {"a name starting with no token character", "0\r\n@: v\r\n\r\n", {3, false, NOT_TOKEN}},
      {"a name holding no token character", "0\r\nX@Y: v\r\n\r\n", {4, false, NOT_TOKEN}},
      {"a name holding a byte past ASCII", "0\r\nX\xc3\xa9: v\r\n\r\n", {4, false, NOT_TOKEN}},
      {"a name ending in a bare LF", "0\r\nP\n\r\n", {4, false, "a trailer line ends with a bare LF, not CRLF"}},
      {"a name holding DEL", "0\r\nX\x7f: v\r\n\r\n", {4, false, "a trailer line holds a control character (0x7F)"}},
  };
  check_cases(cases, [] { return detail::ChunkedLines(64, 64); });
}

// A chunked body's data and trailer fields are read once, here, the same
// whole or a byte at a time: the fields as they came, never one that frames
// a message, and no chunk past the data's limit.
TEST(MessageLines, AChunkedBodysDataAndTrailerFieldsAreReadHere) {
  struct Read {
    std::string data;
    std::string trailers;
    std::string fault;
    bool over_limit = false;
    bool operator==(const Read&) const = default;
  };
  const auto read = [](const std::string& bytes, bool trickled) {
    detail::ChunkedLines lines(64, 64, "request", 8);
    Read out;
    for (std::size_t at = 0; at < bytes.size() && !lines.done() && lines.fault().empty();) {
      const std::size_t step = trickled ? 1 : bytes.size() - at;
      lines.take(std::string_view(bytes).substr(at, step), &out.data);
      at += step;
    }
    for (const auto& [name, value] : lines.take_trailers()) out.trailers += name + "=" + value + ";";
    out.fault = lines.fault();
    out.over_limit = lines.exceeded() == detail::ChunkedLines::Bound::data;
    return out;
  };
  const std::string BEYOND = "a chunk takes the request's body beyond the bytes taken";
  const std::vector<std::pair<std::string, Read>> cases = {
      {"5;e=1\r\nhello\r\n3\r\nabc\r\n0\r\nX-T:  a b \r\nHost: b\r\nx-e:\r\nConnection: close\r\n\r\n",
       {"helloabc", "X-T=a b;Host=b;x-e=;Connection=close;", ""}},
      {"2\r\nhi\r\n0\r\ncontent-length: 5\r\n\r\n",
       {"hi", "", "a trailer field of the request is Content-Length, which only the head may hold"}},
      {"0\r\nX: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       {"", "X=1;", "a trailer field of the request is Transfer-Encoding, which only the head may hold"}},
      {"5\r\nhello\r\n4\r\nabcd\r\n0\r\n\r\n", {"hello", "", BEYOND, true}},
      {"9\r\n", {"", "", BEYOND, true}},
      {"5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n", {"helloabc", "", ""}},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(read(bytes, false), expected) << "whole";
    EXPECT_EQ(read(bytes, true), expected) << "a byte at a time";
  }
}

TEST(MessageLines, AChunkedBodysLinesAreBounded) {
  const std::vector<Case> cases = {
      {"a size line as long as taken", "5;" + std::string(8, 'a') + "\r\nhello\r\n0\r\n\r\n", {24, true, ""}},
      {"a longer size line", "5;" + std::string(9, 'a') + "\r\n",
       {12, false, "a chunk's size line, its extensions included, is longer than the 12 bytes taken"}},
      {"a trailer block longer than taken", "0\r\nX: " + std::string(20, 'v') + "\r\n\r\n",
       {3 + 20, false, "the trailer block is longer than the 20 bytes taken"}},
  };
  check_cases(cases, [] { return detail::ChunkedLines(12, 20); });
}

// Every byte of a chunked body's framing is counted with its data: a size
// line (its size, zeros before it, whitespace, extensions, CRLF) and the
// CRLF after each chunk's data take the body limit with the data, and 64
// KiB more for the framing, each line 16 KiB at most. So chunks with
// extensions of a bounded size are read however many there are while the
// body fits (shapes Node reads: one-byte chunks with a 21-byte extension,
// 64-byte chunks with an 81-byte signature, as signed streaming uploads
// send them), and lines that carry next to no data are refused within the
// limit, at once when one passes 16 KiB.
std::string repeat(const std::string& chunk, std::size_t times) {
  std::string out;
  out.reserve(chunk.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += chunk;
  return out;
}
const std::string ONE_BYTE_SIGNED = "1;sig=0123456789abcdef\r\nX\r\n";  // a 21-byte extension
const std::string SIGNED_64 =
    "40;chunk-signature=" + std::string(64, 's') + "\r\n" + std::string(64, 'd') + "\r\n";  // an 81-byte one
const std::string LAST = "0\r\n\r\n";
std::string body_bound(std::uint64_t max_body) {
  return "the request's chunked body, data and framing together, is longer than the " + std::to_string(max_body) +
         " bytes taken and 65536 more for its framing (chunk lines, the CRLF after each chunk's data)";
}
const std::string LINE_TOO_LONG = "a chunk's size line, its extensions included, is longer than the 16384 bytes taken";

TEST(MessageLines, ChunksWithBoundedExtensionsAreReadWhileTheBodyFits) {
  static_assert(detail::ChunkedLines::LINE_LIMIT == 16 * 1024 && detail::ChunkedLines::FRAMING_ROOM == 64 * 1024);
  std::vector<Case> cases;
  for (const std::size_t count : {10000, 20000}) {
    const std::string shape_a = repeat(ONE_BYTE_SIGNED, count) + LAST;
    const std::string shape_b = repeat(SIGNED_64, count) + LAST;
    cases.push_back({"one-byte chunks with a 21-byte extension", shape_a, {shape_a.size(), true, ""}});
    cases.push_back({"64-byte chunks with an 81-byte signature", shape_b, {shape_b.size(), true, ""}});
  }
  // A line of 65 KiB, repeated: refused at its 16385th byte.
  const std::string flood = repeat("1;" + std::string(65531, 'e') + "\r\nX\r\n", 256);
  cases.push_back({"an extension flood of 65 KiB lines", flood, {16384, false, LINE_TOO_LONG}});
  cases.push_back({"a size line as long as taken", "1;" + std::string(16380, 'e') + "\r\nX\r\n" + LAST,
                   {16384 + 3 + LAST.size(), true, ""}});
  check_cases(cases, [] { return detail::ChunkedLines(detail::ChunkedLines::LINE_LIMIT, 64, "request", 10 << 20); });
}

TEST(MessageLines, AChunkedBodysDataAndFramingTakeTheBodyLimitAndTheFramingRoom) {
  constexpr std::uint64_t LIMIT = 1024;
  constexpr std::uint64_t BOUND = LIMIT + 65536;
  // Lines just under 16 KiB carrying a byte each, an extension's or zeros
  // before the size: every byte counts (16386 a chunk), and the byte at
  // BOUND is the fifth chunk's size line's.
  const std::string extended = "1;" + std::string(16379, 'e') + "\r\nX\r\n";
  const std::string padded = std::string(16380, '0') + "1\r\nX\r\n";
  const std::string spaced = "1" + std::string(16378, ' ') + ";e\r\nX\r\n";
  // Data of the limit, then framing up to the bound (and a byte beyond):
  // the last chunk's line ends the count, the trailer takes its own.
  const std::string data_then_framing = "3fd\r\n" + std::string(1021, 'd') + "\r\n" + repeat(extended, 3);
  const std::string last_line = "0;" + std::string(BOUND - data_then_framing.size() - 4, 'e') + "\r\n";
  const std::string at_bound = data_then_framing + last_line + "\r\n";
  const std::string past_bound = data_then_framing + "0;e" + last_line.substr(2) + "\r\n";
  const std::vector<Case> cases = {
      {"extensions carrying a byte each", repeat(extended, 20), {BOUND, false, body_bound(LIMIT)}},
      {"zeros before each size", repeat(padded, 20), {BOUND, false, body_bound(LIMIT)}},
      {"whitespace after each size", repeat(spaced, 20), {BOUND, false, body_bound(LIMIT)}},
      // A body of the limit's data is read, its framing in the room.
      {"the limit's data in one chunk", "400\r\n" + std::string(1024, 'd') + "\r\n" + LAST, {1024 + 12, true, ""}},
      {"the limit's data in one-byte signed chunks", repeat(ONE_BYTE_SIGNED, 1024) + LAST,
       {1024 * ONE_BYTE_SIGNED.size() + LAST.size(), true, ""}},
      // The data beyond the limit is refused at its chunk's size line,
      // before the room could be passed.
      {"a byte of data beyond the limit", repeat(ONE_BYTE_SIGNED, 1025) + LAST,
       {1024 * ONE_BYTE_SIGNED.size() + 23, false, "a chunk takes the request's body beyond the bytes taken"}},
      {"data and framing as long as the bound", at_bound, {BOUND + 2, true, ""}},
      {"a byte of framing more", past_bound, {BOUND, false, body_bound(LIMIT)}},
  };
  check_cases(cases, [] { return detail::ChunkedLines(detail::ChunkedLines::LINE_LIMIT, 64, "request", LIMIT); });
  // Which bound it was, for whoever names it.
  detail::ChunkedLines lines(detail::ChunkedLines::LINE_LIMIT, 64, "request", LIMIT);
  lines.take(repeat(extended, 20));
  EXPECT_EQ(lines.exceeded(), detail::ChunkedLines::Bound::framing);
  EXPECT_EQ(lines.max_body(), LIMIT);
}

// A reader that learns its body's limit after the head (a client's stream
// read whole, whose data its caller bounds) bounds the data and framing
// together from then on, counting what came before; the data alone is not
// refused.
TEST(MessageLines, ABodysBoundMayComeAfterItsFirstBytes) {
  const std::string extended = "1;" + std::string(16379, 'e') + "\r\nX\r\n";
  const std::string flood = repeat(extended, 20);
  for (const bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "whole");
    detail::ChunkedLines lines(detail::ChunkedLines::LINE_LIMIT, 64);
    EXPECT_EQ(lines.take(std::string_view(flood).substr(0, 3 * extended.size())), 3 * extended.size());
    lines.bound_body(1024);
    const Outcome rest = feed(std::move(lines), flood.substr(3 * extended.size()), trickled);
    EXPECT_EQ(rest, (Outcome{1024 + 65536 - 3 * extended.size(), false,
                             "the answer's chunked body, data and framing together, is longer than the 1024 bytes "
                             "taken and 65536 more for its framing (chunk lines, the CRLF after each chunk's data)"}));
  }
  // What came passed the bound already: refused at once.
  detail::ChunkedLines past(detail::ChunkedLines::LINE_LIMIT, 64);
  EXPECT_EQ(past.take(std::string_view(flood).substr(0, 5 * extended.size())), 5 * extended.size());
  past.bound_body(1024);
  EXPECT_EQ(past.exceeded(), detail::ChunkedLines::Bound::framing);
  EXPECT_EQ(past.take("1"), 0u);
  // Data alone is its caller's to bound: once the data passes the bound,
  // no framing is refused for it (the caller names the data), before the
  // bound is given or after.
  const std::string big = "20000\r\n" + std::string(0x20000, 'd') + "\r\n" + extended + extended + "0\r\n\r\n";
  for (const bool bound_first : {true, false}) {
    detail::ChunkedLines lines(detail::ChunkedLines::LINE_LIMIT, 64);
    if (bound_first) lines.bound_body(16);
    EXPECT_EQ(lines.take(std::string_view(big).substr(0, 0x20000)), 0x20000u);
    if (!bound_first) lines.bound_body(16);
    EXPECT_EQ(lines.take(std::string_view(big).substr(0x20000)), big.size() - 0x20000);
    EXPECT_TRUE(lines.done());
    EXPECT_EQ(lines.exceeded(), detail::ChunkedLines::Bound::none);
  }
}

}  // namespace message_lines_test
