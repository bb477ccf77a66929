// Objects written by our client are read by the official AWS S3 client for
// JavaScript and the other way round, on moto_server; the recording fake is
// held to the same client, so that it answers the wire real clients speak.

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include "fakes/s3/fake_s3_server.hpp"
#include "interop/moto_peer.hpp"
#include "tarn_agents/storage/aws_sdk_peer.hpp"
#include "tarn_agents/storage/storage.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"

namespace json = boost::json;

namespace tarn_agents {
namespace {

using tarn_agents::testing::run_s3_peer;

class AwsSdkPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = tarn_agents::testing::aws_sdk_missing_reason(); !reason.empty()) GTEST_SKIP() << reason;
  }
};

TEST_F(AwsSdkPeer, ReadsOursAndWritesWhatWeRead) {
  auto& moto = interop::MotoPeer::shared();
  if (!moto.skip_reason().empty()) GTEST_SKIP() << moto.skip_reason();
  auto client =
      std::make_shared<MinioObjectStorage>(MinioConfig{moto.endpoint(), "testing", "testing", "sdk-interop", false});

  // Ours, read by theirs: body bytes, content type, metadata. (moto drops
  // metadata names with "_", so "storage_key" is checked on the fake.)
  ObjectStorageProvider provider(client, "tool_outputs");
  const json::value data = json::parse(R"({"answer": 42, "items": ["a", "\u00e9"]})");
  provider.store("thread-1:call:1", data);
  const json::value read = run_s3_peer({"read", moto.endpoint(), "sdk-interop", "tool_outputs/thread-1:call:1"});
  // The peer prints the bytes as Latin-1 text, one character a byte.
  std::string latin1;
  for (unsigned char c : pickle_dumps(data)) {
    if (c < 0x80) {
      latin1 += static_cast<char>(c);
    } else {
      latin1 += static_cast<char>(0xC0 | (c >> 6));
      latin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  EXPECT_EQ(read.at("body").as_string(), latin1);
  EXPECT_EQ(read.at("contentType").as_string(), "application/octet-stream");
  EXPECT_EQ(read.at("metadata").at("format").as_string(), "pickle");

  // Theirs, read by ours.
  run_s3_peer({"write", moto.endpoint(), "sdk-interop", "from-js/t2:c 9", "application/json", R"({"format":"json"})",
               R"({"from": "js"})"});
  EXPECT_EQ(client->get("from-js/t2:c 9"), R"({"from": "js"})");
  const auto stat = client->client().stat_object("sdk-interop", "from-js/t2:c 9");
  EXPECT_EQ(stat.content_type, "application/json");
  EXPECT_EQ(stat.metadata, (objstore::Metadata{{"format", "json"}}));
  ObjectStorageProvider json_provider(client, "from-js", true);
  EXPECT_EQ(json_provider.retrieve("t2:c 9"), json::parse(R"({"from": "js"})"));
}

TEST_F(AwsSdkPeer, TheRecordingFakeServesTheOfficialClient) {
  fake_s3::FakeS3Server s3("testing", "testing");
  s3.start();
  s3.add_bucket("bucket");
  run_s3_peer({"write", s3.endpoint(), "bucket", "p/t1:c1", "application/json",
               R"({"storage_key":"t1:c1","format":"json"})", "[1, 2]"});
  const auto object = s3.object("bucket", "p/t1:c1");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->body, "[1, 2]");
  EXPECT_EQ(object->content_type, "application/json");
  const std::vector<std::pair<std::string, std::string>> metadata{{"storage_key", "t1:c1"}, {"format", "json"}};
  EXPECT_EQ(object->metadata, metadata);
  const json::value read = run_s3_peer({"read", s3.endpoint(), "bucket", "p/t1:c1"});
  EXPECT_EQ(read.at("body").as_string(), "[1, 2]");
  EXPECT_EQ(read.at("metadata").at("storage_key").as_string(), "t1:c1");
  // The fake's signature check agrees with the official client's signing.
  for (const auto& request : s3.requests()) EXPECT_TRUE(request.signature_valid) << request.method << " " << request.path;
}

}  // namespace
}  // namespace tarn_agents
