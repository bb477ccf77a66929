// The S3 client against a recording fake (exact requests, signatures checked
// by an independent recomputation), against raw loopback servers (answers no
// store would give) and against moto_server, a real S3-compatible server.

#include <gtest/gtest.h>
#include "support/raw_loopback_server.hpp"
#include "support/refusing_port.hpp"

#include <curl/curl.h>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "fakes/s3/fake_s3_server.hpp"
#include "interop/moto_peer.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/objstore/s3_client.hpp"

namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace objstore = tarn_agents::objstore;
namespace asio = boost::asio;
using asio::ip::tcp;
using tarn_agents::testing::RawLoopbackServer;

namespace {

// Keys that a path normaliser would rewrite, and non-ASCII text, with the
// path each must travel under: exactly the key, percent-encoded.
struct KeyOnTheWire {
  // The key as the caller hands it to the client, before any encoding.
  std::string key;
  std::string path;  // below "/bucket"
};
// Dots and slashes travel as they are, while other bytes outside the unreserved set are encoded
// once. A "%" in a key is data like any other, so "%2E" goes out as "%252E"; a client that took it
// for an escape already made would name another object. Text is encoded byte by byte: the two
// bytes c3 a9 become "%C3%A9".
const std::vector<KeyOnTheWire> KEYS_AS_GIVEN = {
    {"tool_outputs/a/./b", "/tool_outputs/a/./b"},
    {"tool_outputs/../../other/x", "/tool_outputs/../../other/x"},
    {"tool_outputs/a/../b", "/tool_outputs/a/../b"},
    {"./x", "/./x"},
    {"../x", "/../x"},
    {"tool_outputs/..", "/tool_outputs/.."},
    {"tool_outputs//double", "/tool_outputs//double"},
    {"tool_outputs/%2E%2E/y", "/tool_outputs/%252E%252E/y"},
    {"tool_outputs/caf\xc3\xa9/\xe2\x9c\x93/../z", "/tool_outputs/caf%C3%A9/%E2%9C%93/../z"},
};

// A GET whose path goes out exactly as written, as a client that does not
// resolve dot segments sends a presigned URL.
std::pair<long, std::string> get_path_as_is(const std::string& url) {
  // Uses libcurl directly instead of the S3 client, so the URL is tested as an outsider would use
  // it: nothing but what is in the URL can authorise the request.
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Without this libcurl removes "/./" and "/../" before sending, and the request would name a
  // path other than the signed one.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  // The unary plus turns the lambda into a plain function pointer. curl_easy_setopt is variadic
  // and would otherwise be passed the closure object itself. The callback must return the full
  // count, since libcurl takes a smaller one as a write error and aborts the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  // It has to be a long, because libcurl writes the code through a long pointer. It stays 0 if no
  // answer came.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // An EXPECT, because the ASSERT macros return without a value and do not compile in a function
  // that returns one. The caller still gets the status and body after a failure.
  EXPECT_EQ(code, CURLE_OK) << url;
  return {status, body};
}

// Each test gets a fixture of its own, and with it a fresh fake. The fake and the client must hold
// the same key pair: the fake recomputes each signature from its own copy, so changing one alone
// turns signature_valid false.
class S3ClientOnFake : public ::testing::Test {
 protected:
  // Runs before the test body, so the fake is started by the time client() asks for its endpoint.
  void SetUp() override { s3.start(); }
  objstore::S3Client client() const { return objstore::S3Client(s3.endpoint(), "AKID", "secret/key+1", false); }

  fake_s3::FakeS3Server s3{"AKID", "secret/key+1"};
};

// Runs the operations first and judges the signatures afterwards, from the requests the fake
// recorded. A new operation added above the call to requests() is therefore covered by the same
// loop.
TEST_F(S3ClientOnFake, EveryOperationIsSignedCorrectly) {
  const auto c = client();
  // A missing bucket is an ordinary false, not an exception. A refusal such as a 403 does throw,
  // as ErrorAnswersBecomeS3Errors checks.
  EXPECT_FALSE(c.bucket_exists("bucket"));
  c.make_bucket("bucket");
  EXPECT_TRUE(c.bucket_exists("bucket"));
  // Keys with ":", blanks, "+" and non-ASCII text, as tool outputs are keyed.
  const std::vector<std::string> keys = {"test_prefix/task:call", "a b+c", "caf\xc3\xa9/\xe2\x9c\x93", "x=y&z"};
  for (const auto& key : keys) {
    c.put_object("bucket", key, "body of " + key, "application/json", {{"storage_key", key}, {"format", "json"}});
    EXPECT_EQ(c.get_object("bucket", key), "body of " + key);
    const auto stat = c.stat_object("bucket", key);
    EXPECT_EQ(stat.content_type, "application/json");
  }
  const auto listed = c.list_objects("bucket", "test_prefix/");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].object_name, "test_prefix/task:call");
  c.remove_object("bucket", "a b+c");
  // Removing a key that does not exist must not throw. Its request is recorded too, so its
  // signature is checked below.
  c.remove_object("bucket", "never stored");

  const auto requests = s3.requests();
  // Without this the loop below would pass on an empty record, having checked nothing.
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_TRUE(r.signature_valid) << r.method << " " << r.path << "?" << r.query << " " << r.headers.get("Authorization").value_or("");
  // The canonical path is what went on the wire: ":" encoded, "/" kept.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path == "/bucket/test_prefix/task%3Acall"; }));
}

