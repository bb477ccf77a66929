#include "examples/tools/stock_tools.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace aio = tarn_agents::aio;
namespace common = tarn_agents::common;
namespace stock = tarn_agents::examples::stock_tools;

namespace {

namespace json = boost::json;

bool has_two_decimals_at_most(double value) { return stock::round2(value) == value; }

TEST(StockTools, APriceRecordForTheUpperCasedSymbol) {
  for (int i = 0; i < 50; ++i) {
    auto record = aio::run_blocking([] { return stock::get_stock_price()->ainvoke({{"symbol", "aapl"}}); }).json().as_object();
    EXPECT_EQ(record.at("symbol"), "AAPL");
    EXPECT_EQ(record.at("currency"), "USD");
    const double price = record.at("price").as_double(), change = record.at("change").as_double();
    EXPECT_GE(price, 100);
    EXPECT_LE(price, 1000);
    EXPECT_GE(change, -10);
    EXPECT_LE(change, 10);
    EXPECT_TRUE(has_two_decimals_at_most(price) && has_two_decimals_at_most(change));
    EXPECT_EQ(record.at("change_percent").as_double(), stock::round2(change / price * 100));
  }
  EXPECT_EQ(stock::round2(1.50 / 150.00 * 100), 1.0);
  EXPECT_EQ(stock::round2(2.675), 2.67);  // the double below 2.675
}

TEST(StockTools, NewsHeadlinesAreDistinctAndCountedByDays) {
  auto all = aio::run_blocking([] { return stock::get_stock_news()->ainvoke({{"symbol", "msft"}}); }).json().as_object();
  EXPECT_EQ(all.at("symbol"), "MSFT");
  EXPECT_EQ(all.at("days"), 7);
  std::set<std::string> seen;
  for (const auto& headline : all.at("news").as_array()) {
    const std::string text(headline.as_string());
    EXPECT_NE(text.find("MSFT"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_TRUE(seen.count("Regulatory changes impact MSFT's sector"));

  auto three = stock::stock_news("x", 3);
  std::set<std::string> three_seen;
  for (const auto& headline : three.at("news").as_array()) three_seen.emplace(headline.as_string());
  EXPECT_EQ(three_seen.size(), 3u);
  EXPECT_TRUE(stock::stock_news("x", 0).at("news").as_array().empty());
  auto thirty = stock::stock_news("x", 30);
  EXPECT_EQ(thirty.at("news").as_array().size(), 7u);
  EXPECT_EQ(thirty.at("days"), 30);
}

TEST(StockTools, ANegativeDayCountIsAnsweredWithAnErrorText) {
  EXPECT_THROW(stock::stock_news("x", -1), common::ValueError);
  auto output = aio::run_blocking([] { return stock::get_stock_news()->ainvoke({{"symbol", "x"}, {"days", -3}}); });
  EXPECT_EQ(output.json(), "Error: days must not be negative, got -3");
}

TEST(StockTools, TheSchemasAsTheStockServerPublishesThem) {
  EXPECT_EQ(json::value(stock::StockNewsInput()), json::parse(R"({
      "description": "Input for the stock news tool.",
      "properties": {"symbol": {"description": "The stock symbol (e.g., AAPL, MSFT) to get news for.",
                                "title": "Symbol", "type": "string"},
                     "days": {"default": 7, "description": "Number of days of news to retrieve.",
                              "title": "Days", "type": "integer"}},
      "required": ["symbol"], "title": "StockNewsInput", "type": "object"})"));
  EXPECT_EQ(stock::get_stock_price()->name, "get_stock_price");
  EXPECT_EQ(stock::get_stock_news()->description, "Get recent news for a stock for a specified number of days.");
  EXPECT_THROW(aio::run_blocking([] { return stock::get_stock_price()->ainvoke({}); }), common::ValidationError);
}

}  // namespace
