#pragma once
// TimeTool: the current local date and time in a format the model may
// choose, handed back to the agent as one reference record per call.
//
//   auto tool = std::make_shared<time_tool::TimeTool>();
//   auto text = co_await tool->ainvoke({{"datetime_format", "%Y-%m-%d"}});

#include "tarn_agents/platform/chat/base_tool.hpp"

#include <boost/json/object.hpp>

#include <ctime>
#include <string>
#include <string_view>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;

namespace tarn_agents::examples::time_tool {

inline constexpr std::string_view FORMAT_STRING = "%m/%d/%y %H:%M:%S";

// The argument schema: `datetime_format`, text, default FORMAT_STRING.
const boost::json::object& TimeToolInput();

// `moment` plus `microseconds` (local time, no time zone) formatted by
// strftime directives; "%Z" and "%z" give nothing, as the time carries no
// zone, "%f" gives the six-digit microseconds, a trailing lone "%" stays as
// it is. A result longer than 256 times the format is given as empty.
// common::ValueError for a format that holds a NUL character.
std::string format_local_time(std::string_view datetime_format, std::time_t moment, int microseconds = 0);

class TimeTool : public chat::BaseTool {
 public:
  TimeTool();

  aio::awaitable<chat::ToolOutput> arun(boost::json::object args, const chat::RunConfig& config) override;

  // One tarn_core::Chunk: the output as content, {"tool_name": name}.
  bool has_format_agent_reference() const override { return true; }
  std::any format_agent_reference(const chat::ToolOutput& output) override;
};

}  // namespace tarn_agents::examples::time_tool
