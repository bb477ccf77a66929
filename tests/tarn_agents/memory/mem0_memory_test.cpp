// The mem0 adapter over a recording service client: the key and base address
// from the environment, the client with its fallback, best-effort search and
// saves with their log lines, and the memory block.

#include <gtest/gtest.h>

#include "memory_fixtures.hpp"
#include "support/log_capture.hpp"
#include "tarn_agents/memory/mem0_memory.hpp"

#include <boost/json/parse.hpp>

namespace common = tarn_agents::common;
namespace mem0 = tarn_agents::mem0;
using tarn_agents::Mem0ClientMakers;
using tarn_agents::Mem0Memory;
using tarn_agents::Mem0MemoryOptions;
using tarn_agents::testing::LogCapture;
using tarn_agents::testing::LogLine;

namespace tarn_agents::testing {
namespace {

const char* const LOGGER = "tarn_agents.memory.mem0_memory";

class Mem0MemoryTest : public ::testing::Test {
 protected:
  Mem0Memory memory(Mem0MemoryOptions options = {}) { return Mem0Memory(std::move(options), handing(client_)); }

  bool logged(const std::string& level, const std::string& message) const {
    for (const auto& line : log_.records())
      if (line.level == level && line.message == message) return true;
    return false;
  }
  int count_level(const std::string& level) const {
    int n = 0;
    for (const auto& line : log_.records()) n += line.level == level ? 1 : 0;
    return n;
  }

  Mem0Environment env_;
  std::shared_ptr<RecordingClient> client_ = std::make_shared<RecordingClient>();
  LogCapture log_{LOGGER};
};

// ---- construction ----

TEST_F(Mem0MemoryTest, MissingKeyRefusesBeforeAnyClientIsMade) {
  for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("   \t")}) {
    Mem0Environment env(key);
    int made = 0;
    Mem0ClientMakers counting{
        .memory_client = [&](const std::string&, const std::optional<std::string>&) { return ++made, client_; },
        .memory = [&](const mem0::MemoryConfig&) { return ++made, client_; }};
    try {
      Mem0Memory adapter(Mem0MemoryOptions{}, counting);
      ADD_FAILURE() << "constructed without a key";
    } catch (const common::ValueError& e) {
      EXPECT_STREQ(e.what(),
                   "MEM0_API_KEY is required for Mem0 cloud. Set it in the environment before initializing Mem0Memory.");
    }
    try {
      Mem0Memory::validate_env();
      ADD_FAILURE() << "validate_env passed without a key";
    } catch (const common::ValueError& e) {
      EXPECT_STREQ(e.what(), "MEM0_API_KEY is required but not set. Add it to your .env file and environment.");
    }
    EXPECT_EQ(made, 0);
  }
  Mem0Memory::validate_env();  // the fixture's key
}

TEST_F(Mem0MemoryTest, KeyAndBaseAddressReachTheClientAsRead) {
  struct Case {
    std::optional<std::string> base_url;
    std::optional<std::string> expected;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, std::nullopt}, {"", std::nullopt},
                                         {"http://mem0.local:8080", "http://mem0.local:8080"}}) {
    Mem0Environment env("  spaced-key ", c.base_url);
    std::string key_seen;
    std::optional<std::string> url_seen = "unset";
    Mem0Memory adapter(Mem0MemoryOptions{}, {.memory_client =
                                [&](const std::string& key, const std::optional<std::string>& url) {
                                  key_seen = key;
                                  url_seen = url;
                                  return client_;
                                },
                            .memory = nullptr});
    EXPECT_EQ(key_seen, "  spaced-key ");
    EXPECT_EQ(url_seen, c.expected);
  }
  EXPECT_TRUE(logged("INFO", "Mem0Memory: Initialized MemoryClient (cloud) with api_key=***"));
}

