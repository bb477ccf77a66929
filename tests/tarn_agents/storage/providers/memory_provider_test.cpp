#include <gtest/gtest.h>

#include <type_traits>

#include <boost/json.hpp>

#include "support/log_capture.hpp"
#include "tarn_agents/storage/providers/memory.hpp"
#include "tarn_agents/logging/logger_manager.hpp"

namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents {
namespace {

namespace json = boost::json;

using Keys = std::vector<std::string>;

TEST(InMemoryStorageProvider, StoringAgainReplacesValueAndKeepsPlace) {
  InMemoryStorageProvider provider;
  provider.store("t1:a", "first");
  provider.store("t2:b", 2);
  provider.store("t1:a", "second");
  EXPECT_EQ(provider.retrieve("t1:a"), json::value("second"));
  EXPECT_EQ(provider.count(), 2u);
  EXPECT_EQ(provider.list_keys(), (Keys{"t1:a", "t2:b"}));
}

TEST(InMemoryStorageProvider, MissingKeyIsAKeyErrorNotAStorageError) {
  InMemoryStorageProvider provider;
  try {
    provider.retrieve("t1:nothing");
    FAIL() << "no error raised";
  } catch (const StorageError&) {
    FAIL() << "a missing key must not be a StorageError";
  } catch (const common::KeyError& e) {
    EXPECT_STREQ(e.what(), "Key 't1:nothing' not found in memory storage");
  }
  EXPECT_NO_THROW(provider.delete_key("t1:nothing"));
  EXPECT_FALSE(provider.exists("t1:nothing"));
}

TEST(InMemoryStorageProvider, ListsKeysByCaseSensitivePrefixInInsertionOrder) {
  InMemoryStorageProvider provider;
  for (const char* key : {"t1:a", "t2:b", "t1:c"}) provider.store(key, key);
  EXPECT_EQ(provider.list_keys("t1:"), (Keys{"t1:a", "t1:c"}));
  EXPECT_EQ(provider.list_keys("T1:"), Keys{});
  EXPECT_EQ(provider.list_keys(), (Keys{"t1:a", "t2:b", "t1:c"}));

  provider.delete_key("t1:a");
  provider.store("t1:a", 1);
  EXPECT_EQ(provider.list_keys(), (Keys{"t2:b", "t1:c", "t1:a"}));
}

TEST(InMemoryStorageProvider, NullValueExistsAndIsReturned) {
  InMemoryStorageProvider provider;
  provider.store("k", nullptr);
  EXPECT_TRUE(provider.exists("k"));
  EXPECT_TRUE(provider.retrieve("k").is_null());
}

TEST(InMemoryStorageProvider, ClearEmptiesEverything) {
  InMemoryStorageProvider provider;
  provider.clear();
  provider.store("a", json::parse(R"({"x": [1, 2, 3], "y": "text"})"));
  provider.store("b", "some longer text that needs its own buffer");
  EXPECT_GT(provider.size_bytes(), 0u);
  provider.clear();
  EXPECT_EQ(provider.count(), 0u);
  EXPECT_EQ(provider.size_bytes(), 0u);
  EXPECT_EQ(provider.list_keys(), Keys{});
}

TEST(InMemoryStorageProvider, HasNoPresignedUrlsAndWarnsOnEachRequest) {
  logkit::Logger& logger = LoggerManager().get_logger("tarn_agents.storage.providers.base");
  auto capture = std::make_shared<tarn_agents::testing::CaptureHandler>();
  logger.add_handler(capture);
  logger.set_propagate(false);
  InMemoryStorageProvider provider;
  provider.store("k", 1);
  EXPECT_EQ(provider.get_presigned_url("k"), std::nullopt);
  EXPECT_EQ(provider.get_presigned_url("missing", 1), std::nullopt);
  logger.remove_handler(capture);
  logger.set_propagate(true);
  const std::string warning = "This class get_presigned_url not implemented for this storage provider";
  ASSERT_EQ(capture->records().size(), 2u);
  for (const auto& record : capture->records()) {
    EXPECT_EQ(record.msg, warning);
    EXPECT_EQ(record.levelname, "WARNING");
  }
}

TEST(BaseStorageProvider, IsAbstractAndReportsTheConcreteClassName) {
  static_assert(std::is_abstract_v<BaseStorageProvider>);
  InMemoryStorageProvider provider;
  const BaseStorageProvider& base = provider;
  EXPECT_EQ(base.class_name(), "InMemoryStorageProvider");
}

struct Local : InMemoryStorageProvider {};

TEST(BaseStorageProvider, ClassNameDropsEveryScope) {
  Local local;
  EXPECT_EQ(local.class_name(), "Local");
  EXPECT_EQ(unqualified_type_name(typeid(std::vector<std::string>)).substr(0, 7), "vector<");
}

TEST(StorageError, TextIsTheMessageAndKeepsTheCause) {
  const StorageError error("Failed to store", std::make_exception_ptr(std::runtime_error("disk")));
  EXPECT_STREQ(error.what(), "Failed to store");
  EXPECT_STREQ(error.kind(), "StorageError");
  EXPECT_THROW(std::rethrow_exception(error.cause()), std::runtime_error);
}

}  // namespace
}  // namespace tarn_agents

namespace tarn_agents {
namespace {

TEST(InMemoryStorageProvider, KeepsOrderAndValuesThroughManyDeletions) {
  InMemoryStorageProvider provider;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) provider.store("k" + std::to_string(i), i);
  for (int i = 0; i < 300; ++i) {
    if (i % 5 != 0) provider.delete_key("k" + std::to_string(i));
  }
  provider.store("k7", "back at the end");
  provider.store("k10", "replaced in place");
  for (int i = 0; i < 300; i += 5) expected.push_back("k" + std::to_string(i));
  expected.push_back("k7");
  EXPECT_EQ(provider.list_keys(), expected);
  EXPECT_EQ(provider.count(), expected.size());
  EXPECT_EQ(provider.retrieve("k295"), boost::json::value(295));
  EXPECT_EQ(provider.retrieve("k10"), boost::json::value("replaced in place"));
  EXPECT_FALSE(provider.exists("k9"));
}

}  // namespace
}  // namespace tarn_agents
