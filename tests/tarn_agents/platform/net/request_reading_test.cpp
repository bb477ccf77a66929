// Raw requests at the edges of RFC 9112/9110 sent on loopback, each whole
// and a byte at a time, to a server with default options and to one with
// shortened limits: each gets the answers it must (and the request its
// handler sees), a refusal says why and nothing after it on the connection
// is served, and a connection that may be kept serves a next request. A
// trailer field never shows among the header fields.

#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace net = tarn_agents::net;

namespace request_reading_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::string_literals;

// What the handler saw, as its answer's body says it.
aio::awaitable<net::ServerResponse> seen(net::Exchange& ex) {
  const auto& r = ex.request();
  std::string trailers;
  for (const auto& [name, value] : r.trailers) trailers += (trailers.empty() ? "" : ",") + name + ": " + value;
  co_return net::ServerResponse::text(r.method + " " + r.path + " host=" + r.header("Host").value_or("-") +
                                      " x-t=" + r.header("X-T").value_or("-") + " trailers=" + trailers +
                                      " body=" + r.body);
}

// The answers read off a connection: "<status> <body>", "100" for an
// interim answer. Takes whole answers off the front of `stream`.
std::vector<std::string> take_answers(std::string& stream) {
  std::vector<std::string> answers;
  for (;;) {
    const auto head_end = stream.find("\r\n\r\n");
    if (head_end == std::string::npos || stream.size() < 12) return answers;
    const std::string status = stream.substr(9, 3);
    std::size_t length = 0;
    if (const auto at = stream.find("\r\nContent-Length: "); at != std::string::npos && at < head_end)
      length = std::stoul(stream.substr(at + 18));
    if (stream.size() < head_end + 4 + length) return answers;
    const std::string body = stream.substr(head_end + 4, length);
    answers.push_back(status == "100" ? status : status + " " + body);
    stream.erase(0, head_end + 4 + length);
  }
}

// Reads what arrives within `wait`; false at the connection's end.
bool read_for(tcp::socket& socket, std::string& into, milliseconds wait) {
  pollfd watched{socket.native_handle(), POLLIN, 0};
  if (::poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return true;
  char bytes[4096];
  boost::system::error_code ec;
  const std::size_t n = socket.read_some(asio::buffer(bytes), ec);
  into.append(bytes, n);
  return !ec;
}

struct Case {
  const char* name;
  std::string sent;
  // In order; "{header_limit}" and "{body_limit}" stand for the server's.
  std::vector<std::string> answers;
  bool kept = false;  // the connection serves a next request after them
};

struct Variant {
  const char* name;
  net::ServerOptions options;
};

const std::string H = "POST /x HTTP/1.1\r\nHost: a\r\n";
const std::string TE = H + "Transfer-Encoding: chunked\r\n\r\n";
const std::string SECOND = "GET /second HTTP/1.1\r\nHost: a\r\n\r\n";

std::string bad(const std::string& why) { return "400 Bad Request: " + why; }
std::string not_decoded(const std::string& coding) {
  return "501 Not Implemented: the request's Transfer-Encoding names \"" + coding +
         "\", a coding the server does not decode (it decodes chunked alone)";
}
const std::string NOT_A_CODING_LIST = "the request's Transfer-Encoding is not a list of transfer codings";
std::string ok(const std::string& seen) { return "200 " + seen; }
std::string empty_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "\r\n";
  return lines;
}

