// Choosing the storage provider from the environment, and the object storage
// provider end to end over moto_server.

#include <gtest/gtest.h>
#include "support/refusing_port.hpp"

#include <boost/json.hpp>

#include "fakes/s3/fake_s3_server.hpp"
#include "interop/moto_peer.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/client.hpp"
#include "tarn_agents/storage/providers/recording_client.hpp"
#include "tarn_agents/storage/storage.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"
#include "tarn_agents/storage/storage_env.hpp"

namespace common = tarn_agents::common;
namespace net = tarn_agents::net;
namespace objstore = tarn_agents::objstore;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using tarn_agents::testing::RecordingClient;
using tarn_agents::testing::StorageEnv;

template <typename Error, typename Body>
std::string error_of(Body body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(StorageConfig, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> type;
    std::optional<std::string> use_json;
    StorageType expected_type;
    bool expected_json;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, StorageType::MEMORY, false},
      {"MEMORY", "TRUE", StorageType::MEMORY, true},
      {"MeMoRy", "1", StorageType::MEMORY, true},
      {"object_storage", "Yes", StorageType::OBJECT_STORAGE, true},
      {"s3", "oN", StorageType::OBJECT_STORAGE, true},
      {"", "", StorageType::OBJECT_STORAGE, false},
      {" memory", "y", StorageType::OBJECT_STORAGE, false},
      {"memory ", "false", StorageType::OBJECT_STORAGE, false},
  };
  for (const auto& c : cases) {
    StorageEnv env;
    env.set("TOOL_OUTPUT_STORAGE_TYPE", c.type);
    env.set("TOOL_OUTPUT_USE_JSON", c.use_json);
    const StorageConfig config = StorageConfig::from_env();
    EXPECT_EQ(config.storage_type, c.expected_type) << c.type.value_or("<unset>");
    EXPECT_EQ(config.object_use_json, c.expected_json) << c.use_json.value_or("<unset>");
    EXPECT_EQ(config.object_prefix, "tool_outputs/");
  }
  StorageEnv env;
  env.set("TOOL_OUTPUT_OBJECT_PREFIX", "");
  EXPECT_EQ(StorageConfig::from_env().object_prefix, "");
  env.set("TOOL_OUTPUT_OBJECT_PREFIX", "Runs/A");
  EXPECT_EQ(StorageConfig::from_env().object_prefix, "Runs/A");
  EXPECT_EQ(to_string(StorageType::OBJECT_STORAGE), "object_storage");
  EXPECT_EQ(storage_type_from_string("memory"), StorageType::MEMORY);
  EXPECT_THROW(storage_type_from_string("Memory"), common::ValueError);
}

TEST(StorageProviderFactory, MemoryByDefaultAndWhateverClientIsGiven) {
  StorageEnv env;
  EXPECT_NE(dynamic_cast<InMemoryStorageProvider*>(StorageProviderFactory::create_from_env().get()), nullptr);
  auto client = std::make_shared<RecordingClient>();
  StorageConfig config;
  EXPECT_NE(dynamic_cast<InMemoryStorageProvider*>(StorageProviderFactory::create(config, client).get()), nullptr);
  EXPECT_TRUE(client->calls.empty());
}

TEST(StorageProviderFactory, AGivenClientIsUsedAsItIs) {
  StorageEnv env;  // no MinIO variable: none is read
  auto client = std::make_shared<RecordingClient>();
  StorageConfig config;
  config.storage_type = StorageType::OBJECT_STORAGE;
  config.object_prefix = "runs";
  config.object_use_json = true;
  auto provider = StorageProviderFactory::create(config, client);
  auto* object_storage = dynamic_cast<ObjectStorageProvider*>(provider.get());
  ASSERT_NE(object_storage, nullptr);
  EXPECT_TRUE(client->calls.empty());
  EXPECT_EQ(object_storage->client(), client);
  EXPECT_EQ(object_storage->prefix(), "runs/");
  EXPECT_TRUE(object_storage->use_json());
}