TEST_F(Mem0MemoryTest, FallsBackToAConfiguredMemoryWhenTheFirstAttemptFails) {
  for (std::optional<std::string> base_url : {std::optional<std::string>(), std::optional<std::string>("http://m:1")}) {
    Mem0Environment env("m0-key", base_url);
    log_.clear();
    std::optional<mem0::MemoryConfig> config;
    Mem0Memory adapter(Mem0MemoryOptions{}, {.memory_client =
                                [](const std::string&, const std::optional<std::string>&)
                                    -> std::shared_ptr<mem0::Client> { throw common::ConnectionError("refused"); },
                            .memory =
                                [&](const mem0::MemoryConfig& given) {
                                  config = given;
                                  return client_;
                                }});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->vector_store.provider, "mem0");
    json::object expected{{"api_key", "m0-key"}};
    if (base_url) expected["base_url"] = *base_url;
    EXPECT_EQ(config->vector_store.config, expected);
    EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"DEBUG", "Failed to initialize MemoryClient: refused"},
                                                  {"INFO", "Mem0Memory: Initialized Memory (cloud) with api_key=***"}}));
    // The adapter works over the fallback.
    adapter.save_interaction("hi", "hello", "u");
    EXPECT_EQ(client_->adds.size(), base_url ? 2u : 1u);
  }
}

TEST_F(Mem0MemoryTest, BothAttemptsFailingIsARuntimeErrorAfterBothDebugLines) {
  auto failing = [](const std::string& what) {
    return [what](auto&&...) -> std::shared_ptr<mem0::Client> { throw common::ValueError(what); };
  };
  try {
    Mem0Memory adapter(Mem0MemoryOptions{}, {.memory_client = failing("first"), .memory = failing("second")});
    FAIL() << "constructed without a client";
  } catch (const common::RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "Failed to initialize Mem0 cloud client. Ensure 'mem0ai' SDK supports cloud configuration with api_key.");
    EXPECT_FALSE(e.cause());
  }
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"DEBUG", "Failed to initialize MemoryClient: first"},
                                                {"DEBUG", "Failed to initialize Memory with cloud config: second"}}));
}

TEST_F(Mem0MemoryTest, KeywordArguments) {
  auto adapter = Mem0Memory::from_kwargs({{"namespace", "team"}, {"limit", "7"}, {"max_chars", 12.9}}, handing(client_));
  EXPECT_EQ(adapter->namespace_name(), "team");
  EXPECT_EQ(adapter->limit(), 7);
  EXPECT_EQ(adapter->max_chars(), 12);
  auto defaults = Mem0Memory::from_kwargs({}, handing(client_));
  EXPECT_EQ(defaults->namespace_name(), std::nullopt);
  EXPECT_EQ(defaults->limit(), 5);
  EXPECT_EQ(defaults->max_chars(), 1500);

  EXPECT_THROW(Mem0Memory::from_kwargs(json::object{{"top_k", 3}}, handing(client_)), common::TypeError);
  EXPECT_THROW(Mem0Memory::from_kwargs(json::object{{"limit", "five"}}, handing(client_)), common::ValueError);
  EXPECT_THROW(Mem0Memory::from_kwargs(json::object{{"limit", nullptr}}, handing(client_)), common::TypeError);
  EXPECT_THROW(Mem0Memory::from_kwargs(json::object{{"max_chars", -1}}, handing(client_)), common::ValueError);
  EXPECT_THROW(Mem0Memory::from_kwargs(json::object{{"namespace", 3}}, handing(client_)), common::TypeError);
}

// ---- search ----

TEST_F(Mem0MemoryTest, SearchAsksForTheAdapterLimitUnlessGivenOne) {
  auto adapter = memory({.limit = 4});
  adapter.search("tea", "alice");
  adapter.search("tea", "alice", 0);
  adapter.search("tea", "bob", 9);
  ASSERT_EQ(client_->searches.size(), 3u);
  EXPECT_EQ(client_->searches[0].limit, 4);
  EXPECT_EQ(client_->searches[1].limit, 0);
  EXPECT_EQ(client_->searches[2].limit, 9);
  EXPECT_EQ(client_->searches[2].user_id, "bob");
  EXPECT_EQ(client_->searches[2].query, "tea");
  EXPECT_TRUE(logged("INFO", "Mem0Memory: Searching memories for user_id='alice' with query='tea' (limit=4)"));
}

