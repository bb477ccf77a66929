// The client's reader of answers comes to one outcome however the bytes are
// cut: each case is read whole, cut in two at every byte, and a byte at a
// time, and the status, fields, body, whether the connection is kept, or
// the refusal must not differ.

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client/detail/answer_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace detail = tarn_agents::net::detail;
namespace common = tarn_agents::common;

namespace answer_reader_test {

constexpr std::size_t MAX_BODY = 16;

// "status kept|fields|body", or the refusal.
std::string outcome(const std::vector<std::string>& reads) {
  detail::AnswerReader reader(false, MAX_BODY);
  std::string body;
  try {
    for (const auto& read : reads) {
      reader.read(read);
      if (reader.head_done() && reader.has_body()) body += reader.take_body();
    }
    if (!reader.done()) reader.read_end();
    if (reader.has_body()) body += reader.take_body();
  } catch (const common::ConnectionError& e) {
    return std::string("refused: ") + e.what();
  }
  std::string fields;
  for (const auto& [name, value] : reader.take_headers()) fields += name + "=" + value + ";";
  return std::to_string(reader.status()) + (reader.connection_reusable() ? " kept|" : " closed|") + fields + "|" +
         body;
}

TEST(AnswerReader, ComesToTheSameOutcomeHoweverTheBytesAreCut) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string answer;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      // The last chunk alone, then with a trailer.
      {chunked + "0\r\n\r\n", "200 kept|Transfer-Encoding=chunked;|"},
      {chunked + "0\r\nX-T: t\r\n\r\n", "200 kept|Transfer-Encoding=chunked;|"},
      {chunked + "0\r\nX-E:\r\n\r\n", "200 kept|Transfer-Encoding=chunked;|"},
      // A trailer line that is no field line, however the last chunk is cut.
      {chunked + "4\r\nW1zQ\r\n0\r\nT\r\n0\r\n\r\n",
       "refused: invalid HTTP answer: a trailer line has no \":\" after its name"},
      {chunked + "0\r\nbad trailer\r\n\r\n",
       "refused: invalid HTTP answer: a trailer field's name is followed by whitespace, not its \":\""},
      {chunked + "2\r\nok\r\n0\r\n\r\n", "200 kept|Transfer-Encoding=chunked;|ok"},
      // A chunk beyond the body's limit is refused at its size line, before
      // a framing fault in what follows.
      {chunked + "20\r\n" + std::string(32, 'x') + "XY0\r\n\r\n", "refused: response body exceeds 16 bytes"},
      {chunked + "2\r\nokXY", "refused: invalid HTTP answer: a chunk's data is not followed by CRLF"},
      {chunked + "0\r\n\rX", "refused: invalid HTTP answer: the chunked body's last line holds a CR that no LF follows"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "200 kept|Content-Length=2;|ok"},
      // A higher minor version read as HTTP/1.1, a status line without the
      // space before an empty reason, and a code outside 100 to 599.
      {"HTTP/1.3 200 OK\r\nContent-Length: 2\r\n\r\nok", "200 kept|Content-Length=2;|ok"},
      {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "200 kept|Content-Length=2;|ok"},
      {"HTTP/1.1 100\r\n\r\nHTTP/1.1 201\r\nContent-Length: 2\r\n\r\nok", "201 kept|Content-Length=2;|ok"},
      {"HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nok",
       "refused: invalid HTTP answer: the status line's status code, 099, is not one from 100 to 599"},
      // Zeros before a size count with the framing (too few to pass the bound here).
      {chunked + "0002\r\nok\r\n0000\r\n\r\n", "200 kept|Transfer-Encoding=chunked;|ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(outcome({c.answer}), c.outcome);
    for (std::size_t cut = 1; cut < c.answer.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(outcome({c.answer.substr(0, cut), c.answer.substr(cut)}), c.outcome);
    }
    std::vector<std::string> bytes;
    for (char ch : c.answer) bytes.emplace_back(1, ch);
    EXPECT_EQ(outcome(bytes), c.outcome) << "a byte at a time";
  }
}

}  // namespace answer_reader_test
