// The S3 client against a recording fake (exact requests, signatures checked
// by an independent recomputation) and against moto_server, a real
// S3-compatible server.

#include <gtest/gtest.h>
#include "support/refusing_port.hpp"

#include <algorithm>

#include "fakes/s3/fake_s3_server.hpp"
#include "interop/moto_peer.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/platform/objstore/s3_client.hpp"

namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace objstore = tarn_agents::objstore;

namespace {

class S3ClientOnFake : public ::testing::Test {
 protected:
  void SetUp() override { s3.start(); }
  objstore::S3Client client() const { return objstore::S3Client(s3.endpoint(), "AKID", "secret/key+1", false); }

  fake_s3::FakeS3Server s3{"AKID", "secret/key+1"};
};

TEST_F(S3ClientOnFake, EveryOperationIsSignedCorrectly) {
  const auto c = client();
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
  c.remove_object("bucket", "never stored");

  const auto requests = s3.requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& r : requests) EXPECT_TRUE(r.signature_valid) << r.method << " " << r.path << "?" << r.query << " " << r.headers.get("Authorization").value_or("");
  // The canonical path is what went on the wire: ":" encoded, "/" kept.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path == "/bucket/test_prefix/task%3Acall"; }));
}

TEST_F(S3ClientOnFake, PresignedUrlCarriesItsResponseHeadersSigned) {
  s3.add_bucket("b");
  const auto c = client();
  c.put_object("b", "t1:c1", "stored");
  const std::string url =
      c.presigned_get_object("b", "t1:c1", std::chrono::hours(24), {{"response-content-type", "text/plain"}});
  EXPECT_NE(url.find("response-content-type=text%2Fplain"), std::string::npos) << url;
  EXPECT_NE(url.find("X-Amz-Expires=86400"), std::string::npos) << url;
  s3.clear_requests();
  net::BlockingClient http;
  EXPECT_EQ(http.get(url).body, "stored");
  ASSERT_EQ(s3.requests().size(), 1u);
  EXPECT_TRUE(s3.requests()[0].signature_valid) << url;
}

TEST_F(S3ClientOnFake, PutSendsContentTypeAndMetadataInOrder) {
  s3.add_bucket("b");
  const auto c = client();
  c.put_object("b", "k", "data", std::nullopt, {{"storage_key", "t1:c1"}, {"format", "pickle"}});
  const auto object = s3.object("b", "k");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->content_type, "application/octet-stream");
  const std::vector<std::pair<std::string, std::string>> expected{{"storage_key", "t1:c1"}, {"format", "pickle"}};
  EXPECT_EQ(object->metadata, expected);
  EXPECT_EQ(c.stat_object("b", "k").metadata, expected);
}

TEST_F(S3ClientOnFake, ListingFollowsContinuationTokens) {
  s3.add_bucket("b");
  s3.set_page_size(2);
  const auto c = client();
  for (int i = 0; i < 5; ++i) c.put_object("b", "p/" + std::to_string(i), "x");
  c.put_object("b", "q/other", "x");
  s3.clear_requests();
  const auto listed = c.list_objects("b", "p/");
  ASSERT_EQ(listed.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(listed[i].object_name, "p/" + std::to_string(i));
  EXPECT_EQ(s3.requests().size(), 3u);
  EXPECT_TRUE(c.list_objects("b", "none/").empty());
}

TEST_F(S3ClientOnFake, ARepeatedContinuationTokenEndsTheListing) {
  s3.add_bucket("b");
  s3.set_override([](const fake_s3::RecordedRequest& r) -> std::optional<net::ServerResponse> {
    if (r.method != "GET") return std::nullopt;
    return net::ServerResponse::text(
        "<ListBucketResult><Contents><Key>k</Key></Contents><IsTruncated>true</IsTruncated>"
        "<NextContinuationToken>same</NextContinuationToken></ListBucketResult>",
        200, "application/xml");
  });
  EXPECT_THROW(client().list_objects("b"), common::ValueError);
}

TEST_F(S3ClientOnFake, ErrorAnswersBecomeS3Errors) {
  s3.set_override([](const fake_s3::RecordedRequest&) -> std::optional<net::ServerResponse> {
    return fake_s3::s3_error(403, "AccessDenied", "Access Denied", "/b");
  });
  const auto c = client();
  try {
    c.make_bucket("b");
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

TEST_F(S3ClientOnFake, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  const auto c = client();
  EXPECT_THROW(c.put_object("b", "", "x"), common::ValueError);
  EXPECT_THROW(c.get_object("b", "bad\xff"), common::ValueError);
  EXPECT_THROW(c.put_object("b", "k", "x", "text/plain\r\nX-Evil: 1"), common::ValueError);
  EXPECT_THROW(c.presigned_get_object("b", "k", std::chrono::seconds(0)), common::ValueError);
  EXPECT_THROW(c.presigned_get_object("b", "k", std::chrono::hours(24 * 7 + 1)), common::ValueError);
  EXPECT_TRUE(s3.requests().empty());
}

TEST(S3Client, NoServerIsATransportError) {
  const tarn_agents::testing::RefusingPort refusing;
  const objstore::S3Client c(refusing.endpoint(), "a", "b", false);
  EXPECT_THROW(c.bucket_exists("b"), objstore::TransportError);
  EXPECT_THROW(c.get_object("b", "k"), objstore::TransportError);
}

class S3ClientOnMoto : public ::testing::Test {
 protected:
  void SetUp() override {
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
    EXPECT_EQ(e.status(), 404);
  }
  try {
    c.get_object("no-such-bucket-here", "k");
    FAIL() << "no error";
  } catch (const objstore::S3Error& e) {
    EXPECT_EQ(e.code(), "NoSuchBucket");
  }
}

TEST_F(S3ClientOnMoto, PresignedUrlIsReadWithAPlainGet) {
  const auto c = client();
  if (!c.bucket_exists("objstore-presign")) c.make_bucket("objstore-presign");
  c.put_object("objstore-presign", "t1:c1", "{\"a\": 1}", "application/json");
  const std::string url = c.presigned_get_object("objstore-presign", "t1:c1", std::chrono::hours(1),
                                                 {{"response-content-type", "text/plain"}});
  net::BlockingClient http;
  const auto response = http.get(url);
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, "{\"a\": 1}");
}

}  // namespace
