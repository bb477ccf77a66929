#include "examples/tools/graph_artifact_command_tool.hpp"

#include "examples/imaging/canvas.hpp"

#include "tarn_agents/artifacts/mime_type.hpp"
#include "tarn_agents/utils/artifact_helpers.hpp"

#include "tarn_agents/platform/common/py_number.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cmath>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::graph_artifact_command_tool {

namespace json = boost::json;

namespace {

constexpr const char* BAR_COLOUR = "#4C78A8";
constexpr const char* LINE_COLOUR = "#F58518";

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The fraction cut off. A value far below the axis would not fit an integer;
// it is held a little beyond the canvas, where it is clipped anyway.
std::int64_t trunc_pixels(double value) {
  return static_cast<std::int64_t>(std::trunc(std::clamp(value, -1e6, 1e6)));
}

std::int64_t clamp_size(std::int64_t size) { return std::max(MIN_SIZE, std::min(size, MAX_DRAWN_SIZE)); }

}  // namespace

const json::object& GraphCommandInput() {
  static const json::object schema = json::parse(R"json({
      "description": "Input schema for a tiny bar/line chart artifact tool.\n\nNote: width/height are clamped to a small size to keep artifacts lightweight.",
      "properties": {
        "chart_type": {"default": "bar", "description": "Type of chart to generate (bar or line).",
                       "pattern": "^(bar|line)$", "title": "Chart Type", "type": "string"},
        "labels": {"description": "Labels for categories", "items": {"type": "string"}, "title": "Labels",
                   "type": "array"},
        "values": {"description": "Values corresponding to labels", "items": {"type": "number"}, "title": "Values",
                   "type": "array"},
        "title": {"default": "Chart", "description": "Chart title (metadata only)", "title": "Title", "type": "string"},
        "width": {"default": 64, "description": "Desired image width in px (will be clamped)", "maximum": 128,
                  "minimum": 16, "title": "Width", "type": "integer"},
        "height": {"default": 64, "description": "Desired image height in px (will be clamped)", "maximum": 128,
                   "minimum": 16, "title": "Height", "type": "integer"},
        "image_name": {"default": "chart", "description": "Base filename (without extension)", "title": "Image Name",
                       "type": "string"}},
      "title": "GraphCommandInput", "type": "object"})json")
                                         .as_object();
  return schema;
}

std::string render_tiny_chart(const std::string& chart_type, const std::vector<double>& values, std::int64_t width,
                              std::int64_t height) {
  imaging::Canvas canvas(static_cast<int>(width), static_cast<int>(height), "white");
  const std::int64_t margin_left = std::max<std::int64_t>(3, floor_div(width, 12));
  const std::int64_t margin_right = std::max<std::int64_t>(2, floor_div(width, 20));
  const std::int64_t margin_top = std::max<std::int64_t>(3, floor_div(height, 12));
  const std::int64_t margin_bottom = std::max<std::int64_t>(6, floor_div(height, 8));
  const std::int64_t plot_w = std::max<std::int64_t>(1, width - margin_left - margin_right);
  const std::int64_t plot_h = std::max<std::int64_t>(1, height - margin_top - margin_bottom);
  const double x0 = static_cast<double>(margin_left), y0 = static_cast<double>(height - margin_bottom);
  const double x1 = static_cast<double>(width - margin_right), y1 = static_cast<double>(margin_top);
  canvas.line({{x0, y0}, {x1, y0}}, "black");
  canvas.line({{x0, y0}, {x0, y1}}, "black");

  double max_val = 1.0;
  for (double v : values) max_val = std::max(max_val, v);
  const std::size_t n = values.size();
  const double slot = static_cast<double>(plot_w) / static_cast<double>(std::max<std::size_t>(n, 1));
  auto height_of = [&](double v) { return trunc_pixels((v / max_val) * static_cast<double>(plot_h)); };
  auto centre_of = [&](std::size_t i) {
    return static_cast<std::int64_t>(x0) + trunc_pixels((static_cast<double>(i) + 0.5) * slot);
  };

  if (chart_type == "bar") {
    const std::int64_t bar_w = std::max<std::int64_t>(1, trunc_pixels(slot * 0.6));
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t x_center = centre_of(i);
      const std::int64_t y_top = static_cast<std::int64_t>(y0) - height_of(values[i]);
      canvas.rectangle({static_cast<double>(x_center - floor_div(bar_w, 2)), static_cast<double>(y_top),
                        static_cast<double>(x_center + floor_div(bar_w, 2)), y0},
                       BAR_COLOUR);
    }
  } else {
    std::vector<imaging::Point> points;
    for (std::size_t i = 0; i < n; ++i) {
      points.push_back({static_cast<double>(centre_of(i)), static_cast<double>(static_cast<std::int64_t>(y0) - height_of(values[i]))});
    }
    if (points.size() >= 2) canvas.line(points, LINE_COLOUR);
    for (const auto& [px, py] : points) canvas.ellipse({px - 1, py - 1, px + 1, py + 1}, LINE_COLOUR);
  }
  return canvas.png();
}

