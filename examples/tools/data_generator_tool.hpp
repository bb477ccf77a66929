#pragma once
// DataGeneratorTool ("data_generator"): a small sample data set, monthly
// sales, student test scores or quarterly growth, drawn afresh on every
// call. It asks the agent to store its output, so a later call can pass
// "$tool_output.<call_id>" instead of the data (the data visualizer does).
//
//   {"title": "Monthly Sales Data", "labels": ["Jan", ...], "values": [1234, ...], "units": "dollars"}

#include "tarn_agents/platform/chat/base_tool.hpp"
#include "tarn_agents/platform/common/errors.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <string_view>

namespace tarn_agents::examples::data_generator_tool {

// A growth series whose running base no longer fits a double.
class OverflowError : public common::Error {
 public:
  using common::Error::Error;
  const char* kind() const noexcept override { return "OverflowError"; }
};

// More points than this are refused: the schema sets no upper bound, and a
// model's slip must not exhaust memory.
inline constexpr std::int64_t MAX_DATA_POINTS = 1'000'000;

// The argument schema: `data_type` ("sales", "scores" or "growth"; default
// "sales") and `size` (integer, at least 1, default 5).
const boost::json::object& DataInput();

// The sample data set for `size` points; every `data_type` other than
// "sales" and "scores" gives the growth set. A size below 1 gives empty
// lists. Growth values beyond the 64-bit range are kept as the exact whole
// numbers they are (JSON doubles); a series whose base overflows to infinity
// is an OverflowError, never an infinite or wrapped value. Sizes above
// MAX_DATA_POINTS are a common::ValueError.
boost::json::object generate_sample_data(std::string_view data_type = "sales", std::int64_t size = 5);

class DataGeneratorTool : public chat::BaseTool {
 public:
  DataGeneratorTool();
  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;
};

}  // namespace tarn_agents::examples::data_generator_tool