TEST_F(Mem0MemoryTest, SearchReadsTheAnswerShapes) {
  const json::value a = json::object{{"id", "1"}, {"memory", "likes tea"}};
  const json::value b = json::object{{"id", "2"}, {"text", "named Alice"}};
  struct Case {
    const char* name;
    json::value answer;
    json::array hits;
    const char* logged;
  };
  const std::vector<Case> cases{
      {"results record", json::object{{"results", json::array{a, b}}}, {a, b},
       "Mem0Memory: Retrieved 2 memories for user_id='u': ['likes tea', 'named Alice']"},
      {"list", json::array{b}, {b}, "Mem0Memory: Retrieved 1 memories for user_id='u': ['named Alice']"},
      {"empty results", json::object{{"results", json::array{}}}, {},
       "Mem0Memory: Retrieved 0 memories for user_id='u': []"},
      {"record without results", json::object{{"memories", json::array{a}}}, {},
       "Mem0Memory: No memories retrieved for user_id='u'"},
      {"results not a list", json::object{{"results", "none"}}, {}, "Mem0Memory: No memories retrieved for user_id='u'"},
      {"text", "nothing", {}, "Mem0Memory: No memories retrieved for user_id='u'"},
      {"null", nullptr, {}, "Mem0Memory: No memories retrieved for user_id='u'"},
  };
  auto adapter = memory();
  for (const auto& c : cases) {
    log_.clear();
    client_->answer = c.answer;
    EXPECT_EQ(adapter.search("q", "u"), c.hits) << c.name;
    EXPECT_TRUE(logged("INFO", c.logged)) << c.name;
  }
}

TEST_F(Mem0MemoryTest, SearchFailuresFindNothingAndLogAtDebug) {
  auto adapter = memory();
  client_->failure = "connection refused";
  EXPECT_TRUE(adapter.search("q", "u").empty());
  EXPECT_TRUE(logged("DEBUG", "Mem0Memory.search ignored error: connection refused"));
  client_->failure.reset();

  // A hit that is not a record among the first three fails the search; a
  // later one is handed on like any hit.
  const json::value record = json::object{{"memory", "m"}};
  log_.clear();
  client_->answer = json::array{record, "bare text", record};
  EXPECT_TRUE(adapter.search("q", "u").empty());
  EXPECT_EQ(count_level("DEBUG"), 1);
  client_->answer = json::array{record, record, record, "bare text"};
  EXPECT_EQ(adapter.search("q", "u").size(), 4u);

  // A hit without "memory" or "text" is previewed whole.
  log_.clear();
  client_->answer = json::array{json::object{{"content", "c"}}};
  adapter.search("q", "u");
  EXPECT_TRUE(logged("INFO", "Mem0Memory: Retrieved 1 memories for user_id='u': [\"{'content': 'c'}\"]"));
}

// ---- saving ----

TEST_F(Mem0MemoryTest, SaveInteractionSendsBothTextsCutToMaxChars) {
  auto adapter = memory({.max_chars = 10});
  const std::string user_text = "abcdefghijkl";                           // 12 characters
  const std::string ai_text = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"  // 11 two-byte characters
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
  adapter.save_interaction(user_text, ai_text, "alice");
  ASSERT_EQ(client_->adds.size(), 1u);
  EXPECT_EQ(client_->adds[0].user_id, "alice");
  EXPECT_EQ(client_->adds[0].messages,
            (json::array{json::object{{"role", "user"}, {"content", "abcdefghij"}},
                         json::object{{"role", "assistant"}, {"content", ai_text.substr(0, 20)}}}));
  EXPECT_TRUE(logged("INFO", "Mem0Memory: Saving interaction for user_id='alice' - User: 'abcdefghijkl' AI: '" +
                                 ai_text + "'"));
  EXPECT_TRUE(logged("DEBUG", "Mem0Memory: Full interaction for user_id='alice' - User: 'abcdefghijkl' AI: '" +
                                  ai_text + "'"));
  EXPECT_TRUE(logged("INFO", "Mem0Memory: Successfully saved interaction for user_id='alice'"));
}

TEST_F(Mem0MemoryTest, SaveLogPreviewsEndAtOneHundredCharacters) {
  auto adapter = memory();
  const std::string exactly(100, 'a');
  const std::string longer(101, 'b');
  adapter.save_interaction(exactly, longer, "u");
  EXPECT_TRUE(logged("INFO", "Mem0Memory: Saving interaction for user_id='u' - User: '" + exactly + "' AI: '" +
                                 std::string(100, 'b') + "...'"));
  EXPECT_EQ(client_->adds[0].messages[1].at("content"), json::value(longer));  // under max_chars: whole
}