TEST(StorageProviderFactory, ObjectStorageWithoutClientNeedsTheEnvironment) {
  StorageEnv env;
  env.set("TOOL_OUTPUT_STORAGE_TYPE", "object_storage");
  const std::string error = error_of<common::ValueError>([] { StorageProviderFactory::create_from_env(); });
  EXPECT_EQ(error,
            "Object storage client required but not provided and cannot create from env: MinIO configuration "
            "incomplete. Required environment variables: OBJECT_STORAGE_URL, OBJECT_STORAGE_USER, "
            "OBJECT_STORAGE_PASSWORD, OBJECT_STORAGE_BUCKET");
  StorageConfig unknown;
  unknown.storage_type = static_cast<StorageType>(7);
  EXPECT_EQ(error_of<common::ValueError>([&] { StorageProviderFactory::create(unknown); }),
            "Unknown storage type: 7");
}

TEST(StorageProviderFactory, ClientErrorsOtherThanConfigurationPassUnchanged) {
  StorageEnv env;
  env.set("TOOL_OUTPUT_STORAGE_TYPE", "object_storage");
  const tarn_agents::testing::RefusingPort refusing;
  env.minio(refusing.endpoint(), "bucket");
  EXPECT_THROW(StorageProviderFactory::create_from_env(), objstore::TransportError);

  fake_s3::FakeS3Server s3("AKID", "secret");
  s3.start();
  s3.set_override([](const fake_s3::RecordedRequest&) -> std::optional<net::ServerResponse> {
    return fake_s3::s3_error(403, "AccessDenied", "Access Denied");
  });
  env.minio(s3.endpoint(), "bucket");
  EXPECT_THROW(StorageProviderFactory::create_from_env(), common::PermissionError);
}

TEST(StorageProviderFactory, ObjectLayoutInTheBucket) {
  // Moto drops metadata headers with "_" in the name; the fake keeps them.
  fake_s3::FakeS3Server s3("AKID", "secret");
  s3.start();
  StorageEnv env;
  env.set("TOOL_OUTPUT_STORAGE_TYPE", "object_storage");
  env.minio(s3.endpoint(), "outputs");
  for (bool use_json : {false, true}) {
    env.set("TOOL_OUTPUT_USE_JSON", use_json ? "true" : "false");
    auto provider = StorageProviderFactory::create_from_env();
    EXPECT_TRUE(s3.has_bucket("outputs"));
    const json::value data = json::parse(R"({"rows": [1, 2]})");
    provider->store("thread-7:call_1", data);
    const auto object = s3.object("outputs", "tool_outputs/thread-7:call_1");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->content_type, use_json ? "application/json" : "application/octet-stream");
    const std::vector<std::pair<std::string, std::string>> metadata{{"storage_key", "thread-7:call_1"},
                                                                    {"format", use_json ? "json" : "pickle"}};
    EXPECT_EQ(object->metadata, metadata);
    EXPECT_EQ(provider->retrieve("thread-7:call_1"), data);
  }
  for (const auto& request : s3.requests()) EXPECT_TRUE(request.signature_valid) << request.path;
}

TEST(ObjectStorageProviderOnMoto, RoundTrips) {
  auto& moto = interop::MotoPeer::shared();
  if (!moto.skip_reason().empty()) GTEST_SKIP() << moto.skip_reason();
  StorageEnv env;
  env.set("TOOL_OUTPUT_STORAGE_TYPE", "object_storage");
  env.minio(moto.endpoint(), "provider-round-trip");
  auto provider = StorageProviderFactory::create_from_env();
  const json::value data = json::parse(R"({"city": "Z\u00fcrich", "temps": [1.5, -3], "ok": true})");
  provider->store("t1:call_a", data);
  EXPECT_TRUE(provider->exists("t1:call_a"));
  EXPECT_EQ(provider->retrieve("t1:call_a"), data);

  const auto url = provider->get_presigned_url("t1:call_a", 1);
  ASSERT_TRUE(url);
  net::BlockingClient http;
  const auto fetched = http.get(*url);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, pickle_dumps(data));

  provider->delete_key("t1:call_a");
  EXPECT_FALSE(provider->exists("t1:call_a"));
  EXPECT_EQ(error_of<common::KeyError>([&] { provider->retrieve("t1:call_a"); })
                .rfind("Key 't1:call_a' not found in object storage: Object with key 'tool_outputs/t1:call_a' not "
                       "found",
                       0),
            0u);
  EXPECT_THROW(provider->store("t1:bad\xff", 1), StorageError);
}

}  // namespace
}  // namespace tarn_agents
