// The memory factory: its table, the class paths it resolves, and what it
// logs and raises when the environment or the constructor fails. The mem0
// backend is built for real against the local memory service.

#include <gtest/gtest.h>

#include "fakes/mem0/fake_mem0_server.hpp"
#include "memory_fixtures.hpp"
#include "support/log_capture.hpp"
#include "tarn_agents/memory/factory.hpp"
#include "tarn_agents/memory/mem0_memory.hpp"
#include "tarn_agents/memory/simple_memory.hpp"

namespace common = tarn_agents::common;
using tarn_agents::Mem0Memory;
using tarn_agents::MemoryBackend;
using tarn_agents::MemoryFactory;
using tarn_agents::ScopedMemoryBackend;
using tarn_agents::SimpleMemory;
using tarn_agents::testing::LogCapture;
using tarn_agents::testing::LogLine;

namespace tarn_agents::testing {
namespace {

class MemoryFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.start(); }

  fake_mem0::FakeMem0Server service_{"m0-key"};
  std::unique_ptr<Mem0Environment> env_;
  LogCapture log_{"tarn_agents.memory.factory"};

  void environment(std::optional<std::string> key, std::optional<std::string> base_url = std::nullopt) {
    env_.reset();
    env_ = std::make_unique<Mem0Environment>(std::move(key), base_url ? base_url : service_.base_url());
  }
};

TEST_F(MemoryFactoryTest, TheTableHasOneBackend) {
  EXPECT_EQ(MemoryFactory::BACKENDS(),
            (std::map<std::string, std::string>{{"mem0", "tarn_agents.memory.mem0_memory:Mem0Memory"}}));
}

TEST_F(MemoryFactoryTest, Mem0IsBuiltWithTheGivenKeywords) {
  environment("m0-key");
  auto first = MemoryFactory::create("mem0", {{"limit", 5}, {"max_chars", 1500}});
  auto second = MemoryFactory::create("mem0", {{"limit", 3}, {"max_chars", 20}, {"namespace", "team"}});
  auto* adapter = dynamic_cast<Mem0Memory*>(first.get());
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->limit(), 5);
  EXPECT_EQ(adapter->max_chars(), 1500);
  ASSERT_NE(first, second);
  EXPECT_EQ(dynamic_cast<Mem0Memory&>(*second).namespace_name(), "team");
  EXPECT_EQ(service_.requests_to("/v1/ping/").size(), 2u);  // one client each
  EXPECT_TRUE(log_.records().empty());
}

TEST_F(MemoryFactoryTest, UnknownBackendNamesLogNothing) {
  environment("m0-key");
  for (std::string name : {"Mem0", "MEM0", " mem0", "mem0 ", "", "simple", "SimpleMemory"}) {
    try {
      MemoryFactory::create(name);
      ADD_FAILURE() << "'" << name << "' built a memory";
    } catch (const common::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "Unknown memory backend: " + name);
    }
  }
  EXPECT_TRUE(log_.records().empty());
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(MemoryFactoryTest, MissingKeyFailsTheEnvironmentCheckBeforeTheConstructor) {
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    environment(key);
    log_.clear();
    try {
      MemoryFactory::create("mem0", {{"limit", 5}});
      ADD_FAILURE() << "built without a key";
    } catch (const common::ValueError& e) {
      EXPECT_STREQ(e.what(), "MEM0_API_KEY is required but not set. Add it to your .env file and environment.");
    }
    EXPECT_EQ(log_.records(), (std::vector<LogLine>{
                                {"ERROR", "MemoryFactory: environment validation failed for 'mem0': MEM0_API_KEY is "
                                          "required but not set. Add it to your .env file and environment."}}));
  }
  EXPECT_TRUE(service_.requests().empty());  // no client was attempted
}

TEST_F(MemoryFactoryTest, ConstructorFailuresAreLoggedAndRaisedUnchanged) {
  environment("m0-key");
  EXPECT_THROW(MemoryFactory::create("mem0", {{"top_k", 5}}), common::TypeError);
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"ERROR", "MemoryFactory: failed to create memory adapter 'mem0': "
                                                          "Mem0Memory got an unexpected keyword argument 'top_k'"}}));

  // Neither the hosted client nor the fallback accepts the address.
  environment("m0-key", "not a url");
  log_.clear();
  EXPECT_THROW(MemoryFactory::create("mem0"), common::RuntimeError);
  ASSERT_EQ(log_.records().size(), 1u);
  EXPECT_TRUE(log_.records()[0].message.starts_with("MemoryFactory: failed to create memory adapter 'mem0': Failed to "
                                                  "initialize Mem0 cloud client."));
}

TEST_F(MemoryFactoryTest, ClassPaths) {
  auto simple = memory_class_at("tarn_agents.memory.simple_memory:SimpleMemory");
  auto made = simple.construct({});
  EXPECT_NE(dynamic_cast<SimpleMemory*>(made.get()), nullptr);
  EXPECT_THROW(simple.construct({{"size", 3}}), common::TypeError);

  EXPECT_THROW(memory_class_at("tarn_agents.memory.simple_memory"), common::ValueError);
  EXPECT_THROW(memory_class_at("tarn_agents.memory.simple_memory:Missing"), common::AttributeError);
  EXPECT_THROW(memory_class_at("tarn_agents.memory.base:BaseMemory"), common::AttributeError);
  EXPECT_THROW(memory_class_at("tarn_agents.memory.nowhere:Mem0Memory"), common::ModuleNotFoundError);
  EXPECT_THROW(memory_class_at(":Mem0Memory"), common::ModuleNotFoundError);
}

TEST_F(MemoryFactoryTest, ScopedBackendLivesAsLongAsItsScope) {
  auto memory = std::make_shared<SimpleMemory>();
  {
    ScopedMemoryBackend scope("mine", MemoryBackend{nullptr, [memory](const json::object&) { return memory; }});
    EXPECT_EQ(MemoryFactory::BACKENDS().at("mine"), "application:mine");
    EXPECT_EQ(MemoryFactory::create("mine"), memory);
  }
  EXPECT_THROW(MemoryFactory::create("mine"), common::ValueError);
  EXPECT_EQ(MemoryFactory::BACKENDS().size(), 1u);
}

}  // namespace
}  // namespace tarn_agents::testing