// Sends each key through put, get, stat and remove, then compares the path of each recorded
// request with the table. The signature check alone would not do, since a client that rewrote the
// key before signing would still sign consistently.
TEST_F(S3ClientOnFake, KeysAreSentAndSignedAsGivenNeverNormalised) {
  s3.add_bucket("bucket");
  const auto c = client();
  for (const auto& [key, path] : KEYS_AS_GIVEN) {
    SCOPED_TRACE(key);
    // Forgets the requests of the key before, so that the count of four below belongs to this key
    // alone.
    s3.clear_requests();
    c.put_object("bucket", key, "body of " + key);
    EXPECT_EQ(c.get_object("bucket", key), "body of " + key);
    c.stat_object("bucket", key);
    // Looks into the fake directly. If put and get both rewrote the key in the same way, the round
    // trip above would still succeed, and only this lookup would show it.
    const auto stored = s3.object("bucket", key);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, "body of " + key);
    c.remove_object("bucket", key);
    EXPECT_FALSE(s3.object("bucket", key));
    const auto requests = s3.requests();
    // One request for each of put, get, stat and remove, so a retry or an extra probe would show
    // here.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.path, "/bucket" + path) << r.method;
      EXPECT_TRUE(r.signature_valid) << r.method;
    }
  }
  // Resolved as a path, "/bucket/tool_outputs/../../other/x" is "/other/x", which names a bucket
  // "other". Likewise "/bucket/../x" is "/x", a bucket "x". Neither may have come into being.
  EXPECT_FALSE(s3.has_bucket("other"));
  EXPECT_FALSE(s3.has_bucket("x"));
}

// Checks the URL twice: first its text against the table, then by fetching it with get_path_as_is,
// which keeps the dot segments. Fetched with a client that resolves them, these URLs would no
// longer match their signature.
TEST_F(S3ClientOnFake, PresignedUrlsCarryAndSignTheKeyAsGiven) {
  s3.add_bucket("bucket");
  const auto c = client();
  for (const auto& [key, path] : KEYS_AS_GIVEN) {
    SCOPED_TRACE(key);
    c.put_object("bucket", key, "stored " + key);
    const std::string url = c.presigned_get_object("bucket", key, std::chrono::hours(1));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The closing "?" makes sure the path ends exactly where the table says.
    EXPECT_EQ(url.rfind("http://" + s3.endpoint() + "/bucket" + path + "?", 0), 0u) << url;
    // Drops the put, so that the single request counted below is the fetch.
    s3.clear_requests();
    const auto [status, body] = get_path_as_is(url);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "stored " + key);
    ASSERT_EQ(s3.requests().size(), 1u);
    EXPECT_TRUE(s3.requests()[0].signature_valid) << url;
  }
}

TEST_F(S3ClientOnFake, PresignedUrlCarriesItsResponseHeadersSigned) {
  s3.add_bucket("b");
  const auto c = client();
  c.put_object("b", "t1:c1", "stored");
  const std::string url =
      c.presigned_get_object("b", "t1:c1", std::chrono::hours(24), {{"response-content-type", "text/plain"}});
  // In the query the "/" of the value is encoded as %2F, unlike the "/" of a key in the path,
  // which is kept.
  EXPECT_NE(url.find("response-content-type=text%2Fplain"), std::string::npos) << url;
  // 24 hours are 24 * 3600 = 86400 seconds.
  EXPECT_NE(url.find("X-Amz-Expires=86400"), std::string::npos) << url;
  s3.clear_requests();
  // An ordinary client will do here, as "t1:c1" has no dot segments that could be resolved on the
  // way.
  net::BlockingClient http;
  EXPECT_EQ(http.get(url).body, "stored");
  ASSERT_EQ(s3.requests().size(), 1u);
  EXPECT_TRUE(s3.requests()[0].signature_valid) << url;
}