chat::Command generate_chart(const ChartRequest& request) {
  std::vector<std::string> labels = request.labels && !request.labels->empty()
                                        ? *request.labels
                                        : std::vector<std::string>{"A", "B", "C"};
  std::vector<double> values =
      request.values && !request.values->empty() ? *request.values : std::vector<double>{10.0, 20.0, 15.0};
  if (labels.size() != values.size()) {
    return chat::Command{json::object{{"result", "Invalid input: labels and values must be non-empty and equal length."}}};
  }
  const std::int64_t img_w = clamp_size(request.width);
  const std::int64_t img_h = clamp_size(request.height);
  std::string png = render_tiny_chart(request.chart_type, values, img_w, img_h);
  const std::string file_name = request.image_name + ".png";
  const auto count = static_cast<std::int64_t>(labels.size());
  json::object metadata{{"last_chart", json::object{{"name", file_name},
                                                    {"chart_type", request.chart_type},
                                                    {"title", request.title},
                                                    {"num_points", count},
                                                    {"size", std::to_string(img_w) + "x" + std::to_string(img_h)}}}};
  return create_artifact_command("Generated tiny " + request.chart_type + " chart '" + request.title + "' with " +
                                     std::to_string(count) + " points as " + file_name,
                                 ArtifactBytes{std::move(png)}, file_name,
                                 "Tiny " + request.chart_type + " chart: " + request.title,
                                 std::string(to_string(MimeType::IMAGE_PNG)), metadata);
}

GraphArtifactCommandTool::GraphArtifactCommandTool()
    : chat::BaseTool("graph_generator_command",
                     "Generate a tiny bar/line chart and return a lightweight PNG artifact using Command.",
                     GraphCommandInput()) {}

aio::awaitable<chat::ToolOutput> GraphArtifactCommandTool::arun(json::object args, const chat::RunConfig&) {
  ChartRequest request;
  if (const auto* v = args.if_contains("chart_type"); v && v->is_string()) request.chart_type = v->get_string();
  if (const auto* v = args.if_contains("labels"); v && v->is_array()) {
    std::vector<std::string> labels;
    for (const auto& item : v->get_array()) labels.emplace_back(item.is_string() ? std::string(item.get_string()) : "");
    request.labels = std::move(labels);
  }
  if (const auto* v = args.if_contains("values"); v && v->is_array()) {
    std::vector<double> values;
    for (const auto& item : v->get_array()) values.push_back(item.is_number() ? item.to_number<double>() : 0.0);
    request.values = std::move(values);
  }
  if (const auto* v = args.if_contains("title"); v && v->is_string()) request.title = v->get_string();
  if (const auto* v = args.if_contains("width"); v && v->is_int64()) request.width = v->get_int64();
  if (const auto* v = args.if_contains("height"); v && v->is_int64()) request.height = v->get_int64();
  if (const auto* v = args.if_contains("image_name"); v && v->is_string()) request.image_name = v->get_string();
  chat::ToolOutput output = generate_chart(request);
  co_return output;
}

}  // namespace tarn_agents::examples::graph_artifact_command_tool
