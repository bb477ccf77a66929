#include "tarn_agents/a2a/server/agent_card_builder.hpp"
#include "examples/common/card_polling.hpp"
#include "examples/common/program.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/net/server.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace a2a = tarn_agents::a2a;
namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace net = tarn_agents::net;

namespace {

namespace json = boost::json;
using namespace tarn_agents::examples;
using tarn_agents::CardSpec;
using tarn_agents::make_agent_card;

const CardSpec WEATHER{
    "WeatherAgent",
    "A weather agent that provides weather information for cities.",
    {{"weather", "Weather Lookup", "Provides current weather information for cities.",
      {"What's the weather in Tokyo?", "Get weather for London"}, {"weather"}}},
    {"weather"}};

TEST(AgentCardBuilder, PublishesTheBindAddressAndTheFrameFields) {
  auto card = make_agent_card(WEATHER, "0.0.0.0", 9100);
  auto published = card.to_json();
  EXPECT_EQ(published.at("name"), json::value("WeatherAgent"));
  EXPECT_EQ(published.at("url"), json::value("http://0.0.0.0:9100"));
  EXPECT_EQ(published.at("version"), json::value("1.0.0"));
  EXPECT_EQ(published.at("capabilities"), (json::object{{"streaming", true}}));
  EXPECT_EQ(published.at("defaultInputModes"), (json::array{"text"}));
  EXPECT_EQ(published.at("defaultOutputModes"), (json::array{"text"}));
  EXPECT_EQ(published.at("tags"), (json::array{"weather"}));
  const auto& skill = published.at("skills").at(0).as_object();
  EXPECT_EQ(skill.at("id"), json::value("weather"));
  EXPECT_EQ(skill.at("examples"), (json::array{"What's the weather in Tokyo?", "Get weather for London"}));
  EXPECT_EQ(skill.at("tags"), (json::array{"weather"}));
}

TEST(CardPolling, FindsTheCardOfARunningServerAndGivesUpOnASilentPort) {
  net::Server server;
  auto published = make_agent_card(WEATHER, "127.0.0.1", 0).to_json();
  // The server keeps the handler, so its capture outlives every call.
  server.route("GET", std::string(a2a::AGENT_CARD_WELL_KNOWN_PATH),
               [published](net::Exchange&) -> aio::awaitable<net::ServerResponse> {
                 co_return net::ServerResponse::json(published);
               });
  int port = server.start();
  auto card = wait_for_agent_card("http://127.0.0.1:" + std::to_string(port) + "/", std::chrono::seconds(10));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->name, "WeatherAgent");
  server.stop();

  EXPECT_FALSE(wait_for_agent_card("http://127.0.0.1:" + std::to_string(port), std::chrono::milliseconds(300),
                                   std::chrono::milliseconds(50)));
}

TEST(Program, ReportsAnEscapingErrorWithItsKindAndCause) {
  EXPECT_EQ(run_program([] {}), 0);
  testing::internal::CaptureStderr();
  int code = run_program([] {
    throw common::RuntimeError("Agent 'a': Error in sync 'run'.",
                               std::make_exception_ptr(common::ValueError("bad model")));
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "RuntimeError: Agent 'a': Error in sync 'run'.\nCaused by: ValueError: bad model\n");
}

}  // namespace