// Compares the object twice, once as the fake stored it and once as stat_object reads it back, so
// that sending and parsing are checked apart from each other.
TEST_F(S3ClientOnFake, PutSendsContentTypeAndMetadataInOrder) {
  s3.add_bucket("b");
  const auto c = client();
  c.put_object("b", "k", "data", std::nullopt, {{"storage_key", "t1:c1"}, {"format", "pickle"}});
  const auto object = s3.object("b", "k");
  ASSERT_TRUE(object);
  // Put was given no content type, and this is what it sends then.
  EXPECT_EQ(object->content_type, "application/octet-stream");
  // A vector of pairs compares in order. Sorted by name, "format" would come before "storage_key",
  // so a client that sorted the metadata would fail here.
  const std::vector<std::pair<std::string, std::string>> expected{{"storage_key", "t1:c1"}, {"format", "pickle"}};
  EXPECT_EQ(object->metadata, expected);
  EXPECT_EQ(c.stat_object("b", "k").metadata, expected);
}

TEST_F(S3ClientOnFake, ListingFollowsContinuationTokens) {
  s3.add_bucket("b");
  s3.set_page_size(2);
  const auto c = client();
  for (int i = 0; i < 5; ++i) c.put_object("b", "p/" + std::to_string(i), "x");
  // Lies outside the prefix "p/", so it must not turn up among the five.
  c.put_object("b", "q/other", "x");
  s3.clear_requests();
  const auto listed = c.list_objects("b", "p/");
  ASSERT_EQ(listed.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(listed[i].object_name, "p/" + std::to_string(i));
  // Five keys at two a page make pages of 2, 2 and 1, hence three requests. The puts were cleared
  // above and do not count.
  EXPECT_EQ(s3.requests().size(), 3u);
  // A prefix that matches nothing gives an empty list, not an error.
  EXPECT_TRUE(c.list_objects("b", "none/").empty());
}

// Answers each GET with the same truncated page and the same token. A client that simply followed
// the token would ask for ever; this one must throw rather than return the keys gathered so far as
// if they were complete.
TEST_F(S3ClientOnFake, ARepeatedContinuationTokenEndsTheListing) {
  s3.add_bucket("b");
  s3.set_override([](const fake_s3::RecordedRequest& r) -> std::optional<net::ServerResponse> {
    // An empty optional leaves the request to the fake's normal handling.
    if (r.method != "GET") return std::nullopt;
    return net::ServerResponse::text(
        "<ListBucketResult><Contents><Key>k</Key></Contents><IsTruncated>true</IsTruncated>"
        "<NextContinuationToken>same</NextContinuationToken></ListBucketResult>",
        200, "application/xml");
  });
  EXPECT_THROW(client().list_objects("b"), common::ValueError);
}

TEST_F(S3ClientOnFake, ErrorAnswersBecomeS3Errors) {
  // Refuses whatever is asked, so the same 403 reaches an operation that can read the error's body
  // and one that cannot.
  s3.set_override([](const fake_s3::RecordedRequest&) -> std::optional<net::ServerResponse> {
    return fake_s3::s3_error(403, "AccessDenied", "Access Denied", "/b");
  });
  const auto c = client();
  try {
    c.make_bucket("b");
    // FAIL records the failure and returns from the test; it does not throw, so the catch below
    // never sees it. An exception of another type escapes the catch and fails the test as well.
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    EXPECT_EQ(e.code(), "AccessDenied");
    EXPECT_EQ(e.message(), "Access Denied");
    EXPECT_EQ(e.request_id(), "fake-request-1");
  }
  // HEAD has no body: the status tells.
  try {
    c.bucket_exists("b");
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    EXPECT_EQ(e.code(), "AccessDenied");
  }
}

// The empty record at the end is what proves the checks run in the client: an error raised from
// the server's answer would have left a request behind.
TEST_F(S3ClientOnFake, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  const auto c = client();
  EXPECT_THROW(c.put_object("b", "", "x"), common::ValueError);
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_THROW(c.get_object("b", "bad\xff"), common::ValueError);
  // Sent as it stands, the line break would end the Content-Type field and start a header of the
  // caller's making.
  EXPECT_THROW(c.put_object("b", "k", "x", "text/plain\r\nX-Evil: 1"), common::ValueError);
  EXPECT_THROW(c.presigned_get_object("b", "k", std::chrono::seconds(0)), common::ValueError);
  // Seven days is the longest a presigned URL may last; 24 * 7 + 1 = 169 hours is one hour over.
  // The line above tests the other end, zero.
  EXPECT_THROW(c.presigned_get_object("b", "k", std::chrono::hours(24 * 7 + 1)), common::ValueError);
  EXPECT_TRUE(s3.requests().empty());
}

// The bound is inclusive: 100 bytes are read, 101 are refused. It applies to reads only, so the
// put of the larger object goes through.
TEST_F(S3ClientOnFake, AnObjectOverTheBoundIsRefusedNamingItsKeyAndBothSizes) {
  s3.add_bucket("b");
  objstore::S3ClientOptions options;
  options.max_object_size = 100;
  const objstore::S3Client c(s3.endpoint(), "AKID", "secret/key+1", false, options);
  c.put_object("b", "fits", std::string(100, 'x'));
  c.put_object("b", "t1:big", std::string(101, 'x'));
  EXPECT_EQ(c.get_object("b", "fits"), std::string(100, 'x'));
  try {
    c.get_object("b", "t1:big");
    FAIL() << "no error";
  } catch (const objstore::ObjectTooLargeError& e) {
    EXPECT_STREQ(e.what(), "Object 't1:big' in bucket 'b' is 101 bytes, more than the 100 bytes a read may take");
    EXPECT_EQ(e.size(), 101u);
    // True because the 101 was learned from the announced length.
    // ABodyWithoutALengthIsCutAtTheBound covers the other case, where the size is merely what had
    // been read.
    EXPECT_TRUE(e.size_announced());
    EXPECT_EQ(e.limit(), 100u);
  }
  // An error answer is not the object: it is read whatever its length.
  try {
    // The long key is there to push the error's body past 100 bytes. Were the bound applied to it,
    // the caller would get ObjectTooLargeError instead of the store's reason.
    c.get_object("b", "a key long enough for the error body to pass the bound");
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    EXPECT_EQ(e.code(), "NoSuchKey");
  }
  // Neither a bucket test nor a stat is bound by the object's size.
  EXPECT_TRUE(c.bucket_exists("b"));
  c.stat_object("b", "t1:big");
}

// Reads one request and answers with `head`, then `write_body` (if any), then
// waits until the client goes away.
RawLoopbackServer::Connection answer_with(std::string head, std::function<void(tcp::socket&)> write_body = {}) {
  // The handler owns its head and body writer, since it runs after answer_with has returned. With
  // an empty head and no writer it is a store that takes a request and never answers.
  return [head = std::move(head), write_body = std::move(write_body)](tcp::socket& socket, int) {
    std::string buffer, request_head, request_body;
    if (!tarn_agents::testing::read_request(socket, buffer, request_head, request_body)) return;
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(head), ec);
    if (!ec && write_body) write_body(socket);
    char byte = 0;
    // Holds the connection open. If it ended here, the client could notice the close, and a test
    // could not tell that from a limit of the client's own.
    socket.read_some(asio::buffer(&byte, 1), ec);
  };
}

