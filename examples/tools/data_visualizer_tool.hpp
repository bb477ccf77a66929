#pragma once
// DataVisualizerTool ("data_visualizer"): charts data in several shapes (a
// record with "values", a record of named numbers, a list of numbers, a
// text whose characters are counted) as a PNG image artifact. Its data may
// be a tool-output reference ("$tool_output.<call_id>"), which the agent
// resolves before the tool runs.
//
// The answer is always a state-update command: {"result", "artifacts",
// "metadata": {"visualization": ...}} for a chart, {"result", "metadata":
// {"error": ...}} when there is nothing to chart or drawing failed.

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/command.hpp"

#include <boost/json/object.hpp>

#include <string_view>

namespace tarn_agents::examples::data_visualizer_tool {

inline constexpr std::size_t MAX_CHART_VALUES = 10;
inline constexpr std::size_t MAX_SCANNED_CHARACTERS = 100;

// The argument schema: `data_source` (any value, required), `chart_type`
// ("bar" or "line", default "bar"), `title` (default "Chart").
const boost::json::object& ChartInput();

// The chart data record {"labels", "values"} (at most ten values), or an
// empty record when nothing chartable was found. common::TypeError when a
// record's "values" is not a list.
boost::json::object extract_chart_data(const boost::json::value& data_source);

// The tool body, which never throws: every chart type other than "bar" is
// drawn as a line chart and named as given.
chat::Command visualize(const boost::json::value& data_source, std::string_view chart_type = "bar",
                        std::string_view title = "Chart");

class DataVisualizerTool : public chat::BaseTool {
 public:
  DataVisualizerTool();
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

}  // namespace tarn_agents::examples::data_visualizer_tool
