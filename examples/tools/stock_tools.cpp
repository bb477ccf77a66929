#include "examples/tools/stock_tools.hpp"

#include "examples/tools/py_text.hpp"
#include "examples/tools/shared_random.hpp"

#include "tarn_agents/utils/logger_manager.hpp"

#include "tarn_agents/platform/chat/structured_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <charconv>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::examples::stock_tools {

namespace json = boost::json;

namespace {

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.tools.stock_tools");
  return instance;
}

std::vector<std::string> headlines(const std::string& s) {
  return {s + " announces breakthrough in AI technology",
          "Analysts raise price target for " + s,
          s + " reports better than expected earnings",
          "New product launch boosts " + s + " shares",
          s + " partners with a major tech firm",
          "Regulatory changes impact " + s + "'s sector",
          s + " to release new sustainability report"};
}

aio::awaitable<chat::ToolOutput> price_tool(json::object args, const chat::RunConfig&) {
  const std::string symbol(args.at("symbol").as_string());
  chat::ToolOutput output = json::value(stock_price(symbol));
  co_return output;
}

aio::awaitable<chat::ToolOutput> news_tool(json::object args, const chat::RunConfig&) {
  const std::string symbol(args.at("symbol").as_string());
  const auto* days = args.if_contains("days");
  const std::int64_t count = days && days->is_int64() ? days->get_int64() : DEFAULT_NEWS_DAYS;
  // A negative count passes the schema (it sets no bound); the model gets a
  // plain answer that names the bad value.
  if (count < 0) co_return "Error: days must not be negative, got " + std::to_string(count);
  chat::ToolOutput output = json::value(stock_news(symbol, count));
  co_return output;
}

}  // namespace

const json::object& StockPriceInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input for the stock price tool.",
      "properties": {"symbol": {"description": "The stock symbol (e.g., AAPL, MSFT) to get the price for.",
                                "title": "Symbol", "type": "string"}},
      "required": ["symbol"], "title": "StockPriceInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

const json::object& StockNewsInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input for the stock news tool.",
      "properties": {"symbol": {"description": "The stock symbol (e.g., AAPL, MSFT) to get news for.",
                                "title": "Symbol", "type": "string"},
                     "days": {"default": 7, "description": "Number of days of news to retrieve.",
                              "title": "Days", "type": "integer"}},
      "required": ["symbol"], "title": "StockNewsInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

double round2(double value) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (ec != std::errc()) return value;
  double rounded = value;
  std::from_chars(buffer, end, rounded);
  return rounded;
}

json::object stock_price(const std::string& symbol) {
  logger().info("Getting stock price for " + symbol);
  const double price = round2(shared_random::uniform(100, 1000));
  const double change = round2(shared_random::uniform(-10, 10));
  const double change_percent = round2(change / price * 100);
  return json::object{{"symbol", py_upper(symbol)},
                      {"price", price},
                      {"change", change},
                      {"change_percent", change_percent},
                      {"currency", "USD"}};
}

json::object stock_news(const std::string& symbol, std::int64_t days) {
  logger().info("Getting stock news for " + symbol + " for the last " + std::to_string(days) + " days");
  const auto all = headlines(py_upper(symbol));
  if (days < 0) throw common::ValueError("days must not be negative, got " + std::to_string(days));
  const auto k = static_cast<std::size_t>(std::min<std::int64_t>(days, static_cast<std::int64_t>(all.size())));
  json::array news;
  for (std::size_t index : shared_random::sample(all.size(), k)) news.emplace_back(all[index]);
  return json::object{{"symbol", py_upper(symbol)}, {"news", std::move(news)}, {"days", days}};
}

const chat::ToolPtr& get_stock_price() {
  static const chat::ToolPtr tool = chat::StructuredTool::from_function(
      "get_stock_price", "Get current stock price and performance data for a given symbol.", StockPriceInput(),
      price_tool);
  return tool;
}

const chat::ToolPtr& get_stock_news() {
  static const chat::ToolPtr tool = chat::StructuredTool::from_function(
      "get_stock_news", "Get recent news for a stock for a specified number of days.", StockNewsInput(), news_tool);
  return tool;
}

}  // namespace tarn_agents::examples::stock_tools
