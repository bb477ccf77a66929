#pragma once
// CurrencyExchangeTool ("currency_exchange"): converts an amount at the rate
// of the tenant named in the tool's per-tool configuration (`tenant_id` and
// `auth_key`), which an agent default or a request's "tool_configs" entry
// supplies. A conversion is a state-update command {"result": "💱 ...",
// "metadata": {"message": "Conversion successful"}}; a missing configuration
// or an unknown tenant or key is a text.
//
//   agent options: .tools = {std::make_shared<CurrencyExchangeTool>()},
//     .tool_configs = {{"currency_exchange", {{"tenant_id", "premium_corp"}, {"auth_key", "..."}}}}

#include "tarn_agents/tools/config_schema.hpp"

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

#include <string>

namespace tarn_agents::examples::langchain_currency_exchange_tool {

// The argument schema: `amount` (a number above 0), `from_currency`,
// `to_currency` (texts), all required.
const boost::json::object& CurrencyInput();
// The configuration schema: `tenant_id` and `auth_key`, both required texts.
ConfigSchemaPtr CurrencyConfig();

// The conversion for a configuration (null: none in effect). The rate is
// the tenant's for "USD" as the source currency, its inverse for any other;
// the target currency is only written into the text.
chat::ToolOutput convert(double amount, const std::string& from_currency, const std::string& to_currency,
                         const ToolConfigPtr& config);

class CurrencyExchangeTool : public chat::BaseTool, public HasToolConfigSchema {
 public:
  CurrencyExchangeTool();

  ConfigSchemaPtr tool_config_schema() const override { return CurrencyConfig(); }

  // common::AttributeError when no agent injected the configuration.
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

}  // namespace tarn_agents::examples::langchain_currency_exchange_tool
