// The MinIO client: its configuration from the environment, the bucket
// check, and how each outside failure maps to the error its callers expect,
// against the recording fake (exact requests) and moto_server.

#include <gtest/gtest.h>
#include "support/raw_loopback_server.hpp"
#include "support/refusing_port.hpp"

#include <boost/asio/write.hpp>

#include <chrono>
#include <thread>

#include <sstream>

#include "fakes/s3/fake_s3_server.hpp"
#include "interop/moto_peer.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/storage/clients/minio_client.hpp"
#include "tarn_agents/storage/providers/object_storage.hpp"
#include "tarn_agents/storage/storage_env.hpp"

namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace objstore = tarn_agents::objstore;

namespace tarn_agents {
namespace {

using tarn_agents::testing::StorageEnv;

template <typename Error, typename Body>
std::string minio_error_of(Body body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

// The error nested in `error` (the one it was raised in place of).
template <typename Inner>
bool nests(const std::exception& error) {
  try {
    std::rethrow_if_nested(error);
  } catch (const Inner&) {
    return true;
  } catch (...) {
  }
  return false;
}

const char* INCOMPLETE =
    "MinIO configuration incomplete. Required environment variables: OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, "
    "OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET";

TEST(MinioConfig, SecureFlagFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    bool secure;
  };
  const Case cases[] = {{std::nullopt, true}, {"TRUE", true}, {"yEs", true}, {"On", true}, {"1", true},
                        {"false", false},     {"0", false},     {"y", false}, {"", false}, {" true", false}};
  for (const auto& c : cases) {
    StorageEnv env;
    env.minio("host:9000", "b");
    env.set("OBJECT_STORAGE_SECURE", c.value);
    EXPECT_EQ(MinioConfig::from_env().secure, c.secure) << c.value.value_or("<unset>");
  }
}

TEST(MinioConfig, EachRequiredVariableMissingOrEmptyIsTheSameError) {
  for (const char* name : {"OBJECT_STORAGE_URL", "OBJECT_STORAGE_USER", "OBJECT_STORAGE_PASSWORD",
                           "OBJECT_STORAGE_BUCKET"}) {
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("")}) {
      StorageEnv env;
      env.minio("host:9000", "b");
      env.set(name, value);
      EXPECT_EQ(minio_error_of<common::ValueError>([] { MinioConfig::from_env(); }), INCOMPLETE) << name;
    }
  }
  StorageEnv env;
  env.minio("host:9000", "  ");
  env.set("OBJECT_STORAGE_USER", " user ");
  const MinioConfig config = MinioConfig::from_env();
  EXPECT_EQ(config.bucket, "  ");
  EXPECT_EQ(config.access_key, " user ");
  EXPECT_EQ(config.endpoint, "host:9000");
}

class MinioOnFake : public ::testing::Test {
 protected:
  void SetUp() override { s3.start(); }
  MinioConfig config(const std::string& bucket = "bucket") const {
    return MinioConfig{s3.endpoint(), "AKID", "secret", bucket, false};
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : s3.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  fake_s3::FakeS3Server s3{"AKID", "secret"};
};

TEST_F(MinioOnFake, AMissingBucketIsMadeAtConstructionAnExistingOneOnlyTested) {
  MinioObjectStorage made(config("fresh"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"HEAD /fresh", "PUT /fresh"}));
  EXPECT_EQ(made.bucket_known_to_exist(), true);
  s3.clear_requests();
  MinioObjectStorage existing(config("fresh"));
  EXPECT_EQ(calls(), (std::vector<std::string>{"HEAD /fresh"}));
}

TEST_F(MinioOnFake, WithoutTheCheckAtConstructionTheFirstUploadChecksOnce) {
  MinioObjectStorage client(config(), false);
  EXPECT_TRUE(s3.requests().empty());
  EXPECT_FALSE(client.bucket_known_to_exist().has_value());
  EXPECT_EQ(client.upload("a", std::string("1")), "a");
  EXPECT_EQ(client.upload("b", std::string("2")), "b");
  EXPECT_EQ(calls(), (std::vector<std::string>{"HEAD /bucket", "PUT /bucket", "PUT /bucket/a", "PUT /bucket/b"}));
}

TEST_F(MinioOnFake, UploadDataIsCheckedAfterTheBucket) {
  MinioObjectStorage client(config(), false);
  EXPECT_EQ(minio_error_of<common::ValueError>([&] { client.upload("k", std::string()); }), "File stream is empty.");
  EXPECT_EQ(calls(), (std::vector<std::string>{"HEAD /bucket", "PUT /bucket"}));

  // A stream gives what lies after its position, and only that.
  std::istringstream stream("skip:the rest");
  stream.seekg(5);
  client.upload("rest", stream, std::nullopt, "text/plain");
  EXPECT_EQ(s3.object("bucket", "rest")->body, "the rest");

  std::istringstream drained("abc");
  drained.seekg(0, std::ios::end);
  EXPECT_EQ(minio_error_of<common::ValueError>([&] { client.upload("k", drained); }), "File stream is empty.");
  std::istringstream broken("abc");
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(minio_error_of<common::ValueError>([&] { client.upload("k", broken); }).rfind("Invalid file stream: ", 0),
            0u);
  EXPECT_FALSE(s3.object("bucket", "k").has_value());
}