// The credentials are placeholders: the raw server reads the request but checks no signature.
objstore::S3Client bounded_client(int port, std::uint64_t bound) {
  objstore::S3ClientOptions options;
  options.max_object_size = bound;
  // A client that waited for the body would fail by this instead.
  options.limits.stall_timeout = std::chrono::seconds(3);
  return objstore::S3Client("127.0.0.1:" + std::to_string(port), "a", "b", false, options);
}

TEST(S3ClientBound, AnAnnouncedLengthOverTheBoundIsRefusedBeforeTheBody) {
  // Five gigabytes announced, not one byte sent.
  RawLoopbackServer server(answer_with("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\n"));
  const auto started = std::chrono::steady_clock::now();
  try {
    bounded_client(server.port(), 1 << 20).get_object("b", "tool_outputs/t1:c1");
    FAIL() << "no error";
  } catch (const objstore::ObjectTooLargeError& e) {
    EXPECT_STREQ(e.what(),
                 "Object 'tool_outputs/t1:c1' in bucket 'b' is 5000000000 bytes, more than the 1048576 bytes a "
                 "read may take");
  }
  // Finishing within the stall timeout shows that the length alone decided, not a wait for bytes
  // that never came.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

TEST(S3ClientBound, ABodyWithoutALengthIsCutAtTheBound) {
  // Chunks of 64 KiB for as long as the client reads them (at most 64 MiB).
  RawLoopbackServer server(answer_with("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", [](tcp::socket& socket) {
    // The size line is hexadecimal: 10000 is 65536, the length of the data after it.
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    boost::system::error_code ec;
    // Ends at the first failed write, which is how the server learns that the client has hung up.
    for (int i = 0; i < 1024 && !ec; ++i) asio::write(socket, asio::buffer(chunk), ec);
  }));
  try {
    bounded_client(server.port(), 1 << 20).get_object("b", "k");
    FAIL() << "no error";
  } catch (const objstore::ObjectTooLargeError& e) {
    EXPECT_FALSE(e.size_announced());
    // With no announced length the size is the count at which reading stopped. It must lie past
    // the bound, but by no more than one chunk and one libcurl write, or the client would be
    // buffering far beyond its limit.
    EXPECT_GT(e.size(), 1u << 20);
    EXPECT_LE(e.size(), (1u << 20) + 0x10000 + CURL_MAX_WRITE_SIZE);
    EXPECT_EQ(std::string(e.what()), "Object 'k' in bucket 'b' is larger than the 1048576 bytes a read may take: the "
                                     "read stopped after " + std::to_string(e.size()) + " bytes");
  }
}

// Chunks with extensions of a bounded size are read however many come, as
// long as the object, data and framing together, fits the read's bound and
// 64 KiB more for the framing, whole and a byte at a time (each byte in a
// write of its own): one-byte chunks with a 21-byte extension each, and
// 64-byte chunks with an 81-byte ";chunk-signature=" each, 10,000 and
// 20,000 of them. An extension flood of 65 KiB lines is refused at its
// first line, which passes the 16 KiB a chunk line takes; lines under that
// carrying a byte each once the body passes the bound and the room.
TEST(S3ClientBound, ChunksWithBoundedExtensionsAreReadWhileTheObjectFits) {
  const auto repeat = [](const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const auto chunked_answer = [](std::string body, bool trickled) {
    return answer_with("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                       [body = std::move(body), trickled](tcp::socket& socket) {
                         boost::system::error_code ec;
                         // Turns off Nagle's algorithm, which would otherwise gather the one-byte
                         // writes into larger segments and defeat the trickling.
                         socket.set_option(tcp::no_delay(true), ec);
                         if (!trickled) {
                           asio::write(socket, asio::buffer(body), ec);
                           return;
                         }
                         for (std::size_t at = 0; at < body.size() && !ec; ++at)
                           asio::write(socket, asio::buffer(body.data() + at, 1), ec);
                       });
  };
  // Reduces a read to one string, the body or the error, so both kinds of outcome are compared
  // alike. The message is cut at " (GET " to leave just the reason; if that text is absent, find
  // gives npos and the whole message stays.
  const auto outcome = [](RawLoopbackServer& server, std::uint64_t bound) -> std::string {
    try {
      return bounded_client(server.port(), bound).get_object("b", "k");
    } catch (const objstore::TransportError& e) {
      const std::string what = e.what();
      return "TransportError: " + what.substr(0, what.find(" (GET "));
    }
  };
  struct Shape {
    std::string name;
    std::string body;
    std::string data;
  };
  std::vector<Shape> shapes;
  // Each chunk takes 27 bytes on the wire for one byte of data: "1", 21 of extension, a line end,
  // "X" and a line end. 20,000 of them are 540,000 bytes, well within 4 MiB.
  const std::string one_byte = "1;sig=0123456789abcdef\r\nX\r\n";
  // Hexadecimal 40 is 64. Each chunk takes 2 + 81 + 2 + 64 + 2 = 151 bytes, so 20,000 of them are
  // about 3.02 million bytes for 1.28 million of data.
  const std::string signed_64 = "40;chunk-signature=" + std::string(64, 'f') + "\r\n" + std::string(64, 'd') + "\r\n";
  // The order of the pushes matters: the end of the test takes shapes[3], the 20,000 signed
  // chunks.
  for (const std::size_t count : {10000, 20000}) {
    shapes.push_back({std::to_string(count) + " one-byte chunks with a 21-byte extension",
                      repeat(one_byte, count) + "0\r\n\r\n", std::string(count, 'X')});
    shapes.push_back({std::to_string(count) + " 64-byte chunks with an 81-byte signature",
                      repeat(signed_64, count) + "0\r\n\r\n", std::string(64 * count, 'd')});
  }
  for (const auto& shape : shapes) {
    for (const bool trickled : {false, true}) {
      SCOPED_TRACE(shape.name + (trickled ? ", a byte at a time" : ", whole"));
      RawLoopbackServer server(chunked_answer(shape.body, trickled));
      const std::string got = outcome(server, 4 << 20);
      EXPECT_EQ(got.size(), shape.data.size());
      // Compared inside EXPECT_TRUE so that a mismatch prints 300 characters, not two bodies of up
      // to a megabyte.
      EXPECT_TRUE(got == shape.data) << got.substr(0, 300);
    }
  }
  const std::string failed = "TransportError: Reading object 'k' in bucket 'b' failed: ";
  // The first size line is 2 + 65531 = 65533 bytes long, four times what is taken, so the client
  // gives up before it reaches any data.
  const std::string flood = repeat("1;" + std::string(65531, 'e') + "\r\nX\r\n", 256);
  // Here the line is 2 + 16379 = 16381 bytes, 16383 with its line end, just under the limit for
  // one line. A chunk comes to 16386 bytes, so four make 65544 and the fifth passes the 1024 +
  // 65536 = 66560 allowed below, with only a few bytes of data read.
  const std::string short_flood = repeat("1;" + std::string(16379, 'e') + "\r\nX\r\n", 64);
  for (const bool trickled : {false, true}) {
    SCOPED_TRACE(trickled ? "a byte at a time" : "whole");
    // Trickled, the first 65536 bytes are enough, as the limit is passed inside the first line.
    RawLoopbackServer flooding(chunked_answer(trickled ? flood.substr(0, 65536) : flood, trickled));
    EXPECT_EQ(outcome(flooding, 4 << 20), failed + "invalid HTTP answer: a chunk's size line, its extensions included, "
                                                   "is longer than the 16384 bytes taken");
    RawLoopbackServer short_flooding(chunked_answer(short_flood, trickled));
    EXPECT_EQ(outcome(short_flooding, 1024),
              failed + "response body with its chunk framing exceeds 1024 bytes and 65536 more for the framing");
  }
  // 20,000 signed 64-byte chunks: their data fits 2 MiB, data and framing
  // together do not.
  RawLoopbackServer signed_20000(chunked_answer(shapes[3].body, false));
  // 2097152 + 65536 = 2162688 bytes are allowed and about 3.02 million arrive. The same body was
  // read in full above under a bound of 4 MiB.
  EXPECT_EQ(outcome(signed_20000, 2 << 20),
            failed + "response body with its chunk framing exceeds 2097152 bytes and 65536 more for the framing");
}

// Writes `bytes` bytes, `per_tick` at a time, one tick apart, until the
// client goes away.
std::function<void(tcp::socket&)> drip(std::size_t bytes, std::size_t per_tick, std::chrono::milliseconds tick) {
  // Captures by value, because the returned function runs after drip has returned. The pause
  // follows each write, and a failed write ends the loop.
  return [=](tcp::socket& socket) {
    boost::system::error_code ec;
    const std::string part(per_tick, 'd');
    for (std::size_t sent = 0; sent < bytes && !ec; sent += per_tick) {
      asio::write(socket, asio::buffer(part), ec);
      std::this_thread::sleep_for(tick);
    }
  };
}

// A store that drips its answer, or never answers, holds neither a read nor
// a write past the limits: each fails with the reason and the object's name,
// in a second or two where the store would have taken minutes or forever.
TEST(S3ClientLimits, ADrippingOrSilentStoreIsGivenUpOnNamingTheObject) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::string head;
    std::function<void(tcp::socket&)> body;
    // Chooses put_object over get_object for the case.
    bool write;
    objstore::TransferLimits limits;
    // Only the start of the message is fixed, because measured figures follow it.
    std::string error_start;
  };
  const std::string object = "'tool_outputs/t1:c1' in bucket 'b'";
  // Left alone, the first body would take 1024 pieces at 250 ms, about 256 seconds, and the second
  // 4000 pieces at 100 ms, about 400 seconds. The second arrives at 2500 bytes a second, so it
  // must fail for its total time, "took too long", and not for its speed.
  const Case cases[] = {
      {"a body dripped at 16 bytes a second", "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n",
       drip(4096, 4, milliseconds(250)), false, {milliseconds(1000), 1000, std::chrono::seconds(60), 256 * 1024},
       "Reading object " + object + " was too slow: "},
      {"a body fast enough but longer than its time", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n",
       drip(1000000, 250, milliseconds(100)), false, {milliseconds(1000), 1000, milliseconds(1500), 1000000},
       "Reading object " + object + " took too long: not done after "},
      {"no answer to a read", "", {}, false, {milliseconds(1000), 1000, std::chrono::seconds(60), 256 * 1024},
       "Reading object " + object + " was too slow: 0 bytes in the last "},
      {"no answer to a write", "", {}, true, {milliseconds(1000), 1000, std::chrono::seconds(60), 256 * 1024},
       "Writing object " + object + " was too slow: "},
  };
  for (const auto& c : cases) {
    RawLoopbackServer server(answer_with(c.head, c.body));
    objstore::S3ClientOptions options;
    options.limits = c.limits;
    const objstore::S3Client client("127.0.0.1:" + std::to_string(server.port()), "a", "b", false, options);
    const auto started = std::chrono::steady_clock::now();
    try {
      if (c.write) {
        client.put_object("b", "tool_outputs/t1:c1", std::string(1000, 'w'));
      } else {
        client.get_object("b", "tool_outputs/t1:c1");
      }
      // Unlike FAIL this does not return, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const objstore::SlowTransferError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.error_start)) << c.name << ": " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
  }
}

