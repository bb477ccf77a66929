// A ReAct agent with the memory backend "mem0", against the local Chat
// Completions endpoint and the local memory service: what one run saves, a
// later run in a new thread with the same memory user id finds and puts in
// front of its query; another user id finds nothing. Each run saves its
// exchange exactly once, through arun and through arun_a2a_stream.

#include <gtest/gtest.h>

#include "fakes/mem0/fake_mem0_server.hpp"
#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"
#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/platform/aio/run.hpp"

#include <boost/json/parse.hpp>

namespace aio = tarn_agents::aio;
namespace json = boost::json;
using fake_openai::ScopedEnv;
using tarn_agents::A2AEvent;
using tarn_agents::A2AStreamEventType;
using tarn_agents::LangGraphReactAgent;
using tarn_agents::RunArgs;

namespace tarn_agents::testing {
namespace {

// The question of turn 2 gets its own answer; anything else is greeted.
constexpr const char* SCRIPT = R"({"loop": true, "responses": [
  {"when": {"contains": "What tea do I like?"}, "reply": "You like green tea."},
  {"reply": "Nice to meet you, Alice!"}]})";

const std::string INTRODUCTION = "My name is Alice and I like green tea";
const std::string QUESTION = "What tea do I like?";
const std::string REMEMBERED =
    "<RELEVANT_MEMORY>\n- My name is Alice and I like green tea\n</RELEVANT_MEMORY>\n\nWhat tea do I like?";

class MemoryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.start();
    memory_service_.start();
    model_url_ = std::make_unique<ScopedEnv>("OPENAI_BASE_URL", model_.base_url());
    memory_url_ = std::make_unique<ScopedEnv>("MEM0_BASE_URL", memory_service_.base_url());
    agent_ = std::make_unique<LangGraphReactAgent>(
        "companion", "Answer briefly.",
        tarn_agents::LangGraphReactAgentOptions{.model = "openai/gpt-4o-mini",
                                                .kwargs = json::object{{"memory_backend", "mem0"}}});
  }

  static RunArgs args(const std::string& thread, const std::string& user) {
    return RunArgs{.configurable = std::make_shared<json::value>(json::object{{"thread_id", thread}}),
                   .memory_user_id = user};
  }

  // The text of the last user message of the model's latest request.
  std::string last_query_sent() const {
    const auto requests = model_.requests();
    if (requests.empty()) return "<no request>";
    const auto& messages = requests.back().body.at("messages").as_array();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->at("role") == "user") return std::string(it->at("content").as_string());
    }
    return "<no user message>";
  }

  // The exchanges saved for `user`, as the service received them.
  std::vector<json::array> saved_for(const std::string& user) const {
    std::vector<json::array> saved;
    for (const auto& request : memory_service_.requests_to("/v3/memories/add/")) {
      if (request.body.at("user_id") == json::value(user)) saved.push_back(request.body.at("messages").as_array());
    }
    return saved;
  }

  std::string arun(const std::string& query, const RunArgs& run_args) {
    auto result = aio::run_blocking([&] { return agent_->arun(query, run_args); });
    return std::string(result.get<json::value>("output").as_string());
  }

  std::string stream(const std::string& query, const RunArgs& run_args) {
    return aio::run_blocking([&]() -> aio::awaitable<std::string> {
      std::string answer;
      auto events = agent_->arun_a2a_stream(query, run_args);
      while (auto item = co_await events.next()) {
        const auto* event = std::get_if<A2AEvent>(&*item);
        if (event && event->event_type == A2AStreamEventType::FINAL_RESPONSE) answer = event->content;
      }
      co_return answer;
    });
  }

  ScopedEnv openai_key_{"OPENAI_API_KEY", "sk-test"};
  ScopedEnv mem0_key_{"MEM0_API_KEY", "m0-key"};
  fake_openai::FakeOpenAIServer model_{fake_openai::parse_script(json::parse(SCRIPT))};
  fake_mem0::FakeMem0Server memory_service_{"m0-key"};
  std::unique_ptr<ScopedEnv> model_url_;
  std::unique_ptr<ScopedEnv> memory_url_;
  std::unique_ptr<LangGraphReactAgent> agent_;
};

json::array saved_exchange(const std::string& user_text, const std::string& answer) {
  return json::array{json::object{{"role", "user"}, {"content", user_text}},
                     json::object{{"role", "assistant"}, {"content", answer}}};
}

TEST_F(MemoryEndToEndTest, ThroughArun) {
  EXPECT_EQ(arun(INTRODUCTION, args("thread-1", "alice")), "Nice to meet you, Alice!");
  EXPECT_EQ(last_query_sent(), INTRODUCTION);  // nothing remembered yet
  ASSERT_EQ(saved_for("alice").size(), 1u);
  EXPECT_EQ(saved_for("alice")[0], saved_exchange(INTRODUCTION, "Nice to meet you, Alice!"));

  EXPECT_EQ(arun(QUESTION, args("thread-2", "alice")), "You like green tea.");
  EXPECT_EQ(last_query_sent(), REMEMBERED);
  // The query is saved as the user gave it, without the memory block.
  EXPECT_EQ(saved_for("alice").size(), 2u);
  EXPECT_EQ(saved_for("alice").back(), saved_exchange(QUESTION, "You like green tea."));

  arun(QUESTION, args("thread-3", "bob"));
  EXPECT_EQ(last_query_sent(), QUESTION);
  EXPECT_EQ(saved_for("bob").size(), 1u);
  EXPECT_EQ(saved_for("alice").size(), 2u);

  // Every run searched once, in its own user's scope.
  const auto searches = memory_service_.requests_to("/v3/memories/search/");
  ASSERT_EQ(searches.size(), 3u);
  EXPECT_EQ(searches[2].body.at("filters"), json::parse(R"({"user_id": "bob"})"));
  EXPECT_EQ(searches[2].body.at("top_k"), json::value(5));
}

TEST_F(MemoryEndToEndTest, ThroughTheA2AStream) {
  EXPECT_EQ(stream(INTRODUCTION, args("thread-1", "alice")), "Nice to meet you, Alice!");
  ASSERT_EQ(saved_for("alice").size(), 1u);
  EXPECT_EQ(saved_for("alice")[0], saved_exchange(INTRODUCTION, "Nice to meet you, Alice!"));

  EXPECT_EQ(stream(QUESTION, args("thread-2", "alice")), "You like green tea.");
  EXPECT_EQ(last_query_sent(), REMEMBERED);
  EXPECT_EQ(saved_for("alice").size(), 2u);
  EXPECT_EQ(saved_for("alice").back(), saved_exchange(QUESTION, "You like green tea."));

  stream(QUESTION, args("thread-3", "bob"));
  EXPECT_EQ(last_query_sent(), QUESTION);
  EXPECT_EQ(saved_for("bob").size(), 1u);
}

TEST_F(MemoryEndToEndTest, AFailingMemoryServiceLeavesTheRunAlone) {
  memory_service_.fail_next({"/v3/memories/search/", 500});
  memory_service_.fail_next({"/v3/memories/add/", 200, "not json", "text/plain"});
  EXPECT_EQ(arun(INTRODUCTION, args("thread-1", "alice")), "Nice to meet you, Alice!");
  EXPECT_EQ(last_query_sent(), INTRODUCTION);
  EXPECT_EQ(stream(QUESTION, args("thread-2", "alice")), "You like green tea.");
}

}  // namespace
}  // namespace tarn_agents::testing