TEST_F(MinioOnFake, AccessDeniedToTheCheckIsAPermissionError) {
  for (const char* refused_method : {"HEAD", "PUT"}) {
    s3.set_override([refused_method](const fake_s3::RecordedRequest& r) -> std::optional<net::ServerResponse> {
      if (r.method != refused_method) return std::nullopt;
      return fake_s3::s3_error(403, "AccessDenied", "Access Denied");
    });
    EXPECT_EQ(minio_error_of<common::PermissionError>([&] { MinioObjectStorage client(config("locked")); }),
              "Access denied: Insufficient permissions to create bucket 'locked'. Please check your AWS/MinIO user "
              "permissions.")
        << refused_method;
  }
  s3.set_override([](const fake_s3::RecordedRequest& r) -> std::optional<net::ServerResponse> {
    if (r.method != "PUT") return std::nullopt;
    return fake_s3::s3_error(400, "InvalidBucketName", "The specified bucket is not valid.");
  });
  try {
    MinioObjectStorage client(config("Bad_Name"));
    FAIL() << "no error";
  } catch (const common::ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to create bucket 'Bad_Name': S3 operation failed; code: "
                                          "InvalidBucketName",
                                          0),
              0u)
        << e.what();
    EXPECT_TRUE(nests<objstore::S3Error>(e));
  }
}

TEST_F(MinioOnFake, ObjectCallsMapMissingObjectsAndOtherErrors) {
  s3.add_bucket("bucket");
  MinioObjectStorage client(config());
  EXPECT_EQ(minio_error_of<common::KeyError>([&] { client.get("none"); }), "Object with key 'none' not found");
  client.delete_object("none");
  EXPECT_FALSE(client.object_exists("none"));
  client.upload("t1:c1", std::string("data"));
  EXPECT_TRUE(client.object_exists("t1:c1"));
  EXPECT_EQ(client.get("t1:c1"), "data");
  EXPECT_EQ(client.list_objects(), (std::vector<std::string>{"t1:c1"}));
  EXPECT_TRUE(client.list_objects("t2").empty());

  MinioObjectStorage elsewhere(config("no-bucket"), false);
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] { elsewhere.get("k"); }).rfind("Failed to get object 'k': ", 0),
            0u);
  EXPECT_FALSE(elsewhere.object_exists("k"));

  // An answer that is no S3 error at all still names the operation.
  s3.set_override([](const fake_s3::RecordedRequest&) -> std::optional<net::ServerResponse> {
    return net::ServerResponse::text("<html>gateway down</html>", 502, "text/html");
  });
  const std::string error = minio_error_of<common::ConnectionError>([&] { client.get("t1:c1"); });
  EXPECT_EQ(error.rfind("Failed to get object 't1:c1': S3 operation failed; code: UnexpectedResponse", 0), 0u)
      << error;
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              client.delete_object("t1:c1");
            }).rfind("Failed to delete object 't1:c1': ", 0),
            0u);
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              client.upload("x", std::string("1"));
            }).rfind("Failed to upload object 'x' to Minio: ", 0),
            0u);
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              client.list_objects();
            }).rfind("Failed to list objects in bucket 'bucket': ", 0),
            0u);
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              client.object_exists("t1:c1");
            }).rfind("Failed to check object existence 't1:c1': ", 0),
            0u);
}

TEST_F(MinioOnFake, AnObjectOverTheConfiguredBoundIsRefusedNamingItsKeyAndBothSizes) {
  s3.add_bucket("bucket");
  MinioConfig bounded = config();
  bounded.max_object_size = 16;
  auto client = std::make_shared<MinioObjectStorage>(bounded);
  client->upload("tool_outputs/small", std::string(16, 's'));
  client->upload("tool_outputs/t1:c1", std::string(17, 'b'));
  EXPECT_EQ(client->get("tool_outputs/small"), std::string(16, 's'));
  const std::string refused = "Object 'tool_outputs/t1:c1' in bucket 'bucket' is 17 bytes, more than the 16 bytes a read may take";
  EXPECT_EQ(minio_error_of<objstore::ObjectTooLargeError>([&] { client->get("tool_outputs/t1:c1"); }), refused);
  // A stored tool output read back through the provider fails with the same text.
  ObjectStorageProvider provider(client, "tool_outputs");
  EXPECT_EQ(minio_error_of<StorageError>([&] { provider.retrieve("t1:c1"); }),
            "Failed to retrieve data from object storage: " + refused);
}

