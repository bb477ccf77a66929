// The S3 client reads each answer by one reading of its head, as the
// library's HTTP client does, on a connection that carries nothing but its
// own request's answer. A scripted store on loopback answers each request
// as its script says: a well-formed answer of its own (whose body or ETag is
// the object's key, so a call shows that it read its own answer) or a bad
// one, whole or a byte at a time, closing or holding the connection after
// it, with stray bytes ~50 ms later. A call given a bad answer comes to the
// one result the answer stands for, or, where it stands for none (or the
// libcurl release refuses a line of it), fails at once (well before the
// stall limit a waiting reader would reach), naming its object; the calls
// after it read their own answers.

#include <gtest/gtest.h>
#include "interop/node_peer.hpp"
#include "support/raw_loopback_server.hpp"
#include "support/tls_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/objstore/s3_client.hpp"

// Named: the folder's tests are compiled as one unit.
namespace s3_answer_framing {

namespace common = tarn_agents::common;
namespace objstore = tarn_agents::objstore;
using boost::asio::ip::tcp;
using std::chrono::milliseconds;

enum class After { holds, closes };

// How the store answers one request.
struct Reply {
  std::optional<std::string> answer;  // none: the request's own answer (own_answer)
  After after = After::holds;         // the connection, once the answer (and `later`) is written
  std::string later;                  // written 50 ms after the answer, when the request is answered
  bool trickled = false;              // the answer a byte at a time
};

const Reply OWN{};
// Reads the request and closes the connection without a word.
const Reply UNANSWERED{std::string(), After::closes};

const std::string H = "HTTP/1.1 200 OK\r\n";

// The object's key, from a request target "/b/<key>".
std::string key_of(const std::string& target) { return target.substr(target.find('/', 1) + 1); }

// What a well-behaved store answers; the ETag (and a GET's body) is the key.
std::string own_answer(const std::string& method, const std::string& target) {
  const std::string key = key_of(target);
  const std::string etag = "ETag: \"" + key + "\"\r\n";
  if (method == "GET") return H + etag + "Content-Length: " + std::to_string(key.size()) + "\r\n\r\n" + key;
  if (method == "HEAD") return H + etag + "Content-Length: " + std::to_string(key.size()) + "\r\n\r\n";
  if (method == "DELETE") return "HTTP/1.1 204 No Content\r\n\r\n";
  return H + etag + "Content-Length: 0\r\n\r\n";
}

// Answers the requests on each connection, one after another: the n-th
// request to a target gets the n-th reply its script lists (the last one
// after that), a target without a script its own answer. Each connection
// is served on a thread of its own, so that a connection the client left
// in the store's hands never keeps it from a fresh one.
class ScriptedStore {
 public:
  explicit ScriptedStore(std::map<std::string, std::vector<Reply>> script = {}) : script_(std::move(script)) {}

  std::string endpoint() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  int connections() const { return server_.connections(); }
  // How many requests to `target` arrived.
  int received(const std::string& target) const {
    std::lock_guard lock(mutex_);
    const auto found = received_.find(target);
    return found == received_.end() ? 0 : found->second;
  }

 private:
  void serve(tcp::socket& socket) {
    std::string buffer, head, body;
    while (tarn_agents::testing::read_request(socket, buffer, head, body)) {
      const std::string method = head.substr(0, head.find(' '));
      const std::size_t target_begin = method.size() + 1;
      const std::string target = head.substr(target_begin, head.find(' ', target_begin) - target_begin);
      const Reply reply = next_reply(target);
      auto ec = tarn_agents::testing::write_bytes(socket, reply.answer.value_or(own_answer(method, target)),
                                                  reply.trickled);
      if (!ec && !reply.later.empty()) {
        std::this_thread::sleep_for(milliseconds(50));
        ec = tarn_agents::testing::write_bytes(socket, reply.later, false);
      }
      if (ec || reply.after == After::closes) return;
    }
  }

  Reply next_reply(const std::string& target) {
    std::lock_guard lock(mutex_);
    const int n = ++received_[target];
    const auto found = script_.find(target);
    if (found == script_.end()) return OWN;
    return found->second[std::min<std::size_t>(n, found->second.size()) - 1];
  }

