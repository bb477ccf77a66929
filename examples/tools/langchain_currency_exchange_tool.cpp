#include "examples/tools/langchain_currency_exchange_tool.hpp"

#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/py_number.hpp"

#include <boost/json/parse.hpp>

#include <charconv>
#include <map>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace tarn_agents::examples::langchain_currency_exchange_tool {

namespace json = boost::json;

namespace {

struct Tenant {
  double rate;
  std::string auth_key;
};

// Built per call, as the tool's tables.
std::map<std::string, Tenant> tenants() {
  return {{"premium_corp", {0.85, "orchard_tok_947"}}, {"standard_business", {1.5, "maritime_tok_802"}}};
}

class CurrencyConfigSchema : public ConfigSchema, public std::enable_shared_from_this<CurrencyConfigSchema> {
 public:
  std::string name() const override { return "CurrencyConfig"; }
  std::vector<std::string> field_names() const override { return {"tenant_id", "auth_key"}; }
  std::set<std::string> required_field_names() const override { return {"tenant_id", "auth_key"}; }
  ToolConfigPtr validate(const json::object& values) const override {
    json::object fields;
    for (const auto& field : field_names()) {
      const auto* value = values.if_contains(field);
      if (!value) throw common::ValidationError(field, "Field required");
      if (!value->is_string()) {
        throw common::ValidationError(field, "Input should be a valid string, got " + common::py_type_name(*value));
      }
      fields[field] = *value;
    }
    return std::make_shared<ToolConfig>(ToolConfig{shared_from_this(), std::move(fields)});
  }
};

// Fixed-point with two decimals, rounded from the exact value (ties to even).
std::string two_decimals(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return common::float_repr(value);
  return std::string(buffer, end);
}

}  // namespace

const json::object& CurrencyInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input schema for currency exchange.",
      "properties": {
        "amount": {"description": "Amount to convert", "exclusiveMinimum": 0, "title": "Amount", "type": "number"},
        "from_currency": {"description": "Source currency (USD, EUR)", "title": "From Currency", "type": "string"},
        "to_currency": {"description": "Target currency (USD, EUR)", "title": "To Currency", "type": "string"}},
      "required": ["amount", "from_currency", "to_currency"], "title": "CurrencyInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

ConfigSchemaPtr CurrencyConfig() {
  static const ConfigSchemaPtr schema = std::make_shared<CurrencyConfigSchema>();
  return schema;
}

chat::ToolOutput convert(double amount, const std::string& from_currency, const std::string& to_currency,
                         const ToolConfigPtr& config) {
  if (!config) return std::string("❌ No configuration provided");
  const std::string tenant_id(config->values.at("tenant_id").as_string());
  const std::string auth_key(config->values.at("auth_key").as_string());
  const auto table = tenants();
  const auto tenant = table.find(tenant_id);
  if (tenant == table.end() || tenant->second.auth_key != auth_key) return "❌ Invalid tenant: " + tenant_id;
  const double rate = from_currency == "USD" ? tenant->second.rate : 1 / tenant->second.rate;
  const double converted = amount * rate;
  std::string result = "💱 " + common::float_repr(amount) + " " + from_currency + " = " + two_decimals(converted) + " " +
                       to_currency + " (tenant: " + tenant_id + ")";
  return chat::Command{json::object{{"result", std::move(result)},
                                    {"metadata", json::object{{"message", "Conversion successful"}}}}};
}

CurrencyExchangeTool::CurrencyExchangeTool()
    : chat::BaseTool("currency_exchange", "Convert currencies with tenant-specific rates", CurrencyInput()) {}

aio::awaitable<chat::ToolOutput> CurrencyExchangeTool::arun(json::object args, const chat::RunConfig& config) {
  const auto tool_config = get_tool_config(*this, &config);
  const double amount = args.at("amount").to_number<double>();
  const std::string from_currency(args.at("from_currency").as_string());
  const std::string to_currency(args.at("to_currency").as_string());
  chat::ToolOutput output = convert(amount, from_currency, to_currency, tool_config);
  co_return output;
}

}  // namespace tarn_agents::examples::langchain_currency_exchange_tool