// A folded line where an answer's first field belongs, after earlier
// exchanges on the same client: refused, and no state of an earlier answer
// is reached (some libcurl releases append the line to a field of the
// answer before, freed by then, when an easy handle is used again). The
// exchanges around it are answered. Each connection takes one exchange.
TEST(S3Client, AFoldedFirstFieldLineAfterEarlierExchangesIsRefused) {
  RawLoopbackServer server([](tcp::socket& socket, int number) {
    std::string buffer, request_head, request_body;
    if (!tarn_agents::testing::read_request(socket, buffer, request_head, request_body)) return;
    // The number counts connections from 1. The good answers close theirs, so each get opens a new
    // one and "k4" meets the folded line. Were a connection reused, numbers and keys would drift
    // apart.
    const std::string answer = number == 4 ? "HTTP/1.1 200 OK\r\n X: y\r\nContent-Length: 2\r\n\r\nok"
                                           : "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(answer), ec);
  });
  const objstore::S3Client c("127.0.0.1:" + std::to_string(server.port()), "a", "b", false);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(c.get_object("b", "k" + std::to_string(i)), "ok");
  EXPECT_THROW(c.get_object("b", "k4"), objstore::TransportError);
  // The refusal must leave the client usable. It also shows that "k4" was not retried, since a
  // retry would have met the good fifth answer and not thrown.
  EXPECT_EQ(c.get_object("b", "k5"), "ok");
}

