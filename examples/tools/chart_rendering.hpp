#pragma once
// How the data visualizer draws a chart data record ({"values": [...],
// "labels": [...]}, at most ten values): a 400 x 300 PNG bar or line chart,
// or, when the imaging facilities cannot be loaded, a short text chart.
//
// Image geometry: title (first 40 characters) at (10, 10); plot area from
// (40, 40), 340 wide and 220 high, baseline at y 260; the smallest value lies
// on the baseline and the largest at y 40. Bars: one per label/value pair,
// 340 / n wide (n values), inset 2 on each side, "#4C78A8" with a black
// outline, the label's first 8 characters below at y 265. Line: points at
// 340 / (n - 1) steps, a "#F58518" line of width 2, a marker of radius 3 and
// the value rounded to one decimal 10 left of and 15 above each point.

#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace tarn_agents::examples::chart_rendering {

inline constexpr int WIDTH = 400;
inline constexpr int HEIGHT = 300;
inline constexpr int MIN_POINTS_FOR_LINE = 2;

// The PNG file of the chart ("bar", else a line chart), or the text chart's
// bytes when the imaging facilities are unavailable. common::TypeError for
// values that are not numbers or labels that are not a list.
std::string create_chart_image(const boost::json::object& chart_data, std::string_view chart_type,
                               std::string_view title);

// The UTF-8 text chart: "=== {title} ===", "Chart Type: {type}",
// "Data Points: {n}", an empty line, then "No data to display" or one line
// per pair: the label's first 10 characters padded to 10, " |", a bar of up
// to 20 "█" padded to 20, "| " and the value. common::TypeError for values
// that are not numbers or labels that are not text.
std::string create_text_chart(const boost::json::object& chart_data, std::string_view chart_type,
                              std::string_view title);

// A number as the charts write it: integers in decimal, floats in their
// shortest form that reads back ("5.0", "2.5", "1e-05").
std::string number_text(const boost::json::value& value);

}  // namespace tarn_agents::examples::chart_rendering
