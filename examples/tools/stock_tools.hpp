#pragma once
// Two stock tools answering with invented data: `get_stock_price` (a price
// record) and `get_stock_news` (up to seven canned headlines in random
// order). Neither reaches a market service.

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string>

namespace tarn_agents::examples::stock_tools {

inline constexpr std::int64_t DEFAULT_NEWS_DAYS = 7;

// The argument schemas: `symbol` (required text); StockNewsInput adds `days`
// (integer, default 7). Both as their JSON Schema.
const boost::json::object& StockPriceInput();
const boost::json::object& StockNewsInput();

// {"symbol": SYMBOL, "price": 100..1000, "change": -10..10, "change_percent",
// "currency": "USD"}, the numbers rounded to two decimals.
boost::json::object stock_price(const std::string& symbol);
// {"symbol": SYMBOL, "news": min(days, 7) distinct headlines, "days": days}.
// A negative `days` is a common::ValueError naming it; the tool answers
// "Error: days must not be negative, got {days}" instead.
boost::json::object stock_news(const std::string& symbol, std::int64_t days = DEFAULT_NEWS_DAYS);

// round(x, 2) as Python computes it: the nearest two-decimal value to the
// exact double, ties to even.
double round2(double value);

const chat::ToolPtr& get_stock_price();
const chat::ToolPtr& get_stock_news();

}  // namespace tarn_agents::examples::stock_tools