TEST(S3Client, NoServerIsATransportError) {
  const tarn_agents::testing::RefusingPort refusing;
  const objstore::S3Client c(refusing.endpoint(), "a", "b", false);
  // An unreachable server must not be reported as false, which would mean that the bucket does not
  // exist.
  EXPECT_THROW(c.bucket_exists("b"), objstore::TransportError);
  EXPECT_THROW(c.get_object("b", "k"), objstore::TransportError);
}

// These tests share one server, so what one leaves behind is there for the next. That is why each
// uses a bucket name of its own and creates it only if it is missing.
class S3ClientOnMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so without the peer the tests count as
    // skipped, not failed.
    if (!interop::MotoPeer::shared().skip_reason().empty()) GTEST_SKIP() << interop::MotoPeer::shared().skip_reason();
  }
  objstore::S3Client client() const {
    return objstore::S3Client(interop::MotoPeer::shared().endpoint(), "testing", "testing", false);
  }
};

TEST_F(S3ClientOnMoto, RoundTripOfObjectsWithTheirTypeAndMetadata) {
  const auto c = client();
  if (!c.bucket_exists("objstore-round-trip")) c.make_bucket("objstore-round-trip");
  EXPECT_TRUE(c.bucket_exists("objstore-round-trip"));
  const std::string body(100000, 'z');
  c.put_object("objstore-round-trip", "test_prefix/task:call", body, "application/json", {{"format", "json"}});
  EXPECT_EQ(c.get_object("objstore-round-trip", "test_prefix/task:call"), body);
  const auto stat = c.stat_object("objstore-round-trip", "test_prefix/task:call");
  EXPECT_EQ(stat.size, body.size());
  EXPECT_EQ(stat.content_type, "application/json");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(stat.metadata, (objstore::Metadata{{"format", "json"}}));
  const auto listed = c.list_objects("objstore-round-trip", "test_prefix/");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].object_name, "test_prefix/task:call");

  c.remove_object("objstore-round-trip", "test_prefix/task:call");
  try {
    c.get_object("objstore-round-trip", "test_prefix/task:call");
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    EXPECT_EQ(e.code(), "NoSuchKey");
  }
  try {
    c.stat_object("no-such-bucket-here", "k");
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    // Only the status is compared here. The get below is held to the exact code, which tells a
    // missing bucket from a missing key.
    EXPECT_EQ(e.status(), 404);
  }
  try {
    c.get_object("no-such-bucket-here", "k");
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    EXPECT_EQ(e.code(), "NoSuchBucket");
  }
}

