#include "examples/tools/langchain_currency_exchange_tool.hpp"

#include "fakes/openai/fake_openai_server.hpp"
#include "fakes/openai/scoped_env.hpp"

#include "tarn_agents/agent/react/langgraph_react_agent.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace currency = tarn_agents::examples::langchain_currency_exchange_tool;

namespace {

namespace json = boost::json;

const json::object PREMIUM{{"tenant_id", "premium_corp"}, {"auth_key", "orchard_tok_947"}};
const json::object STANDARD{{"tenant_id", "standard_business"}, {"auth_key", "maritime_tok_802"}};

std::string converted(double amount, const std::string& from, const std::string& to, const json::object& config) {
  auto output = currency::convert(amount, from, to, currency::CurrencyConfig()->validate(config));
  if (output.is_text()) return std::string(output.json().as_string());
  EXPECT_EQ(output.command().update.at("metadata"), json::parse(R"({"message": "Conversion successful"})"));
  return std::string(output.command().update.at("result").as_string());
}

TEST(CurrencyExchange, ConvertsAtTheTenantsRateOrItsInverse) {
  EXPECT_EQ(converted(100, "USD", "EUR", PREMIUM), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  EXPECT_EQ(converted(100, "USD", "EUR", STANDARD), "💱 100.0 USD = 150.00 EUR (tenant: standard_business)");
  EXPECT_EQ(converted(100, "EUR", "USD", PREMIUM), "💱 100.0 EUR = 117.65 USD (tenant: premium_corp)");
  EXPECT_EQ(converted(100, "EUR", "USD", STANDARD), "💱 100.0 EUR = 66.67 USD (tenant: standard_business)");
  EXPECT_EQ(converted(100, "USD", "USD", PREMIUM), "💱 100.0 USD = 85.00 USD (tenant: premium_corp)");
  EXPECT_EQ(converted(100, "usd", "EUR", PREMIUM), "💱 100.0 usd = 117.65 EUR (tenant: premium_corp)");
  EXPECT_EQ(converted(2.5, "USD", "EUR", PREMIUM), "💱 2.5 USD = 2.12 EUR (tenant: premium_corp)");
  EXPECT_EQ(converted(1e16, "GBP", "EUR", STANDARD), "💱 1e+16 GBP = 6666666666666666.00 EUR (tenant: standard_business)");
  EXPECT_EQ(converted(0.00001, "USD", "EUR", STANDARD), "💱 1e-05 USD = 0.00 EUR (tenant: standard_business)");
}

TEST(CurrencyExchange, RefusesUnknownTenantsWrongKeysAndMissingConfiguration) {
  EXPECT_EQ(converted(100, "USD", "EUR", {{"tenant_id", "premium_corp"}, {"auth_key", "maritime_tok_802"}}),
            "❌ Invalid tenant: premium_corp");
  EXPECT_EQ(converted(100, "USD", "EUR", {{"tenant_id", "acme"}, {"auth_key", "x"}}), "❌ Invalid tenant: acme");
  EXPECT_EQ(currency::convert(100, "USD", "EUR", nullptr).json(), "❌ No configuration provided");
  EXPECT_THROW(currency::CurrencyConfig()->validate({{"tenant_id", "premium_corp"}}), common::ValidationError);

  auto tool = std::make_shared<currency::CurrencyExchangeTool>();
  const json::object args{{"amount", 100}, {"from_currency", "USD"}, {"to_currency", "EUR"}};
  EXPECT_THROW(aio::run_blocking([&] { return tool->ainvoke(args); }), common::AttributeError);
  tarn_agents::inject_config_methods_into_tool(tool, tool->tool_config_schema());
  EXPECT_EQ(aio::run_blocking([&] { return tool->ainvoke(args); }).json(), "❌ No configuration provided");
  for (double bad : {0.0, -5.0}) {
    EXPECT_THROW(aio::run_blocking([&] {
                   return tool->ainvoke({{"amount", bad}, {"from_currency", "USD"}, {"to_currency", "EUR"}});
                 }),
                 common::ValidationError);
  }
}

// An agent whose default tenant is premium_corp, asked plainly, with a
// request that names the standard tenant under "tool_configs", and with a
// request that names only a tenant id. The tool sees the agent's defaults
// and the request's metadata merged, so the last combines the standard
// tenant with the default tenant's key and is refused: a tenant is never
// switched without its own key, nor silently kept when another is asked for.
TEST(CurrencyExchange, TheAgentDefaultARequestOverrideAndAnIncompleteRequest) {
  fake_openai::ScopedEnv api_key("OPENAI_API_KEY", "sk-test");
  fake_openai::FakeOpenAIServer server(fake_openai::parse_script(json::parse(R"({"loop": true, "responses": [
    {"when": {"last_role": "user"},
     "tool_calls": [{"name": "currency_exchange", "arguments": {"amount": 100, "from_currency": "USD", "to_currency": "EUR"}}]},
    {"when": {"last_role": "tool"}, "reply": "Done."}]})")));
  server.start();
  fake_openai::ScopedEnv base_url("OPENAI_BASE_URL", server.base_url());
  tarn_agents::LangGraphReactAgentOptions options;
  options.model = "openai/gpt-4.1";
  options.tools = tarn_agents::ToolList{std::make_shared<currency::CurrencyExchangeTool>()};
  options.tool_configs = json::object{{"currency_exchange", PREMIUM}};
  auto agent = std::make_shared<tarn_agents::LangGraphReactAgent>("CurrencyAgent", "Convert money.", std::move(options));

  auto ask = [&](std::optional<json::value> metadata) {
    tarn_agents::RunArgs args;
    args.metadata = std::move(metadata);
    aio::run_blocking([&] { return agent->arun("Convert 100 USD to EUR", std::move(args)); });
    const auto requests = server.requests();
    return std::string(requests.back().body.at("messages").as_array().back().at("content").as_string());
  };
  EXPECT_EQ(ask(std::nullopt), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
  EXPECT_EQ(ask(json::object{{"tool_configs", json::object{{"currency_exchange", STANDARD}}}}),
            "💱 100.0 USD = 150.00 EUR (tenant: standard_business)");
  EXPECT_EQ(ask(json::object{{"tenant_id", "standard_business"}}), "❌ Invalid tenant: standard_business");
  EXPECT_EQ(ask(json::object{{"tenant_id", "standard_business"}, {"auth_key", "maritime_tok_802"}}),
            "💱 100.0 USD = 150.00 EUR (tenant: standard_business)");
  EXPECT_EQ(ask(std::nullopt), "💱 100.0 USD = 85.00 EUR (tenant: premium_corp)");
}

}  // namespace