// A store that drips a stored tool output (16 bytes a second of 4 KiB) holds
// its reader only as long as the configured limits allow, and the error
// names the key, through the client and through the provider.
TEST(MinioObjectStorage, ADrippingStoreIsGivenUpOnByTheConfiguredLimits) {
  namespace asio = boost::asio;
  tarn_agents::testing::RawLoopbackServer server([](asio::ip::tcp::socket& socket, int) {
    std::string buffer, head, body;
    while (tarn_agents::testing::read_request(socket, buffer, head, body)) {
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n")), ec);
      for (int i = 0; i < 1024 && !ec; ++i) {
        asio::write(socket, asio::buffer(std::string("drip")), ec);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      if (ec) return;
    }
  });
  MinioConfig config{"127.0.0.1:" + std::to_string(server.port()), "a", "b", "bucket", false};
  config.transfer_limits.stall_timeout = std::chrono::seconds(1);
  auto client = std::make_shared<MinioObjectStorage>(config, false);
  const auto started = std::chrono::steady_clock::now();
  const std::string slow = "Reading object 'tool_outputs/t1:c1' in bucket 'bucket' was too slow: ";
  EXPECT_EQ(error_of<common::ConnectionError>([&] { client->get("tool_outputs/t1:c1"); })
                .rfind("A network error occurred during object retrieval: " + slow, 0),
            0u);
  ObjectStorageProvider provider(client, "tool_outputs");
  EXPECT_EQ(error_of<StorageError>([&] { provider.retrieve("t1:c1"); })
                .rfind("Failed to retrieve data from object storage: A network error occurred during object "
                       "retrieval: " + slow, 0),
            0u);
  // Two reads that would each take over four minutes at the store's pace.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(MinioOnFake, PresignedUrlsNeedAPositiveLifetime) {
  s3.add_bucket("bucket");
  MinioObjectStorage client(config());
  s3.clear_requests();
  for (int hours : {0, -1}) {
    EXPECT_EQ(minio_error_of<common::ValueError>([&] { client.generate_presigned_url("k", hours); }),
              "Expiration time must be positive");
  }
  const std::string url = client.generate_presigned_url("t1:c1");
  EXPECT_NE(url.find("/bucket/t1%3Ac1?"), std::string::npos) << url;
  EXPECT_NE(url.find("X-Amz-Expires=86400"), std::string::npos) << url;
  EXPECT_TRUE(s3.requests().empty());
}

TEST(MinioObjectStorage, AClosedPortFailsTheCheckWithTheTransportErrorItself) {
  const tarn_agents::testing::RefusingPort refusing;
  const MinioConfig config{refusing.endpoint(), "a", "b", "bucket", false};
  EXPECT_THROW(MinioObjectStorage client(config), objstore::TransportError);
  MinioObjectStorage unchecked(config, false);
  EXPECT_THROW(unchecked.upload("k", std::string("x")), objstore::TransportError);
  EXPECT_FALSE(unchecked.bucket_known_to_exist().has_value());  // tested again next time
  try {
    unchecked.get("k");
    FAIL() << "no error";
  } catch (const common::ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("A network error occurred during object retrieval: ", 0), 0u);
    EXPECT_TRUE(nests<objstore::TransportError>(e));
  }
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              unchecked.delete_object("k");
            }).rfind("A network error occurred during file deletion: ", 0),
            0u);
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              unchecked.object_exists("k");
            }).rfind("A network error occurred while checking object existence: ", 0),
            0u);
  EXPECT_EQ(minio_error_of<common::ConnectionError>([&] {
              unchecked.list_objects();
            }).rfind("A network error occurred while listing objects: ", 0),
            0u);
}

TEST(MinioObjectStorage, MalformedEndpointsAndKeysAreValueErrors) {
  EXPECT_THROW(MinioObjectStorage(MinioConfig{"http://127.0.0.1:9000", "a", "b", "bucket", false}),
               common::ValueError);
  const tarn_agents::testing::RefusingPort refusing;
  MinioObjectStorage client(MinioConfig{refusing.endpoint(), "a", "b", "bucket", false}, false);
  EXPECT_THROW(client.get("not utf-8 \xc3"), common::ValueError);
}

TEST(MinioObjectStorage, OnMoto) {
  auto& moto = interop::MotoPeer::shared();
  if (!moto.skip_reason().empty()) GTEST_SKIP() << moto.skip_reason();
  MinioObjectStorage client(MinioConfig{moto.endpoint(), "testing", "testing", "minio-client-test", false});
  EXPECT_EQ(client.bucket_known_to_exist(), true);
  EXPECT_TRUE(client.client().bucket_exists("minio-client-test"));
  client.upload("test_prefix/task:call", std::string("payload"), std::nullopt, "application/octet-stream",
                ObjectMetadata{{"format", "pickle"}});
  EXPECT_TRUE(client.object_exists("test_prefix/task:call"));
  EXPECT_EQ(client.get("test_prefix/task:call"), "payload");
  EXPECT_EQ(client.list_objects("test_prefix/"), (std::vector<std::string>{"test_prefix/task:call"}));
  client.delete_object("test_prefix/task:call");
  client.delete_object("test_prefix/task:call");
  EXPECT_FALSE(client.object_exists("test_prefix/task:call"));
  EXPECT_THROW(client.get("test_prefix/task:call"), common::KeyError);
  MinioObjectStorage elsewhere(MinioConfig{moto.endpoint(), "testing", "testing", "never-made", false}, false);
  EXPECT_FALSE(elsewhere.object_exists("k"));
}

}  // namespace
}  // namespace tarn_agents