// One client on several threads at once: the exchanges share kept
// connections (and the record of which are fit to carry a request), and
// each reads its own object.
TEST_F(S3ClientOnMoto, ExchangesOnSeveralThreadsEachReadTheirOwnObject) {
  const auto c = client();
  if (!c.bucket_exists("objstore-threads")) c.make_bucket("objstore-threads");
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write the same element and no lock is needed.
  std::vector<int> wrong(6, 0);
  for (int t = 0; t < 6; ++t) {
    // The index is captured by value because the loop goes on changing it. The client and the
    // counters are references and must outlive the threads, which the joins below ensure.
    threads.emplace_back([&c, &wrong, t] {
      for (int round = 0; round < 15; ++round) {
        const std::string key = "t" + std::to_string(t) + "/r" + std::to_string(round);
        // Length, letter and key all tell whose body it is: thread 2 stores 3000 times "c"
        // followed by "t2/r0" and so on. An answer handed to the wrong thread or round cannot
        // match.
        const std::string body = std::string(1000 * (t + 1), static_cast<char>('a' + t)) + key;
        c.put_object("objstore-threads", key, body);
        if (c.get_object("objstore-threads", key) != body) ++wrong[t];
        if (c.stat_object("objstore-threads", key).size != body.size()) ++wrong[t];
      }
    });
  }
  // The counters may be read only after the joins.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(6, 0));
}

