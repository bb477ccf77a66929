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
       {12, false, "a chunk's size line is longer than the 12 bytes taken"}},
      {"a trailer block longer than taken", "0\r\nX: " + std::string(20, 'v') + "\r\n\r\n",
       {3 + 20, false, "the trailer block is longer than the 20 bytes taken"}},
  };
  check_cases(cases, [] { return detail::ChunkedLines(12, 20); });
}

// Every byte of a chunked body's framing is counted: what a size line holds
// beyond its size (extensions, whitespace, zeros before the size) takes the
// message's framing room, 64 KiB and one byte for each byte of data, so
// that lines that carry next to no data are refused within that room, and
// many small chunks, with or without short extensions, are not.
TEST(MessageLines, AChunkedBodysFramingTakesItsRoom) {
  const std::string ROOM = "the request's chunk lines hold more than 65536 bytes and one for each byte of data beyond "
                           "their sizes (extensions, whitespace, zeros before a size)";
  const auto repeat = [](const std::string& chunk, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += chunk;
    return out;
  };
  // Each flood chunk spends 8000 bytes (its extension, or its zeros before
  // the size) and earns one with its byte of data: the ninth line passes
  // the room 1544 bytes after its size (65536 + 8 - 8 * 8000).
  const std::string extended = "1;" + std::string(7999, 'e') + "\r\nX\r\n";
  const std::string padded = std::string(8000, '0') + "1\r\nX\r\n";
  const std::string spaced = "1" + std::string(7998, ' ') + ";e\r\nX\r\n";
  // A signature of 81 bytes on each kilobyte of data (as signed streaming
  // uploads send), 2 MiB in all: more than the room without its data.
  const std::string signed_chunk = "400;chunk-signature=" + std::string(64, 's') + "\r\n" + std::string(1024, 'd') + "\r\n";
  const std::string end = "0\r\n\r\n";
  const std::vector<Case> cases = {
      {"extensions carrying a byte each", repeat(extended, 20), {8 * extended.size() + 1 + 1544, false, ROOM}},
      {"zeros before each size", repeat(padded, 20), {8 * padded.size() + 1 + 1544, false, ROOM}},
      {"whitespace after each size", repeat(spaced, 20), {8 * spaced.size() + 1 + 1544, false, ROOM}},
      {"one extension as long as the room", "1;" + std::string(65535, 'e') + "\r\nX\r\n" + end,
       {65535 + 2 + 5 + end.size(), true, ""}},
      {"one byte past it", "1;" + std::string(65536, 'e') + "\r\nX\r\n" + end, {1 + 65536, false, ROOM}},
      {"one chunk of data, then the room it earned", "5\r\nhello\r\n1;" + std::string(65540, 'e') + "\r\nX\r\n" + end,
       {10 + 65540 + 2 + 5 + end.size(), true, ""}},
      {"many one-byte chunks", repeat("1\r\nX\r\n", 100000) + end, {600000 + end.size(), true, ""}},
      {"signed kilobyte chunks", repeat(signed_chunk, 2048) + end, {2048 * signed_chunk.size() + end.size(), true, ""}},
  };
  check_cases(cases, [] { return detail::ChunkedLines(80 * 1024, 64, "request"); });
  // Which bound it was, for whoever names it.
  detail::ChunkedLines lines(80 * 1024, 64, "request");
  lines.take(repeat(extended, 20));
  EXPECT_EQ(lines.exceeded(), detail::ChunkedLines::Bound::framing);
}

}  // namespace message_lines_test
