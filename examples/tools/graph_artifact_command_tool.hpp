#pragma once
// GraphArtifactCommandTool ("graph_generator_command"): a tiny bar or line
// chart (16 to 64 pixels a side, no text) as a PNG artifact in a state-update
// command, with a "last_chart" metadata record describing it.

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/chat/command.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::examples::graph_artifact_command_tool {

inline constexpr std::int64_t MIN_SIZE = 16;
inline constexpr std::int64_t MAX_DRAWN_SIZE = 64;

// The argument schema: `chart_type` ("bar" or "line"), `labels` (["A", "B",
// "C"]), `values` ([10.0, 20.0, 15.0]), `title` ("Chart"), `width` and
// `height` (16 to 128, default 64), `image_name` ("chart").
const boost::json::object& GraphCommandInput();

struct ChartRequest {
  std::string chart_type = "bar";
  std::optional<std::vector<std::string>> labels;
  std::optional<std::vector<double>> values;
  std::string title = "Chart";
  std::int64_t width = 64;
  std::int64_t height = 64;
  std::string image_name = "chart";
};

// The PNG file: axes in black, then bars ("bar") or a line with dots (any
// other type) in equal slots, scaled against the largest value and 1.0.
std::string render_tiny_chart(const std::string& chart_type, const std::vector<double>& values, std::int64_t width,
                              std::int64_t height);

// The command; an empty or missing list takes its default, lists of unequal
// length give the invalid-input update. ImagingUnavailable while the imaging
// facilities are switched off.
chat::Command generate_chart(const ChartRequest& request);

class GraphArtifactCommandTool : public chat::BaseTool {
 public:
  GraphArtifactCommandTool();
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

}  // namespace tarn_agents::examples::graph_artifact_command_tool