TEST_F(S3ClientOnMoto, KeysWithDotSegmentsAreStoredAsGivenInTheirBucket) {
  const auto c = client();
  if (!c.bucket_exists("objstore-as-given")) c.make_bucket("objstore-as-given");
  // A set, so that the comparison with the listing does not depend on order.
  std::set<std::string> keys;
  for (const auto& [key, path] : KEYS_AS_GIVEN) {
    SCOPED_TRACE(key);
    keys.insert(key);
    c.put_object("objstore-as-given", key, "body of " + key, "text/plain");
    EXPECT_EQ(c.get_object("objstore-as-given", key), "body of " + key);
    EXPECT_EQ(c.stat_object("objstore-as-given", key).size, ("body of " + key).size());
    const std::string url = c.presigned_get_object("objstore-as-given", key, std::chrono::hours(1));
    EXPECT_EQ(get_path_as_is(url), std::make_pair(200L, "body of " + key));
  }
  std::set<std::string> listed;
  for (const auto& object : c.list_objects("objstore-as-given")) listed.insert(object.object_name);
  // The listing has no prefix, so the bucket must hold these keys and nothing else. The removals
  // at the end restore that for a later run on the same server.
  EXPECT_EQ(listed, keys);
  // Nothing reached the names a normaliser would have made of them.
  EXPECT_FALSE(c.bucket_exists("other"));
  // What "tool_outputs/a/./b", "tool_outputs/a/../b" and "./x" would turn into if their dot
  // segments were resolved.
  for (const std::string normalised : {"tool_outputs/a/b", "tool_outputs/b", "x"}) {
    try {
      c.get_object("objstore-as-given", normalised);
      FAIL() << normalised;
    } catch (const objstore::S3Error& e) {
      EXPECT_EQ(e.code(), "NoSuchKey");
    }
  }
  for (const auto& key : keys) c.remove_object("objstore-as-given", key);
  EXPECT_TRUE(c.list_objects("objstore-as-given").empty());
}

TEST_F(S3ClientOnMoto, PresignedUrlIsReadWithAPlainGet) {
  const auto c = client();
  if (!c.bucket_exists("objstore-presign")) c.make_bucket("objstore-presign");
  c.put_object("objstore-presign", "t1:c1", "{\"a\": 1}", "application/json");
  const std::string url = c.presigned_get_object("objstore-presign", "t1:c1", std::chrono::hours(1),
                                                 {{"response-content-type", "text/plain"}});
  // Has no credentials: the signature in the URL is all that authorises the read.
  net::BlockingClient http;
  const auto response = http.get(url);
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, "{\"a\": 1}");
}

}  // namespace