  const std::map<std::string, std::vector<Reply>> script_;
  mutable std::mutex mutex_;
  std::map<std::string, int> received_;
  tarn_agents::testing::RawLoopbackServer server_{[this](tcp::socket& socket, int) { serve(socket); },
                                                  tarn_agents::testing::RawLoopbackServer::Serving::concurrently};
};

// A reader that waits for more than the answer gives fails by the stall
// limit, long after AT_ONCE.
constexpr auto STALL_LIMIT = std::chrono::seconds(5);
constexpr auto AT_ONCE = std::chrono::seconds(3);

objstore::S3Client client_of(const ScriptedStore& store) {
  objstore::S3ClientOptions options;
  options.limits.stall_timeout = STALL_LIMIT;
  return objstore::S3Client(store.endpoint(), "a", "b", /*secure=*/false, options);
}

// A call on object `key` in bucket "b", and the result the store's own
// answer to it comes to.
struct Operation {
  const char* name;
  std::function<std::string(const objstore::S3Client&, const std::string& key)> call;
  std::function<std::string(const std::string& key)> own_result;
};

const Operation READ{"get_object",
                     [](const objstore::S3Client& c, const std::string& key) { return c.get_object("b", key); },
                     [](const std::string& key) { return key; }};

std::string stat_text(const objstore::ObjectStat& stat) {
  return std::to_string(stat.size) + " bytes" + (stat.etag.empty() ? "" : ", ETag " + stat.etag);
}
const Operation STAT{
    "stat_object",
    [](const objstore::S3Client& c, const std::string& key) { return stat_text(c.stat_object("b", key)); },
    [](const std::string& key) { return std::to_string(key.size()) + " bytes, ETag \"" + key + "\""; }};

const Operation WRITE{"put_object",
                      [](const objstore::S3Client& c, const std::string& key) {
                        c.put_object("b", key, "data");
                        return std::string("stored");
                      },
                      [](const std::string&) { return std::string("stored"); }};

const Operation REMOVE{"remove_object",
                       [](const objstore::S3Client& c, const std::string& key) {
                         c.remove_object("b", key);
                         return std::string("removed");
                       },
                       [](const std::string&) { return std::string("removed"); }};

// CR, LF and tab written out, so that a failure's message shows the bytes.
std::string visible(const std::string& text) {
  std::string shown;
  for (const char c : text) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  return shown;
}

// "ok: <result>", or the failure's kind and text (visible), and how long
// the call took.
struct Outcome {
  std::string text;
  std::chrono::steady_clock::duration took;
};

Outcome outcome_of(const Operation& operation, const objstore::S3Client& client, const std::string& key) {
  const auto started = std::chrono::steady_clock::now();
  std::string text;
  try {
    text = "ok: " + operation.call(client, key);
  } catch (const common::Error& e) {
    text = std::string(e.kind()) + ": " + e.what();
  }
  return {visible(text), std::chrono::steady_clock::now() - started};
}

std::string own(const Operation& operation, const std::string& key) { return "ok: " + operation.own_result(key); }

const std::string OBJECT_K = "object 'k' in bucket 'b'";

// A call given a bad answer for object "k" came to `right`, the one result
// the answer stands for, or, where none is given, failed at once, a
// TransportError naming the object (not the stall limit's
// SlowTransferError).
void expect_right_or_refused_at_once(const Outcome& outcome, const std::optional<std::string>& right) {
  if (right) {
    EXPECT_EQ(outcome.text, "ok: " + *right);
  } else {
    EXPECT_TRUE(outcome.text.starts_with("TransportError: ") && outcome.text.find(OBJECT_K) != std::string::npos)
        << outcome.text;
  }
  EXPECT_LT(outcome.took, AT_ONCE) << outcome.text;
}

// Object "k" gets `bad` on a kept connection (after a read of "warm"):
// `operation` comes to `right`, or fails at once naming it; the read after
// it is answered by its own answer.
void expect_bad_answer_right_or_refused(const Operation& operation, const Reply& bad,
                                        const std::optional<std::string>& right) {
  ScriptedStore store({{"/b/k", {bad}}});
  const auto client = client_of(store);
  EXPECT_EQ(outcome_of(READ, client, "warm").text, own(READ, "warm"));
  expect_right_or_refused_at_once(outcome_of(operation, client, "k"), right);
  EXPECT_EQ(outcome_of(READ, client, "next").text, own(READ, "next"));
}

// An answer to a request about object "k".
struct Shape {
  const char* name;
  std::string answer;
  // The result the call comes to (a read's body, a stat's size); none:
  // the answer stands for nothing, so the call fails.
  std::optional<std::string> right;
  // The answer is cut short: the store closes after it (held, it is an
  // answer still coming, which a reader rightly waits for).
  bool cut_short = false;
  // The libcurl release (CURLVERSION_NOW's version_num) from which the
  // call comes to `right`; an earlier one refuses a line of the answer
  // itself, which the call fails with.
  unsigned right_since = 0;
};

// Libcurl 8.18 on unfolds a folded field line before reading it; earlier
// releases read its first line alone, and refuse a Content-Length left
// without its number.
constexpr unsigned CURL_8_18 = 0x081200;

// The result a call given `shape` comes to on the libcurl release it runs
// on; none: it fails.
std::optional<std::string> right_here(const Shape& shape) {
  if (curl_version_info(CURLVERSION_NOW)->version_num < shape.right_since) return std::nullopt;
  return shape.right;
}

const std::string CHUNKED_HELLO = "5\r\nHELLO\r\n0\r\n\r\n";
const std::string ONE_BYTE_CHUNKED = "1\r\nx\r\n0\r\n\r\n";

// Answers to GET (and to PUT, whose answer's body is read and dropped).
const std::vector<Shape> BODY_SHAPES = {
    // Well-formed: the table's checks take the right object.
    {"a length", H + "Content-Length: 5\r\n\r\nHELLO", "HELLO"},
    {"one chunk", H + "Transfer-Encoding: chunked\r\n\r\n" + CHUNKED_HELLO, "HELLO"},
    // A head cut short by the close.
    {"a status line, then the close", H, std::nullopt, true},
    {"a head without its blank line, then the close", H + "Content-Length: 5\r\n", std::nullopt, true},
    {"a head ending in CRLF CR, then the close", H + "Content-Length: 5\r\n\r", std::nullopt, true},
    // A body framed a second way.
    {"two Content-Lengths", H + "Content-Length: 5\r\nContent-Length: 0\r\n\r\nHELLO", std::nullopt},
    {"a hexadecimal Content-Length", H + "Content-Length: 0x5\r\n\r\nHELLO", std::nullopt},
    {"two numbers in a Content-Length", H + "Content-Length: 1 5\r\n\r\nHELLO", std::nullopt},
    {"a chunk of 6 holding 5 bytes", H + "Transfer-Encoding: chunked\r\n\r\n6\r\nHELLO\r\n0\r\n\r\n", std::nullopt},
    // Folded, a field is its unfolded value.
    {"a folded Transfer-Encoding", H + "Transfer-Encoding: \r\n\tchunked\r\n\r\n" + CHUNKED_HELLO, "HELLO"},
    // Whitespace before a field's colon (RFC 9112 5.1): refused, as by every
    // HTTP reader of the library.
    {"a space before Transfer-Encoding's colon", H + "Transfer-Encoding : chunked\r\n\r\n" + CHUNKED_HELLO,
     std::nullopt},
    {"a space before Content-Length's colon", H + "Content-Length : 5\r\n\r\nHELLO", std::nullopt},
    // A coding the client does not decode, last or before chunked.
    {"chunked, then gzip", H + "Transfer-Encoding: chunked, gzip\r\n\r\n" + ONE_BYTE_CHUNKED, std::nullopt},
    {"gzip, then chunked", H + "Transfer-Encoding: gzip, chunked\r\n\r\n" + ONE_BYTE_CHUNKED, std::nullopt},
    // Trailer lines: field lines are passed over; a line that is no field
    // line is refused where it goes wrong (curl reads on past it, taking
    // the chunk lines behind it for trailer lines).
    {"trailer fields, one with an empty value",
     H + "Transfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\nX-T: t\r\nX-E:\r\n\r\n", "HELLO"},
    {"a trailer line of one letter, then chunk lines",
     H + "Transfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\nP\r\n1z\r\n0\r\n\r\n", std::nullopt},
    {"a trailer line with no colon", H + "Transfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\nbad trailer\r\n\r\n",
     std::nullopt},
    {"a chunk behind a trailer line with no colon",
     H + "Transfer-Encoding: chunked\r\n\r\n4\r\nW1zQ\r\n0\r\nT\r\n0\r\n\r\n", std::nullopt},
    {"a space before a trailer field's colon",
     H + "Transfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\nX-T : t\r\n\r\n", std::nullopt},
    {"a trailer field without a name", H + "Transfer-Encoding: chunked\r\n\r\n5\r\nHELLO\r\n0\r\n:x\r\n\r\n",
     std::nullopt},
};

// Each shape, whole and a byte at a time, closed and held after it (a cut
// short one closed alone).
void run_table(const Operation& operation, const std::vector<Shape>& shapes,
               const std::function<std::optional<std::string>(const Shape&)>& right_of) {
  for (const auto& shape : shapes) {
    for (const After after : {After::closes, After::holds}) {
      if (shape.cut_short && after == After::holds) continue;
      for (const bool trickled : {false, true}) {
        SCOPED_TRACE(std::string(operation.name) + ": " + shape.name + (after == After::holds ? ", held" : ", closed") +
                     (trickled ? ", a byte at a time" : ", whole"));
        expect_bad_answer_right_or_refused(operation, {shape.answer, after, "", trickled}, right_of(shape));
      }
    }
  }
}

TEST(S3AnswerFraming, AnObjectIsReadByOneFramingOfItsAnswerOrRefusedAtOnce) {
  run_table(READ, BODY_SHAPES, right_here);
}

// The answer to a write brings no object, but its framing decides where
// the next answer on its connection begins.
TEST(S3AnswerFraming, AnAnswerToAWriteIsFramedAsAReadsIs) {
  run_table(WRITE, BODY_SHAPES,
            [](const Shape& shape) { return right_here(shape) ? std::optional<std::string>("stored") : std::nullopt; });
}

// A stat answer's Content-Length is the object's size, not its body's: no
// body follows, and a size the head does not give once and plainly is no
// size.
TEST(S3AnswerFraming, AStatTakesTheSizeFromAHeadReadOnce) {
  const std::vector<Shape> shapes = {
      {"a length", H + "Content-Length: 5\r\n\r\n", "5 bytes"},
      {"a status line, then the close", H, std::nullopt, true},
      {"a head without its blank line, then the close", H + "Content-Length: 5\r\n", std::nullopt, true},
      {"two Content-Lengths", H + "Content-Length: 5\r\nContent-Length: 0\r\n\r\n", std::nullopt},
      {"a hexadecimal Content-Length", H + "Content-Length: 0x5\r\n\r\n", std::nullopt},
      {"two numbers in a Content-Length", H + "Content-Length: 1 5\r\n\r\n", std::nullopt},
      {"a space before Content-Length's colon", H + "Content-Length : 5\r\n\r\n", std::nullopt},
      // Read unfolded from libcurl 8.18 on; refused before it.
      {"a folded Content-Length", H + "Content-Length:\r\n 5\r\n\r\n", "5 bytes", false, CURL_8_18},
      {"a folded first field line", H + " X: y\r\nContent-Length: 5\r\n\r\n", std::nullopt},
  };
  run_table(STAT, shapes, right_here);
}

// Bytes that arrive on a kept connection while no request is outstanding
// answer nothing: the connection is not used again, and the next request
// goes on a fresh one and reads its own answer.
TEST(S3AnswerFraming, BytesArrivingOnAnIdleConnectionNeverAnswerTheNextRequest) {
  struct Stale {
    const char* name;
    std::string bytes;
    After after;
  };
  const std::vector<Stale> stale = {
      {"a whole answer", H + "Content-Length: 6\r\n\r\nPOISON", After::holds},
      {"a status line", H, After::holds},
      {"a status line, then the close", H, After::closes},
      {"EXTRA", "EXTRA", After::holds},
      {"a stray CRLF", "\r\n", After::holds},
  };
  for (const auto& [name, bytes, after] : stale) {
    for (const Operation* next : {&READ, &STAT, &WRITE}) {
      SCOPED_TRACE(std::string(name) + (after == After::holds ? ", held" : ", closed") + "; then " + next->name);
      // The second answer on the connection is followed 50 ms later by the bytes.
      ScriptedStore store({{"/b/w2", {{std::nullopt, after, bytes}}}});
      const auto client = client_of(store);
      EXPECT_EQ(outcome_of(READ, client, "w1").text, own(READ, "w1"));
      EXPECT_EQ(outcome_of(READ, client, "w2").text, own(READ, "w2"));
      EXPECT_EQ(store.connections(), 1);  // both on one kept connection
      std::this_thread::sleep_for(milliseconds(200));
      EXPECT_EQ(outcome_of(*next, client, "next").text, own(*next, "next"));
      EXPECT_EQ(store.received("/b/next"), 1);  // the store has it: a write called stored was stored
      // A write shows no answer: the read after it shows that it left none behind.
      EXPECT_EQ(outcome_of(READ, client, "after").text, own(READ, "after"));
      EXPECT_EQ(store.connections(), 2);
    }
  }
}

// A kept connection the store closes once it read the request proves stale:
// the request, idempotent, goes again on a fresh connection, once; closed
// there too, it fails, without a third try.
TEST(S3AnswerFraming, ARequestWhoseKeptConnectionProvesStaleIsSentAgainOnceAtMost) {
  for (const Operation* operation : {&READ, &STAT, &WRITE, &REMOVE}) {
    for (const bool closes_again : {false, true}) {
      SCOPED_TRACE(std::string(operation->name) + (closes_again ? ": the fresh connection closed too" : ""));
      ScriptedStore store({{"/b/k", closes_again ? std::vector{UNANSWERED} : std::vector{UNANSWERED, OWN}}});
      const auto client = client_of(store);
      EXPECT_EQ(outcome_of(READ, client, "warm").text, own(READ, "warm"));
      const Outcome outcome = outcome_of(*operation, client, "k");
      if (closes_again) {
        EXPECT_TRUE(outcome.text.starts_with("TransportError: ")) << outcome.text;
        EXPECT_LT(outcome.took, AT_ONCE) << outcome.text;
      } else {
        EXPECT_EQ(outcome.text, own(*operation, "k"));
      }
      EXPECT_EQ(store.received("/b/k"), 2);
      EXPECT_EQ(store.connections(), 2);
      EXPECT_EQ(outcome_of(READ, client, "next").text, own(READ, "next"));
    }
  }
}

// A kept connection is used again within the idle time its store announced
// ("Keep-Alive: timeout=N", less a second) and not after it; a time no
// clock holds counts as a day, neither overflowing nor wrapping to a few
// milliseconds.
TEST(S3AnswerFraming, AKeptConnectionIsUsedWithinTheIdleTimeItsStoreAnnounced) {
  struct Case {
    const char* timeout;
    milliseconds pause;
    int connections;
  };
  for (const auto& [timeout, pause, connections] : {Case{"1", milliseconds(1100), 2}, Case{"5", milliseconds(300), 1},
                                                    Case{"9300000000", milliseconds(300), 1},
                                                    Case{"18446744073709552", milliseconds(300), 1}}) {
    SCOPED_TRACE(std::string("timeout=") + timeout);
    ScriptedStore store(
        {{"/b/w", {{H + "Keep-Alive: timeout=" + timeout + "\r\nContent-Length: 1\r\n\r\nw"}}}});
    const auto client = client_of(store);
    EXPECT_EQ(outcome_of(READ, client, "w").text, own(READ, "w"));
    std::this_thread::sleep_for(pause);
    EXPECT_EQ(outcome_of(READ, client, "next").text, own(READ, "next"));
    EXPECT_EQ(store.connections(), connections);
  }
}

objstore::S3Client tls_client_of(int port) {
  objstore::S3ClientOptions options;
  options.limits.stall_timeout = STALL_LIMIT;
  options.verify = false;
  return objstore::S3Client("127.0.0.1:" + std::to_string(port), "a", "b", /*secure=*/true, options);
}

// Whether an answer is HTTP/2 is the transfer's to say (the protocol its
// TLS chose), never its status line's: on a connection whose TLS chose
// HTTP/1.1, an "HTTP/2" status line is refused as a version mismatch, at
// once; a real HTTP/2 store (node's) is read.
TEST(S3AnswerFraming, AnHttp2StatusLineIsReadOnlyOnAnHttp2Connection) {
  {
    tarn_agents::testing::TlsServer server(tarn_agents::testing::TlsServer::Raw{
        "HTTP/2 200 \r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"});
    const Outcome outcome = outcome_of(READ, tls_client_of(server.port()), "k");
    EXPECT_TRUE(outcome.text.starts_with("TransportError: ")) << outcome.text;
    EXPECT_NE(outcome.text.find(OBJECT_K), std::string::npos) << outcome.text;
    EXPECT_NE(outcome.text.find("the answer's HTTP version, HTTP/2, is not the one its connection speaks (HTTP/1.1): "
                                "a version mismatch"),
              std::string::npos)
        << outcome.text;
    EXPECT_LT(outcome.took, AT_ONCE) << outcome.text;
  }
  tarn_agents::testing::SelfSignedFiles certificate;
  interop::NodePeer peer("h2_tls_peer.mjs", {certificate.key_path(), certificate.certificate_path()});
  const auto client = tls_client_of(peer.port());
  EXPECT_EQ(outcome_of(READ, client, "k").text, "ok: h2 GET /b/k 0");
  EXPECT_EQ(outcome_of(WRITE, client, "k").text, "ok: stored");
}

}  // namespace s3_answer_framing