TEST_F(Mem0MemoryTest, FailedSaveNeverReachesTheCaller) {
  auto adapter = memory();
  client_->failure = "service down";
  adapter.save_interaction("hi", "hello", "u");
  EXPECT_FALSE(logged("INFO", "Mem0Memory: Successfully saved interaction for user_id='u'"));
  EXPECT_TRUE(logged("DEBUG", "Mem0Memory.save_interaction ignored error: service down"));
  adapter.add_message({"user", "hi"});
  EXPECT_TRUE(logged("DEBUG", "Mem0Memory.add_message ignored error: service down"));
}

TEST_F(Mem0MemoryTest, MessageOperations) {
  auto adapter = memory({.max_chars = 3});
  adapter.add_messages({{"user", "hello"}, {"assistant", "hi"}});
  ASSERT_EQ(client_->adds.size(), 2u);
  EXPECT_EQ(client_->adds[0].user_id, "default");
  EXPECT_EQ(client_->adds[0].messages, (json::array{json::object{{"role", "user"}, {"content", "hel"}}}));
  EXPECT_EQ(client_->adds[1].messages, (json::array{json::object{{"role", "assistant"}, {"content", "hi"}}}));
  EXPECT_TRUE(adapter.get_messages().empty());
  EXPECT_TRUE(adapter.get_memory_variables().at("chat_history").empty());
  try {
    adapter.clear();
    FAIL() << "clear() returned";
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(),
                 "clear() is not implemented for Mem0Memory. Use mem0's native delete methods if memory clearing is "
                 "needed.");
  }
  for (auto method : {"search", "save_interaction", "format_hits"}) EXPECT_TRUE(adapter.offers(method)) << method;
  EXPECT_FALSE(adapter.offers("get_all"));
}

// ---- the memory block ----

TEST_F(Mem0MemoryTest, FormatHitsRendersTheBlockWithItsFallbacks) {
  auto adapter = memory();
  const json::array two{json::object{{"memory", "Alice likes green tea"}},
                        json::object{{"memory", ""}, {"text", "Alice lives in Paris"}}};
  EXPECT_EQ(adapter.format_hits(two),
            "<RELEVANT_MEMORY>\n- Alice likes green tea\n- Alice lives in Paris\n</RELEVANT_MEMORY>\n\n");
  EXPECT_TRUE(logged("INFO",
                     "Mem0Memory: Formatted 2 memories for prompt: <RELEVANT_MEMORY>\n- Alice likes green tea\n"
                     "- Alice lives in Paris\n</RELEVANT_MEMORY>"));

  // Ten hits: the first eight, each by its first non-empty entry, else whole.
  json::array ten{json::object{{"memory", "m0"}},
                  json::object{{"memory", nullptr}, {"text", "t1"}},
                  json::object{{"memory", 0}, {"text", false}, {"content", "c2"}},
                  json::object{{"memory", json::array{}}, {"text", json::object{}}, {"content", "c3"}},
                  json::object{{"id", "x4"}},
                  "bare text 5",
                  json::object{{"memory", "line one\nline two"}},
                  json::object{{"memory", 7}},
                  json::object{{"memory", "m8"}},
                  json::object{{"memory", "m9"}}};
  EXPECT_EQ(adapter.format_hits(ten),
            "<RELEVANT_MEMORY>\n- m0\n- t1\n- c2\n- c3\n- {'id': 'x4'}\n- bare text 5\n- line one\nline two\n- 7\n"
            "</RELEVANT_MEMORY>\n\n");

  log_.clear();
  EXPECT_EQ(adapter.format_hits({}), "");
  EXPECT_EQ(adapter.format_hits(two, 0), "");
  EXPECT_EQ(log_.records(), (std::vector<LogLine>{{"INFO", "Mem0Memory: No memories to format for prompt"},
                                                {"INFO", "Mem0Memory: No memories to format for prompt"}}));
  EXPECT_EQ(adapter.format_hits(two, 1), "<RELEVANT_MEMORY>\n- Alice likes green tea\n</RELEVANT_MEMORY>\n\n");
}

}  // namespace
}  // namespace tarn_agents::testing
