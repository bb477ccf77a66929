#include "examples/tools/data_generator_tool.hpp"

#include "examples/tools/shared_random.hpp"

#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/parse.hpp>

#include <cmath>
#include <string>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace tarn_agents::examples::data_generator_tool {

namespace json = boost::json;

namespace {

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

json::array numbered_labels(const std::string& prefix, std::int64_t n) {
  json::array labels;
  for (std::int64_t i = 0; i < n; ++i) labels.emplace_back(prefix + std::to_string(i + 1));
  return labels;
}

json::array random_values(std::int64_t n, std::int64_t low, std::int64_t high) {
  json::array values;
  for (std::int64_t i = 0; i < n; ++i) values.emplace_back(shared_random::randint(low, high));
  return values;
}

// The integer part of a positive finite double: an int64 while it fits, else
// the double itself, which is already a whole number there.
json::value whole_number(double value) {
  if (std::isinf(value)) throw OverflowError("cannot convert float infinity to integer");
  const double whole = std::trunc(value);
  if (whole < 9223372036854775808.0) return static_cast<std::int64_t>(whole);
  return whole;
}

json::array growth_values(std::int64_t n) {
  json::array values;
  double base = 1000;
  for (std::int64_t i = 0; i < n; ++i) {
    base *= shared_random::uniform(1.05, 1.25);
    values.push_back(whole_number(base));
  }
  return values;
}

}  // namespace

const json::object& DataInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input schema for data generation.",
      "properties": {
        "data_type": {"default": "sales", "description": "Type of data to generate",
                      "enum": ["sales", "scores", "growth"], "title": "Data Type", "type": "string"},
        "size": {"default": 5, "description": "Number of data points", "minimum": 1,
                 "title": "Size", "type": "integer"}},
      "title": "DataInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

json::object generate_sample_data(std::string_view data_type, std::int64_t size) {
  if (size > MAX_DATA_POINTS) {
    throw common::ValueError("size must be at most " + std::to_string(MAX_DATA_POINTS) + ", got " +
                             std::to_string(size));
  }
  const std::int64_t n = size > 0 ? size : 0;
  if (data_type == "sales") {
    json::array labels;
    for (std::int64_t i = 0; i < n && i < 12; ++i) labels.emplace_back(MONTHS[i]);
    auto values = random_values(n, 1000, 5000);
    return json::object{{"title", "Monthly Sales Data"}, {"labels", std::move(labels)}, {"values", std::move(values)},
                        {"units", "dollars"}};
  }
  if (data_type == "scores") {
    auto labels = numbered_labels("Student ", n);
    auto values = random_values(n, 60, 100);
    return json::object{{"title", "Student Test Scores"}, {"labels", std::move(labels)}, {"values", std::move(values)},
                        {"units", "points"}};
  }
  auto labels = numbered_labels("Q", n);
  auto values = growth_values(n);
  return json::object{{"title", "Quarterly Growth"}, {"labels", std::move(labels)}, {"values", std::move(values)},
                      {"units", "units"}};
}

DataGeneratorTool::DataGeneratorTool()
    : chat::BaseTool("data_generator", "Generate sample datasets (sales, scores, growth data)", DataInput()) {
  store_final_output = true;
}

aio::awaitable<chat::ToolOutput> DataGeneratorTool::arun(json::object args, const chat::RunConfig&) {
  const auto* data_type = args.if_contains("data_type");
  const auto* size = args.if_contains("size");
  const std::string type = data_type && data_type->is_string() ? std::string(data_type->get_string()) : "sales";
  const std::int64_t points = size && size->is_int64() ? size->get_int64() : 5;
  chat::ToolOutput output = json::value(generate_sample_data(type, points));
  co_return output;
}

}  // namespace tarn_agents::examples::data_generator_tool
