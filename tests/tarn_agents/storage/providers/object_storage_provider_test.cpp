#include <gtest/gtest.h>

#include <memory>

#include <boost/json.hpp>

#include "support/log_capture.hpp"
#include "tarn_agents/storage/providers/object_storage.hpp"
#include "tarn_agents/storage/providers/pickle.hpp"
#include "tarn_agents/utils/logger_manager.hpp"
#include "tarn_agents/storage/providers/recording_client.hpp"

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents {
namespace {

namespace json = boost::json;
using tarn_agents::testing::RecordingClient;

// The provider's log lines while `body` runs.
template <typename Body>
std::vector<logkit::LogRecord> logged(Body body) {
  logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.storage.providers.object_storage");
  auto capture = std::make_shared<tarn_agents::testing::CaptureHandler>();
  logger.add_handler(capture);
  logger.set_propagate(false);
  body();
  logger.remove_handler(capture);
  logger.set_propagate(true);
  return capture->records();
}

template <typename Error, typename Body>
std::string error_of(Body body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(ObjectStorageProvider, ObjectKeysJoinPrefixAndStoreKey) {
  struct Case {
    const char* prefix;
    const char* held;
    const char* object_key;
  };
  const Case cases[] = {
      {"tool_outputs/", "tool_outputs/", "tool_outputs/t1:c1"},
      {"test_prefix", "test_prefix/", "test_prefix/t1:c1"},
      {"", "", "t1:c1"},
      {"deep/prefix///", "deep/prefix/", "deep/prefix/t1:c1"},
      {"///", "/", "/t1:c1"},
  };
  for (const auto& c : cases) {
    auto client = std::make_shared<RecordingClient>();
    ObjectStorageProvider provider(client, c.prefix);
    EXPECT_EQ(provider.prefix(), c.held) << c.prefix;
    provider.store("t1:c1", "x");
    ASSERT_EQ(client->uploads.size(), 1u);
    EXPECT_EQ(client->uploads[0].object_key, c.object_key) << c.prefix;
  }
}

TEST(ObjectStorageProvider, EachObjectCarriesItsFormatAndStoreKey) {
  for (bool use_json : {false, true}) {
    auto client = std::make_shared<RecordingClient>();
    ObjectStorageProvider provider(client, "tool_outputs", use_json);
    provider.store("thread-1:call_9", json::parse(R"({"rows": [1, 2], "note": "caf\u00e9"})"));
    ASSERT_EQ(client->uploads.size(), 1u);
    const auto& upload = client->uploads[0];
    EXPECT_EQ(upload.object_key, "tool_outputs/thread-1:call_9");
    EXPECT_FALSE(upload.filename.has_value());
    EXPECT_EQ(upload.content_type, use_json ? "application/json" : "application/octet-stream");
    const ObjectMetadata expected{{"storage_key", "thread-1:call_9"}, {"format", use_json ? "json" : "pickle"}};
    EXPECT_EQ(upload.metadata, expected);
    if (use_json) {
      EXPECT_EQ(upload.bytes, R"({"rows": [1, 2], "note": "caf\u00e9"})");
    } else {
      EXPECT_EQ(upload.bytes, pickle_dumps(json::parse(R"({"rows": [1, 2], "note": "caf\u00e9"})")));
    }
  }
}

TEST(ObjectStorageProvider, ValuesComeBackWithTheirKind) {
  const json::value values[] = {json::value("plain text"), json::value(nullptr), json::value(true),
                                json::value(-7), json::value(2.5),
                                json::parse(R"({"a": {"b": [1, "two", null, false, 3.25]}, "z": []})")};
  for (bool use_json : {false, true}) {
    auto client = std::make_shared<RecordingClient>();
    ObjectStorageProvider provider(client, "", use_json);
    for (const auto& value : values) {
      provider.store("t:k", value);
      EXPECT_EQ(provider.retrieve("t:k"), value) << json::serialize(value) << " json=" << use_json;
    }
  }
}

TEST(ObjectStorageProvider, RetrieveTellsMissingFromBroken) {
  auto client = std::make_shared<RecordingClient>();
  ObjectStorageProvider provider(client, "p");
  EXPECT_EQ(error_of<common::KeyError>([&] { provider.retrieve("t1:gone"); }),
            "Key 't1:gone' not found in object storage: Object with key 'p/t1:gone' not found");

  // Written as JSON, read as pickle (and the reverse): a decoding failure.
  ObjectStorageProvider as_json(client, "p", true);
  as_json.store("t1:j", json::parse(R"({"a": 1})"));
  EXPECT_EQ(error_of<StorageError>([&] { provider.retrieve("t1:j"); }).rfind(
                "Failed to retrieve data from object storage: Failed to deserialize data: ", 0),
            0u);
  provider.store("t1:p", "x");
  EXPECT_EQ(error_of<StorageError>([&] { as_json.retrieve("t1:p"); }).rfind(
                "Failed to retrieve data from object storage: Failed to deserialize data: ", 0),
            0u);

  client->failure = "store unreachable";
  EXPECT_EQ(error_of<StorageError>([&] { provider.retrieve("t1:p"); }),
            "Failed to retrieve data from object storage: store unreachable");
  EXPECT_EQ(error_of<StorageError>([&] { provider.store("t1:p", 1); }),
            "Failed to store data in object storage: store unreachable");
}

TEST(ObjectStorageProvider, APickleThatWouldRunCodeIsRefused) {
  // pickle.dumps(os.system) called with "id": STACK_GLOBAL, TUPLE1, REDUCE.
  const std::string hostile =
      std::string("\x80\x04\x95\x1d\x00\x00\x00\x00\x00\x00\x00", 11) +
      "\x8c\x05posix\x94\x8c\x06system\x94\x93\x94\x8c\x02id\x94\x85\x94R\x94.";
  auto client = std::make_shared<RecordingClient>();
  client->objects["t1:evil"] = hostile;
  ObjectStorageProvider provider(client);
  const std::string error = error_of<StorageError>([&] { provider.retrieve("t1:evil"); });
  EXPECT_EQ(error.rfind("Failed to retrieve data from object storage: Failed to deserialize data: Refused pickle "
                        "opcode 0x93 (STACK_GLOBAL)",
                        0),
            0u)
      << error;
}

TEST(ObjectStorageProvider, ExistsAndDeleteNeverRaise) {
  auto client = std::make_shared<RecordingClient>();
  ObjectStorageProvider provider(client, "p");
  provider.store("t1:a", 1);
  EXPECT_TRUE(provider.exists("t1:a"));
  EXPECT_FALSE(provider.exists("t1:b"));
  provider.delete_key("t1:b");  // missing: no error
  client->failure = "down";
  const auto records = logged([&] {
    EXPECT_FALSE(provider.exists("t1:a"));
    provider.delete_key("t1:a");
  });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].msg, "Failed to check object existence: down");
  EXPECT_EQ(records[1].msg, "Failed to delete object p/t1:a: down");
  EXPECT_EQ(records[1].levelname, "WARNING");
}

TEST(ObjectStorageProvider, ListingAndClearingAreRefusedWithoutTouchingTheStore) {
  auto client = std::make_shared<RecordingClient>();
  ObjectStorageProvider provider(client);
  provider.store("t1:a", 1);
  client->calls.clear();
  for (const char* prefix : {"", "t1:"}) {
    EXPECT_EQ(error_of<common::NotImplementedError>([&] { provider.list_keys(prefix); }),
              "list_keys not yet implemented for object storage");
  }
  const auto records = logged([&] {
    EXPECT_EQ(error_of<common::NotImplementedError>([&] { provider.clear(); }),
              "Batch clear not implemented for safety reasons");
  });
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "clear() not implemented for object storage - too dangerous");
  EXPECT_TRUE(client->calls.empty());
  EXPECT_EQ(client->objects.size(), 1u);
}

TEST(ObjectStorageProvider, PresignedUrlsComeFromTheClient) {
  auto client = std::make_shared<RecordingClient>();
  ObjectStorageProvider provider(client, "p");
  EXPECT_EQ(provider.get_presigned_url("t1:a"), "http://store/p/t1:a?expires=24");
  EXPECT_EQ(provider.get_presigned_url("t1:a", 2), "http://store/p/t1:a?expires=2");
  client->failure = "no";
  EXPECT_EQ(error_of<StorageError>([&] { provider.get_presigned_url("t1:a"); }),
            "Failed to generate presigned URL: no");
  EXPECT_EQ(provider.class_name(), "ObjectStorageProvider");
}

TEST(BaseObjectStorageClient, CallingUpToTheBaseIsNotImplemented) {
  struct UpCalling : RecordingClient {
    std::string get(const std::string& key) override { return BaseObjectStorageClient::get(key); }
  } client;
  EXPECT_EQ(error_of<common::NotImplementedError>([&] { client.get("k"); }), "");
  static_assert(std::is_abstract_v<BaseObjectStorageClient>);
}

}  // namespace
}  // namespace tarn_agents
