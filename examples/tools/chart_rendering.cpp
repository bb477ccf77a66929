#include "examples/tools/chart_rendering.hpp"

#include "examples/imaging/availability.hpp"
#include "examples/imaging/canvas.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/py_number.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/array.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace common = tarn_agents::common;

namespace tarn_agents::examples::chart_rendering {

namespace json = boost::json;

namespace {

constexpr int CHART_X = 40;
constexpr int CHART_Y = 40;
constexpr int CHART_WIDTH = WIDTH - 60;
constexpr int CHART_HEIGHT = HEIGHT - 80;
constexpr int BASELINE = CHART_Y + CHART_HEIGHT;
constexpr const char* BAR_COLOUR = "#4C78A8";
constexpr const char* LINE_COLOUR = "#F58518";
constexpr int LABEL_COLUMN = 10;
constexpr int BAR_COLUMN = 20;

const json::array EMPTY;

// "values" or "labels" as a list; a missing entry is an empty list.
const json::array& sequence(const json::object& chart_data, const char* key) {
  const auto* found = chart_data.if_contains(key);
  if (!found) return EMPTY;
  if (!found->is_array()) {
    throw common::TypeError(std::string("chart ") + key + " must be a list, got '" + common::py_type_name(*found) + "'");
  }
  return found->get_array();
}

double as_number(const json::value& value) {
  switch (value.kind()) {
    case json::kind::int64: return static_cast<double>(value.get_int64());
    case json::kind::uint64: return static_cast<double>(value.get_uint64());
    case json::kind::double_: return value.get_double();
    case json::kind::bool_: return value.get_bool() ? 1.0 : 0.0;
    default:
      throw common::TypeError("chart values must be numbers, got '" + common::py_type_name(value) + "'");
  }
}

std::vector<double> numbers_of(const json::array& values) {
  std::vector<double> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(as_number(v));
  return out;
}

// The value rounded to one decimal place: integers stay integers, floats are
// rounded correctly from their exact value.
std::string rounded_text(const json::value& value) {
  if (!value.is_double()) return number_text(value.is_bool() ? json::value(value.get_bool() ? 1 : 0) : value);
  const double v = value.get_double();
  if (!std::isfinite(v)) return common::float_repr(v);
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
  double rounded = v;
  if (ec == std::errc()) std::from_chars(buffer, end, rounded);
  return common::float_repr(rounded);
}

// `text` padded with spaces to `width` code points.
std::string left_justified(std::string text, std::size_t width) {
  const std::size_t length = common::utf8_length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

void draw_bars(imaging::Canvas& canvas, const json::array& labels, const json::array& values,
               const std::vector<double>& ys) {
  const int bar_width = CHART_WIDTH / static_cast<int>(values.size());
  const std::size_t pairs = std::min(labels.size(), values.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    const double x = CHART_X + static_cast<double>(i) * bar_width;
    canvas.rectangle({x + 2, ys[i], x + bar_width - 2, BASELINE}, BAR_COLOUR, "black");
    const std::string label = common::utf8_cut(common::py_str(labels[i]), 8);
    canvas.text({x + 2, BASELINE + 5}, label, "black");
  }
}

void draw_line(imaging::Canvas& canvas, const json::array& values, const std::vector<double>& ys) {
  const std::size_t n = values.size();
  const double step = n > 1 ? static_cast<double>(CHART_WIDTH) / static_cast<double>(n - 1) : CHART_WIDTH;
  std::vector<imaging::Point> points;
  for (std::size_t i = 0; i < n; ++i) points.push_back({CHART_X + static_cast<double>(i) * step, ys[i]});
  if (points.size() >= static_cast<std::size_t>(MIN_POINTS_FOR_LINE)) canvas.line(points, LINE_COLOUR, 2);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = points[i];
    canvas.ellipse({x - 3, y - 3, x + 3, y + 3}, LINE_COLOUR, "black");
    canvas.text({x - 10, y - 15}, rounded_text(values[i]), "black");
  }
}

}  // namespace

std::string number_text(const json::value& value) { return common::py_str(value); }

std::string create_chart_image(const json::object& chart_data, std::string_view chart_type, std::string_view title) {
  if (!imaging::imaging_available()) return create_text_chart(chart_data, chart_type, title);
  imaging::Canvas canvas(WIDTH, HEIGHT, "white");
  canvas.text({10, 10}, common::utf8_cut(title, 40), "black");
  const json::array& values = sequence(chart_data, "values");
  const json::array& labels = sequence(chart_data, "labels");
  if (values.empty()) {
    canvas.text({CHART_X, CHART_Y + 50}, "No data to visualize", "red");
    return canvas.png();
  }
  const auto numbers = numbers_of(values);
  const double max_val = *std::max_element(numbers.begin(), numbers.end());
  const double min_val = *std::min_element(numbers.begin(), numbers.end());
  const double val_range = max_val != min_val ? max_val - min_val : 1.0;
  std::vector<double> ys;
  for (double v : numbers) ys.push_back(CHART_Y + CHART_HEIGHT - (v - min_val) / val_range * CHART_HEIGHT);
  if (chart_type == "bar") {
    draw_bars(canvas, labels, values, ys);
  } else {
    draw_line(canvas, values, ys);
  }
  return canvas.png();
}

std::string create_text_chart(const json::object& chart_data, std::string_view chart_type, std::string_view title) {
  const json::array& values = sequence(chart_data, "values");
  const json::array& labels = sequence(chart_data, "labels");
  std::vector<std::string> lines{"=== " + std::string(title) + " ===", "Chart Type: " + std::string(chart_type),
                                 "Data Points: " + std::to_string(values.size()), ""};
  if (values.empty()) {
    lines.emplace_back("No data to display");
  } else {
    const auto numbers = numbers_of(values);
    const double max_val = *std::max_element(numbers.begin(), numbers.end());
    const std::size_t pairs = std::min(labels.size(), values.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      if (!labels[i].is_string()) {
        throw common::TypeError("text chart labels must be text, got '" + common::py_type_name(labels[i]) + "'");
      }
      const double length = max_val > 0 ? std::trunc(numbers[i] / max_val * BAR_COLUMN) : 0;
      std::string bar;
      for (int k = 0; k < static_cast<int>(std::clamp(length, 0.0, double(BAR_COLUMN))); ++k) bar += "█";
      lines.push_back(left_justified(common::utf8_cut(labels[i].get_string(), LABEL_COLUMN), LABEL_COLUMN) + " |" +
                      left_justified(bar, BAR_COLUMN) + "| " + number_text(values[i]));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n";
    text += lines[i];
  }
  return text;
}

}  // namespace tarn_agents::examples::chart_rendering