// Chunks that carry a byte of data each after a size line of `size_line`.
std::string chunks_of_framing(const std::string& size_line, int count) {
  std::string chunks;
  for (int i = 0; i < count; ++i) chunks += size_line + "\r\nX\r\n";
  return chunks;
}
// Size lines of 65 KiB (an extension, or zeros before the size): the first
// passes the 16 KiB a line takes. (Lines under it that carry next to no
// data meet the body limit: chunk_framing_test.)
const std::string EXTENSION_FLOOD = chunks_of_framing("1;" + std::string(65531, 'e'), 4);
const std::string PADDING_FLOOD = chunks_of_framing(std::string(65532, '0') + "1", 4);
const std::string LINE_TOO_LONG =
    bad("a chunk's size line, its extensions included, is longer than the 16384 bytes taken");

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Plain requests, kept and pipelined.
      {"a request", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", {ok("GET /x host=a x-t=- trailers= body=")}, true},
      {"two pipelined", H + "Content-Length: 5\r\n\r\nhello" + SECOND,
       {ok("POST /x host=a x-t=- trailers= body=hello"), ok("GET /second host=a x-t=- trailers= body=")}, true},
      // Trailer fields are kept apart from the header fields, and never
      // change how the connection is kept.
      {"a trailer", TE + "5\r\nhello\r\n0\r\nX-T: from-trailer\r\n\r\n",
       {ok("POST /x host=a x-t=- trailers=X-T: from-trailer body=hello")}, true},
      {"trailers named as head fields",
       H + "X-T: head\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-T: trailer\r\nHost: b\r\n"
           "Connection: close\r\n\r\n",
       {ok("POST /x host=a x-t=head trailers=X-T: trailer,Host: b,Connection: close body=hello")}, true},
      {"a folded trailer", TE + "5\r\nhello\r\n0\r\nX-T: a\r\n b\r\n\r\n" + SECOND,
       {bad("a trailer field is folded over several lines (obsolete line folding)")}},
      {"a trailer block over the limit",
       TE + "5\r\nhello\r\n0\r\nX-T: " + std::string(20000, 't') + "\r\n\r\n" + SECOND,
       {bad("the trailer block is longer than the {header_limit} bytes taken")}},
      {"Content-Length in the trailer", TE + "5\r\nhello\r\n0\r\nContent-Length: 5\r\n\r\n" + SECOND,
       {bad("a trailer field of the request is Content-Length, which only the head may hold")}},
      // A chunk line takes 16 KiB: a longer one is refused at once, on a
      // first request and on one pipelined after another; many short ones
      // are read.
      {"an extension flood", TE + EXTENSION_FLOOD + "0\r\n\r\n" + SECOND, {LINE_TOO_LONG}},
      {"a padding flood", TE + PADDING_FLOOD + "0\r\n\r\n" + SECOND, {LINE_TOO_LONG}},
      {"an extension flood after a pipelined request",
       H + "Content-Length: 5\r\n\r\nhello" + TE + EXTENSION_FLOOD + "0\r\n\r\n" + SECOND,
       {ok("POST /x host=a x-t=- trailers= body=hello"), LINE_TOO_LONG}},
      {"many small chunks with extensions", TE + chunks_of_framing("1;sig=0123456789abcdef", 500) + "0\r\n\r\n",
       {ok("POST /x host=a x-t=- trailers= body=" + std::string(500, 'X'))}, true},
      // Host (RFC 9112 3.2).
      {"no Host", "GET /x HTTP/1.1\r\n\r\n" + SECOND, {bad("the request has no Host field")}},
      {"two Hosts", "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n" + SECOND,
       {bad("the request has more than one Host field")}},
      {"the same Host twice", "GET /x HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the request has more than one Host field")}},
      {"a Host with whitespace", "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n" + SECOND,
       {bad("the request's Host field holds whitespace")}},
      {"a Host with a path", "GET /x HTTP/1.1\r\nHost: a/b\r\n\r\n" + SECOND,
       {bad("the request's Host field is not a host and port")}},
      {"two Hosts in HTTP/1.0", "GET /x HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
       {bad("the request has more than one Host field")}},
      {"an absolute-form target without Host", "GET http://t:81/x?q HTTP/1.1\r\n\r\n" + SECOND,
       {bad("the request has no Host field")}},
      {"an absolute-form target beside another Host", "GET http://t/x HTTP/1.1\r\nHost: other\r\n\r\n",
       {ok("GET /x host=t x-t=- trailers= body=")}, true},
      {"an absolute-form target with no authority", "GET http:///x HTTP/1.1\r\n\r\n",
       {bad("the request has no Host field")}},
      {"HTTP/1.0 without Host", "GET /x HTTP/1.0\r\n\r\n", {ok("GET /x host=- x-t=- trailers= body=")}},
      // An absolute-form target's authority gets the Host checks, and
      // still replaces Host (RFC 9112 3.2.2; RFC 9110 4.2.1, 4.2.4).
      {"user info in the target", "GET http://a@evil.test/x HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target holds user info (\"@\"), which the server does not take")}},
      {"user info in the target of HTTP/1.0", "GET http://a@evil.test/x HTTP/1.0\r\n\r\n",
       {bad("the authority of the request's target holds user info (\"@\"), which the server does not take")}},
      {"no host's character in the target", "GET http://ev\"il<>/x HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target is not a host and port")}},
      {"an empty host in the target", "GET http:///x HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has an empty host")}},
      {"a port alone in the target", "GET https://:80?q HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has an empty host")}},
      {"user info in Host", "GET /x HTTP/1.1\r\nHost: a@b\r\n\r\n" + SECOND,
       {bad("the request's Host field holds user info (\"@\"), which the server does not take")}},
      {"a host and port in the target", "GET http://T.example:8080?q HTTP/1.1\r\nHost: a\r\n\r\n",
       {ok("GET / host=T.example:8080 x-t=- trailers= body=")}, true},
      {"an IPv6 literal in the target", "GET http://[::1]:81/p HTTP/1.1\r\nHost: a\r\n\r\n",
       {ok("GET /p host=[::1]:81 x-t=- trailers= body=")}, true},
      // Host and the target's authority by their grammar (RFC 3986
      // 3.2.2-3.2.3): a port is digits, brackets enclose an IP literal (IPv6
      // or IPvFuture) at the host's start, a "%" opens two hexadecimal
      // digits; a comma makes a list of hosts.
      {"a port of letters in the target", "GET http://b:abc/ HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has a port that is not digits alone")}},
      {"two ports in the target", "GET http://b:1:2/ HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has a port that is not digits alone")}},
      {"an IPv6 literal not closed in the target", "GET http://[::1/ HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has a \"[\" that no \"]\" closes")}},
      {"brackets inside a host in the target", "GET http://a[b]c/ HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has a \"[\" or \"]\" that does not enclose an IP literal at "
            "its start")}},
      {"a \"%\" without hexadecimal digits in the target", "GET http://ex%zz/ HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the authority of the request's target has a \"%\" that two hexadecimal digits do not follow")}},
      {"a port of letters in Host", "GET /x HTTP/1.1\r\nHost: a:abc\r\n\r\n" + SECOND,
       {bad("the request's Host field has a port that is not digits alone")}},
      {"two hosts in one Host", "GET /x HTTP/1.1\r\nHost: a, b\r\n\r\n" + SECOND,
       {bad("the request's Host field names more than one host")}},
      {"two hosts in one Host, no space", "GET /x HTTP/1.1\r\nHost: a,b\r\n\r\n" + SECOND,
       {bad("the request's Host field names more than one host")}},
      {"an IPv4 address in brackets in Host", "GET /x HTTP/1.1\r\nHost: [1.2.3.4]\r\n\r\n" + SECOND,
       {bad("the request's Host field has an IP literal that is neither an IPv6 address nor IPvFuture")}},
      {"an IPv6 zone in Host", "GET /x HTTP/1.1\r\nHost: [fe80::1%25eth0]\r\n\r\n" + SECOND,
       {bad("the request's Host field has an IP literal that is neither an IPv6 address nor IPvFuture")}},
      {"empty brackets in Host", "GET /x HTTP/1.1\r\nHost: []:80\r\n\r\n" + SECOND,
       {bad("the request's Host field has an IP literal that is neither an IPv6 address nor IPvFuture")}},
      {"a name after an IP literal in Host", "GET /x HTTP/1.1\r\nHost: [::1]x\r\n\r\n" + SECOND,
       {bad("the request's Host field has something other than a port after its IP literal")}},
      {"a \"%\" cut short in Host", "GET /x HTTP/1.1\r\nHost: ex%4\r\n\r\n" + SECOND,
       {bad("the request's Host field has a \"%\" that two hexadecimal digits do not follow")}},
      {"an IPv6 address without brackets in Host", "GET /x HTTP/1.1\r\nHost: ::1\r\n\r\n" + SECOND,
       {bad("the request's Host field has a port that is not digits alone")}},
      {"an IPv6 literal and a port in the target", "GET http://[::1]:8080/ HTTP/1.1\r\nHost: a\r\n\r\n",
       {ok("GET / host=[::1]:8080 x-t=- trailers= body=")}, true},
      {"a host and port in Host", "GET /x HTTP/1.1\r\nHost: a:8080\r\n\r\n",
       {ok("GET /x host=a:8080 x-t=- trailers= body=")}, true},
      {"an IPv6 literal in Host", "GET /x HTTP/1.1\r\nHost: [::1]\r\n\r\n",
       {ok("GET /x host=[::1] x-t=- trailers= body=")}, true},
      {"an upper-case Host", "GET /x HTTP/1.1\r\nHost: EXAMPLE.Test:80\r\n\r\n",
       {ok("GET /x host=EXAMPLE.Test:80 x-t=- trailers= body=")}, true},
      {"an IPvFuture literal in Host", "GET /x HTTP/1.1\r\nHost: [v1.fe:80]:81\r\n\r\n",
       {ok("GET /x host=[v1.fe:80]:81 x-t=- trailers= body=")}, true},
      {"a percent-encoded Host", "GET /x HTTP/1.1\r\nHost: ex%41mple\r\n\r\n",
       {ok("GET /x host=ex%41mple x-t=- trailers= body=")}, true},
      // RFC 3986 3.2.3 lets the port be empty after its ":".
      {"an empty port in Host", "GET /x HTTP/1.1\r\nHost: a:\r\n\r\n", {ok("GET /x host=a: x-t=- trailers= body=")},
       true},
      {"an empty port in the target", "GET http://b:/x HTTP/1.1\r\nHost: a\r\n\r\n",
       {ok("GET /x host=b: x-t=- trailers= body=")}, true},
      // A higher minor version is read as HTTP/1.1 (RFC 9110 2.5); another
      // major version is not spoken.
      {"an HTTP/1.2 request line", "GET /x HTTP/1.2\r\nHost: a\r\n\r\n" + SECOND,
       {ok("GET /x host=a x-t=- trailers= body="), ok("GET /second host=a x-t=- trailers= body=")}, true},
      {"an HTTP/1.9 request line without Host", "GET /x HTTP/1.9\r\n\r\n" + SECOND,
       {bad("the request has no Host field")}},
      {"an HTTP/0.9 request line", "GET /x HTTP/0.9\r\nHost: a\r\n\r\n" + SECOND,
       {"505 HTTP Version Not Supported: the request's HTTP version, HTTP/0.9, is not one the server speaks "
        "(HTTP/1.1 and HTTP/1.0)"}},
      // A chunk line holds no CR, LF or control byte but its CRLF end.
      {"a bare LF in a quoted extension", TE + "5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad("a chunk line ends with a bare LF, not CRLF")}},
      {"a NUL in a quoted extension", TE + "5;a=\"x\0y\"\r\nhello\r\n0\r\n\r\n"s + SECOND,
       {bad("a chunk line holds a control character (0x00)")}},
      {"a request hidden in a quoted extension",
       TE + "5;a=\"\nAAAAA\n0\n\nGET /smuggled HTTP/1.1\nHost: a\nContent-Length: 10\nX: \"\r\n\r\nZZZ\r\n0\r\n\r\n",
       {bad("a chunk line ends with a bare LF, not CRLF")}},
      // Obsolete line folding is refused (RFC 9112 5.2).
      {"a folded Transfer-Encoding", H + "Transfer-Encoding:\r\n chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad("a header field is folded over several lines (obsolete line folding)")}},
      {"a folded Content-Length", H + "Content-Length:\r\n 5\r\n\r\nhello" + SECOND,
       {bad("a header field is folded over several lines (obsolete line folding)")}},
      {"a Content-Length followed by a blank fold", H + "Content-Length: 5\r\n \r\n\r\nhello" + SECOND,
       {bad("a header field is folded over several lines (obsolete line folding)")}},
      // HTTP/1.0 with Transfer-Encoding is answered, and nothing after it.
      {"HTTP/1.0 with Transfer-Encoding",
       "POST /x HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {ok("POST /x host=- x-t=- trailers= body=hello")}},
      {"HTTP/1.0 kept alive", "GET /x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       {ok("GET /x host=- x-t=- trailers= body=")}, true},
      // Bad line ends are refused at once, however the bytes come.
      {"LF-only chunk lines", TE + "5\nhello\n0\n\n", {bad("a chunk line ends with a bare LF, not CRLF")}},
      {"an LF-only last chunk line", TE + "5\r\nhello\r\n0\n\r\n", {bad("a chunk line ends with a bare LF, not CRLF")}},
      {"an LF-only end of the body", TE + "5\r\nhello\r\n0\r\n\n",
       {bad("the chunked body's last line ends with a bare LF, not CRLF")}},
      {"an unclosed quoted extension", TE + "5;a=\"x\r\nhello\r\n0\r\n\r\n",
       {bad("a chunk extension's quoted value is not closed before the line ends")}},
      {"an LF-only head", "GET /x HTTP/1.1\nHost: a\n\n", {bad("a line of the head ends with a bare LF, not CRLF")}},
      {"a bare CR in the head", "GET /x HTTP/1.1\r\nHost: a\rX: y\r\n\r\n",
       {bad("a line of the head holds a CR that no LF follows")}},
      // Empty lines before a request line are skipped, up to 16.
      {"a CRLF after a request, then nothing", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n\r\n",
       {ok("GET /x host=a x-t=- trailers= body=")}, true},
      {"a CRLF after a body", H + "Content-Length: 5\r\n\r\nhello\r\n" + SECOND,
       {ok("POST /x host=a x-t=- trailers= body=hello"), ok("GET /second host=a x-t=- trailers= body=")}, true},
      {"an empty line first", "\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n", {ok("GET /x host=a x-t=- trailers= body=")},
       true},
      {"sixteen empty lines first", empty_lines(16) + SECOND, {ok("GET /second host=a x-t=- trailers= body=")},
       true},
      {"seventeen empty lines first", empty_lines(17) + SECOND, {bad("an empty line comes before the start line")}},
      // "100 Continue" to HTTP/1.1 clients only, asked in any letter case.
      {"Expect in HTTP/1.0", "POST /x HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello",
       {ok("POST /x host=- x-t=- trailers= body=hello")}},
      {"Expect in another letter case", H + "Expect: 100-Continue\r\nContent-Length: 5\r\n\r\nhello",
       {"100", ok("POST /x host=a x-t=- trailers= body=hello")}, true},
      // Reasons that say what is wrong.
      {"chunked twice in one field", H + "Transfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad("the request's Transfer-Encoding names chunked more than once")}},
      {"chunked in two fields",
       H + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad("the request's Transfer-Encoding names chunked more than once")}},
      {"an empty Transfer-Encoding after chunked",
       H + "Transfer-Encoding: chunked\r\nTransfer-Encoding: \r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad("a Transfer-Encoding field of the request names no coding")}},
      {"a Content-Length over 64 bits", H + "Content-Length: 18446744073709551616\r\n\r\nhello" + SECOND,
       {"413 Payload Too Large: the request body is larger than the {body_limit} bytes the server takes"}},
      {"an HTTP/2.0 request line", "GET /x HTTP/2.0\r\nHost: a\r\n\r\n" + SECOND,
       {"505 HTTP Version Not Supported: the request's HTTP version, HTTP/2.0, is not one the server speaks "
        "(HTTP/1.1 and HTTP/1.0)"}},
      // A body is framed by one reading of Transfer-Encoding: a coding the
      // server does not decode before chunked, however it is written, is
      // refused, never read as a body of no length whose bytes would be the
      // next request.
      {"a coding with parameters before chunked",
       H + "Transfer-Encoding: gzip;q=1, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND, {not_decoded("gzip;q=1")}},
      {"a coding with a quoted parameter before chunked",
       H + "Transfer-Encoding: x;a=\"b\", chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND, {not_decoded("x;a=\"b\"")}},
      {"gzip before chunked", H + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {not_decoded("gzip")}},
      {"identity before chunked",
       H + "Transfer-Encoding: identity, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND, {not_decoded("identity")}},
      {"gzip and chunked in two fields",
       H + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {not_decoded("gzip")}},
      {"an empty parameter before chunked",
       H + "Transfer-Encoding: gzip;, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND, {bad(NOT_A_CODING_LIST)}},
      {"a quote before chunked", H + "Transfer-Encoding: \",chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad(NOT_A_CODING_LIST)}},
      {"a separator before chunked", H + "Transfer-Encoding: @, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad(NOT_A_CODING_LIST)}},
      {"two words before chunked", H + "Transfer-Encoding: a b, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {bad(NOT_A_CODING_LIST)}},
      {"a quoted coding before chunked",
       H + "Transfer-Encoding: \"gzip\", chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND, {bad(NOT_A_CODING_LIST)}},
      {"a byte past ASCII before chunked",
       H + "Transfer-Encoding: \xe9, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND, {bad(NOT_A_CODING_LIST)}},
      // A front end that reads the body as chunked sees one request here;
      // the server must not serve the one its chunk hides.
      {"a request hidden in a chunk",
       H + "Transfer-Encoding: x;a=b, chunked\r\n\r\nACE /sm HTTP/1.1\r\n" +
           ("Host: a\r\nContent-Length: 0\r\n\r\n" + std::string(0xACE - 33, 'z')) + "\r\n0\r\n\r\n",
       {not_decoded("x;a=b")}},
      {"empty elements around chunked", H + "Transfer-Encoding: , chunked ,\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + SECOND,
       {ok("POST /x host=a x-t=- trailers= body=hello"), ok("GET /second host=a x-t=- trailers= body=")}, true},
      // The server tunnels nothing (RFC 9110 9.3.6).
      {"CONNECT", "CONNECT a:443 HTTP/1.1\r\nHost: a:443\r\n\r\nGET /after HTTP/1.1\r\nHost: a\r\n\r\n",
       {"501 Not Implemented: the server tunnels nothing, so it does not serve CONNECT"}},
      {"an authority-form target", "GET a:443 HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the request's target is neither a path nor an absolute http or https URL")}},
      {"an asterisk-form target", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
       {"404 Not Found"}, true},
      {"an asterisk-form target on GET", "GET * HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the request's target is neither a path nor an absolute http or https URL")}},
      {"a byte past ASCII in the target", "GET /caf\xc3\xa9 HTTP/1.1\r\nHost: a\r\n\r\n" + SECOND,
       {bad("the request line's target holds the byte 0xC3, which a target holds only percent-encoded")}},
      // "close" wins over "keep-alive" in any Connection list (RFC 9112 9.6).
      {"keep-alive, close in HTTP/1.0", "GET /p HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n" + SECOND,
       {ok("GET /p host=- x-t=- trailers= body=")}},
      {"close, keep-alive in HTTP/1.0", "GET /p HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n" + SECOND,
       {ok("GET /p host=- x-t=- trailers= body=")}},
      {"keep-alive and close in two fields",
       "GET /p HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n" + SECOND,
       {ok("GET /p host=a x-t=- trailers= body=")}},
      {"a colon as a Connection option", "GET /p HTTP/1.1\r\nHost: a\r\nConnection: :\r\n\r\n" + SECOND,
       {bad("the request's Connection field is not a list of option names")}},
  };
  return all;
}

std::string with_limits(std::string text, const net::ServerOptions& options) {
  for (const auto& [key, value] : {std::pair<std::string, std::size_t>{"{header_limit}", options.header_limit},
                                   {"{body_limit}", options.body_limit}})
    if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), std::to_string(value));
  return text;
}

const std::string PROBE = "GET /probe HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
const std::string PROBE_ANSWER = ok("GET /probe host=a x-t=- trailers= body=");

// Sends the case's bytes whole or a byte at a time, reads the answers it
// expects, then sends a probe, and returns every answer the connection gave.
std::vector<std::string> exchange(int port, const Case& c, bool trickled) {
  asio::io_context ctx;
  tcp::socket socket(ctx);
  socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  socket.set_option(tcp::no_delay(true));
  boost::system::error_code ec;
  if (trickled) {
    for (std::size_t at = 0; at < c.sent.size() && !ec; ++at) asio::write(socket, asio::buffer(&c.sent[at], 1), ec);
  } else {
    asio::write(socket, asio::buffer(c.sent), ec);
  }
  std::string stream;
  std::vector<std::string> answers;
  const auto by = Clock::now() + std::chrono::seconds(4);  // far less than any time limit that could answer
  bool open = true;
  while (open && answers.size() < c.answers.size() && Clock::now() < by) {
    open = read_for(socket, stream, milliseconds(100));
    for (auto& answer : take_answers(stream)) answers.push_back(std::move(answer));
  }
  asio::write(socket, asio::buffer(PROBE), ec);
  while (open && Clock::now() < by + std::chrono::seconds(4)) {
    open = read_for(socket, stream, milliseconds(100));
    for (auto& answer : take_answers(stream)) answers.push_back(std::move(answer));
  }
  if (!stream.empty()) answers.push_back("unfinished: " + stream);
  return answers;
}

class RequestReading : public ::testing::TestWithParam<Variant> {};

TEST_P(RequestReading, EachRequestGetsItsAnswersWholeOrAByteAtATime) {
  const net::ServerOptions& options = GetParam().options;
  net::Server server(options);
  server.route("*", "/*", seen);
  const int port = server.start();
  for (const auto& c : cases()) {
    std::vector<std::string> expected;
    for (const auto& answer : c.answers) expected.push_back(with_limits(answer, options));
    if (c.kept) expected.push_back(PROBE_ANSWER);
    for (const bool trickled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (trickled ? ", a byte at a time" : ", whole"));
      EXPECT_EQ(exchange(port, c, trickled), expected);
    }
  }
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RequestReading,
    ::testing::Values(Variant{"defaults", {}},
                      Variant{"shortened", {.threads = 2,
                                            .body_limit = 1024,
                                            .header_limit = 2048,
                                            .idle_timeout = std::chrono::seconds(3),
                                            .read_timeout = std::chrono::seconds(3),
                                            .body_grace = std::chrono::seconds(2)}}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace request_reading_test
