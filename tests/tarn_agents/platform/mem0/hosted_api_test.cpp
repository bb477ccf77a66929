// The memory service client on its wire, against the local service: paths,
// the "Authorization: Token <key>" header and the bodies of ping, add and
// search; the service's refusals and broken answers as errors of their own.

#include <gtest/gtest.h>

#include "fakes/mem0/fake_mem0_server.hpp"
#include "tarn_agents/platform/mem0/errors.hpp"
#include "tarn_agents/platform/mem0/memory.hpp"
#include "tarn_agents/platform/mem0/memory_client.hpp"

#include <boost/json/parse.hpp>

namespace common = tarn_agents::common;
namespace mem0 = tarn_agents::mem0;
namespace json = boost::json;

namespace {

const json::array EXCHANGE{json::object{{"role", "user"}, {"content", "My name is Alice and I like green tea"}},
                           json::object{{"role", "assistant"}, {"content", "Nice to meet you, Alice."}}};

class HostedApiTest : public ::testing::Test {
 protected:
  void SetUp() override { service_.start(); }

  mem0::MemoryClient client(std::string key = "m0-key") {
    return mem0::MemoryClient({.api_key = std::move(key), .host = service_.base_url()});
  }

  fake_mem0::FakeMem0Server service_{"m0-key"};
};

TEST_F(HostedApiTest, SpeaksTheServiceWire) {
  auto memory = client();
  ASSERT_EQ(service_.requests().size(), 1u);  // the construction's ping
  EXPECT_EQ(service_.requests()[0].method, "GET");
  EXPECT_EQ(service_.requests()[0].path, "/v1/ping/");

  memory.add(EXCHANGE, "alice");
  json::value found = memory.search("Which tea do I like?", "alice", 5);
  json::value other = memory.search("Which tea do I like?", "bob", 5);

  const auto adds = service_.requests_to("/v3/memories/add/");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].method, "POST");
  EXPECT_EQ(adds[0].headers.get("authorization"), "Token m0-key");
  EXPECT_EQ(adds[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(adds[0].body, (json::object{{"messages", EXCHANGE}, {"user_id", "alice"}}));

  const auto searches = service_.requests_to("/v3/memories/search/");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].headers.get("authorization"), "Token m0-key");
  EXPECT_EQ(searches[0].body, json::parse(R"({"query": "Which tea do I like?", "output_format": "v1.1",
                                              "top_k": 5, "filters": {"user_id": "alice"}})"));

  const auto& results = found.at("results").as_array();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].at("memory"), json::value("My name is Alice and I like green tea"));
  EXPECT_EQ(results[0].at("user_id"), json::value("alice"));
  EXPECT_TRUE(other.at("results").as_array().empty());
}

TEST_F(HostedApiTest, HostTrailingSlashesAreDropped) {
  mem0::MemoryClient memory({.api_key = "m0-key", .host = service_.base_url() + "//"});
  EXPECT_EQ(memory.host(), service_.base_url());
  memory.search("tea", "alice", 1);
  EXPECT_EQ(service_.requests_to("/v3/memories/search/").size(), 1u);
}

TEST_F(HostedApiTest, ConstructionRefusals) {
  // Nothing is sent for a key or host the client refuses by itself.
  for (std::string key : {std::string(""), std::string("   "), std::string("\t\n"), std::string("key\r\nX-Evil: 1"),
                          std::string("key\0tail", 8)}) {
    EXPECT_THROW(client(key), common::ValueError) << "key '" << key << "'";
  }
  for (std::string host : {"api.mem0.ai", "ftp://example.com", "http://", "not a url"}) {
    EXPECT_THROW(mem0::MemoryClient({.api_key = "k", .host = host}), common::ValueError) << host;
  }
  EXPECT_TRUE(service_.requests().empty());

  // A key the service refuses fails the ping.
  try {
    client("wrong-key");
    FAIL() << "a refused key made a client";
  } catch (const mem0::ApiError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_NE(std::string(e.what()).find("Invalid API key."), std::string::npos) << e.what();
  }
}

TEST_F(HostedApiTest, BrokenAnswersAreApiErrors) {
  auto memory = client();
  struct Case {
    const char* name;
    fake_mem0::ScriptedFailure failure;
    int status;
    const char* quoted;
  };
  const std::vector<Case> cases{
      {"server error", {"", 500, R"({"detail": "Internal server error"})", "application/json"}, 500,
       "Internal server error"},
      {"empty error body", {"", 503, "", "text/plain"}, 503, "HTTP 503 error"},
      {"body not JSON", {"", 200, "<html>gateway</html>", "text/html"}, 200, "<html>gateway</html>"},
  };
  for (const auto& c : cases) {
    service_.fail_next(c.failure);
    try {
      memory.search("tea", "alice", 5);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const mem0::ApiError& e) {
      EXPECT_EQ(e.status(), c.status) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.quoted), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // A refused add keeps nothing.
  service_.fail_next({"/v3/memories/add/", 500});
  EXPECT_THROW(memory.add(EXCHANGE, "alice"), mem0::ApiError);
  EXPECT_TRUE(service_.memories_of("alice").empty());
  // A long error body is quoted cut, never inside a UTF-8 sequence.
  service_.fail_next({"", 500, std::string(499, 'x') + "\xc3\xa9\xc3\xa9", "text/plain"});
  try {
    memory.search("tea", "alice", 5);
  } catch (const mem0::ApiError& e) {
    EXPECT_NE(std::string(e.what()).find(std::string(499, 'x') + "\xc3\xa9..."), std::string::npos);
  }
}

TEST_F(HostedApiTest, UnreachableServiceIsAConnectionError) {
  // Nothing listens on port 1 of the loopback address.
  EXPECT_THROW(mem0::MemoryClient({.api_key = "m0-key", .host = "http://127.0.0.1:1"}), common::ConnectionError);
}

TEST_F(HostedApiTest, MemoryIsBuiltFromItsConfigurationWithoutContactingTheService) {
  mem0::Memory memory(mem0::MemoryConfig{
      .vector_store = {.provider = "mem0", .config = {{"api_key", "m0-key"}, {"base_url", service_.base_url()}}}});
  EXPECT_TRUE(service_.requests().empty());
  memory.add(EXCHANGE, "alice");
  EXPECT_EQ(memory.search("green tea", "alice", 5).at("results").as_array().size(), 1u);

  struct Case {
    mem0::VectorStoreConfig store;
    const char* field;
  };
  const std::vector<Case> refused{
      {{"qdrant", {{"api_key", "k"}}}, "vector_store.provider"},
      {{"mem0", {}}, "vector_store.config.api_key"},
      {{"mem0", {{"api_key", "  "}}}, "vector_store.config.api_key"},
      {{"mem0", {{"api_key", 42}}}, "vector_store.config.api_key"},
      {{"mem0", {{"api_key", "k"}, {"base_url", 1}}}, "vector_store.config.base_url"},
  };
  for (const auto& c : refused) {
    try {
      mem0::Memory bad(mem0::MemoryConfig{.vector_store = c.store});
      ADD_FAILURE() << c.field << ": accepted";
    } catch (const common::ValidationError& e) {
      EXPECT_EQ(e.field(), c.field);
    }
  }
}

}  // namespace
