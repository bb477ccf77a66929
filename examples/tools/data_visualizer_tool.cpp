#include "examples/tools/data_visualizer_tool.hpp"

#include "examples/tools/chart_rendering.hpp"
#include "examples/tools/py_text.hpp"

#include "tarn_agents/artifacts/mime_type.hpp"
#include "tarn_agents/utils/artifact_helpers.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;

namespace tarn_agents::examples::data_visualizer_tool {

namespace json = boost::json;

namespace {

bool is_number(const json::value& v) { return v.is_number() || v.is_bool(); }

double as_float(const json::value& v) { return v.is_bool() ? (v.get_bool() ? 1.0 : 0.0) : v.to_number<double>(); }

json::array point_labels(std::size_t count) {
  json::array labels;
  for (std::size_t i = 0; i < count; ++i) labels.emplace_back("Point " + std::to_string(i + 1));
  return labels;
}

json::object from_values_record(const json::object& record) {
  const json::value& values = record.at("values");
  if (!values.is_array()) {
    throw common::TypeError("'values' must be a list, got '" + common::py_type_name(values) + "'");
  }
  const auto& all = values.get_array();
  json::array kept(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), MAX_CHART_VALUES)));
  const auto* labels = record.if_contains("labels");
  return json::object{{"labels", labels ? *labels : json::value(point_labels(all.size()))}, {"values", std::move(kept)}};
}

json::object from_named_numbers(const json::object& record) {
  json::array labels, values;
  for (const auto& [key, value] : record) {
    if (values.size() == MAX_CHART_VALUES) break;
    if (!is_number(value)) continue;
    labels.emplace_back(key);
    values.emplace_back(as_float(value));
  }
  if (values.empty()) return {};
  return json::object{{"labels", std::move(labels)}, {"values", std::move(values)}};
}

json::object from_number_list(const json::array& items) {
  if (!std::all_of(items.begin(), items.end(), is_number)) return {};
  json::array kept(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), MAX_CHART_VALUES)));
  const std::size_t count = kept.size();
  return json::object{{"labels", point_labels(count)}, {"values", std::move(kept)}};
}

// Counts of the alphanumeric characters among the first 100, most frequent
// first, ties in order of first occurrence.
json::object from_text(std::string_view text) {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  std::size_t scanned = 0;
  while (!text.empty() && scanned < MAX_SCANNED_CHARACTERS) {
    auto d = common::utf8_decode(text);
    const std::string character(text.substr(0, d.size));
    text.remove_prefix(d.size);
    ++scanned;
    if (!d.valid || !py_isalnum(d.code_point)) continue;
    auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == character; });
    if (found == counts.end()) {
      counts.emplace_back(character, 1);
    } else {
      ++found->second;
    }
  }
  if (counts.empty()) return {};
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > MAX_CHART_VALUES) counts.resize(MAX_CHART_VALUES);
  json::array labels, values;
  for (auto& [character, count] : counts) {
    labels.emplace_back(character);
    values.emplace_back(count);
  }
  return json::object{{"labels", std::move(labels)}, {"values", std::move(values)}};
}

chat::Command error_update(const std::string& message) {
  return chat::Command{json::object{{"result", "❌ Error creating visualization: " + message}, {"metadata", json::object{{"error", message}}}}};
}

std::string artifact_name(std::string_view title, std::string_view chart_type) {
  std::string name = py_lower(title);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name + "_" + std::string(chart_type) + ".png";
}

}  // namespace

const json::object& ChartInput() {
  static const json::object schema = json::parse(R"json({
      "properties": {
        "data_source": {"description": "Data to visualize (can be a reference like $tool_output.xyz)",
                        "title": "Data Source"},
        "chart_type": {"default": "bar", "description": "Type of chart to generate (bar or line).",
                       "pattern": "^(bar|line)$", "title": "Chart Type", "type": "string"},
        "title": {"default": "Chart", "description": "Title for the visualization", "title": "Title",
                  "type": "string"}},
      "required": ["data_source"], "title": "ChartInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

json::object extract_chart_data(const json::value& data_source) {
  if (data_source.is_object()) {
    const auto& record = data_source.get_object();
    if (record.contains("values")) return from_values_record(record);
    return from_named_numbers(record);
  }
  if (data_source.is_array()) return from_number_list(data_source.get_array());
  if (data_source.is_string()) return from_text(data_source.get_string());
  return {};
}

chat::Command visualize(const json::value& data_source, std::string_view chart_type, std::string_view title) {
  try {
    auto chart_data = extract_chart_data(data_source);
    if (chart_data.empty()) {
      return chat::Command{json::object{{"result", "❌ Cannot create " + std::string(chart_type) + " chart: No valid data found"},
                                        {"metadata", json::object{{"error", "No valid data found"}}}}};
    }
    std::string image = chart_rendering::create_chart_image(chart_data, chart_type, title);
    const auto n = static_cast<std::int64_t>(chart_data.at("values").get_array().size());
    json::object metadata{{"visualization", json::object{{"success", true},
                                                         {"chart_type", chart_type},
                                                         {"title", title},
                                                         {"data_points", n}}}};
    return create_artifact_command("✅ Created " + std::string(chart_type) + " chart '" + std::string(title) + "' with " +
                                       std::to_string(n) + " data points",
                                   ArtifactBytes{std::move(image)}, artifact_name(title, chart_type),
                                   py_capitalize(chart_type) + " chart: " + std::string(title),
                                   std::string(to_string(MimeType::IMAGE_PNG)), metadata);
  } catch (const std::exception& e) {
    return error_update(e.what());
  }
}

DataVisualizerTool::DataVisualizerTool()
    : chat::BaseTool("data_visualizer", "Create visual charts from data (supports tool output references)", ChartInput()) {}

aio::awaitable<chat::ToolOutput> DataVisualizerTool::arun(json::object args, const chat::RunConfig&) {
  const json::value* data_source = args.if_contains("data_source");
  const auto* chart_type = args.if_contains("chart_type");
  const auto* title = args.if_contains("title");
  const json::value data = data_source ? *data_source : json::value(nullptr);
  const std::string type = chart_type && chart_type->is_string() ? std::string(chart_type->get_string()) : "bar";
  const std::string text = title && title->is_string() ? std::string(title->get_string()) : "Chart";
  chat::ToolOutput output = visualize(data, type, text);
  co_return output;
}

}  // namespace tarn_agents::examples::data_visualizer_tool
