#include "examples/tools/langgraph_streaming_tool.hpp"

#include "examples/tools/langchain_weather_tool.hpp"
#include "examples/tools/time_tool.hpp"
#include "tarn_agents/tools/tool_config_injector.hpp"

#include "tarn_agents/logging/logger_manager.hpp"

#include "tarn_agents/platform/aio/cancellation.hpp"
#include "tarn_agents/platform/aio/close.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"

#include <cstdlib>
#include <exception>
#include <variant>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace logkit = tarn_agents::logkit;

namespace tarn_agents::examples::langgraph_streaming_tool {

namespace json = boost::json;

namespace {

constexpr const char* DESCRIPTION =
    "Execute tasks using a LangGraph agent with time and weather capabilities. Can get current time in various "
    "formats and weather information for specific cities. Supports configuration for time format settings.";

constexpr const char* INNER_INSTRUCTION =
    "You are a helpful assistant with access to time and weather tools. When users ask for both time and weather "
    "information, use BOTH tools: 1. Use the time_tool to get current time information 2. Use the weather_tool to "
    "get weather for specific cities Always provide complete answers using all relevant tools.";

class StreamingToolConfigSchema : public ConfigSchema, public std::enable_shared_from_this<StreamingToolConfigSchema> {
 public:
  std::string name() const override { return "StreamingToolConfig"; }
  std::vector<std::string> field_names() const override { return {"time_format"}; }
  std::set<std::string> required_field_names() const override { return {}; }
  ToolConfigPtr validate(const json::object& values) const override {
    json::value time_format(DEFAULT_TIME_FORMAT);
    if (const auto* given = values.if_contains("time_format")) {
      if (!given->is_string()) {
        throw common::ValidationError("time_format", "Input should be a valid string, got " +
                                                         common::py_type_name(*given));
      }
      time_format = *given;
    }
    return std::make_shared<ToolConfig>(ToolConfig{shared_from_this(), json::object{{"time_format", time_format}}});
  }
};

ModelArg model_or_default(ModelArg model) {
  if (!std::holds_alternative<std::monostate>(model.value())) return model;
  const char* configured = std::getenv("DEFAULT_MODEL");
  return ModelArg(std::string(configured ? configured : DEFAULT_INNER_MODEL));
}

// The text form of a run result: its "output", else every entry.
std::string result_text(const AgentRunResult& result) {
  if (const auto* output = result.get_if<json::value>("output")) return common::py_str(*output);
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : result) {
    if (!first) text += ", ";
    first = false;
    const auto* data = value.get_if<json::value>();
    text += common::py_repr_string(key) + ": " + (data ? common::py_repr(*data) : "<" + value.type_name() + ">");
  }
  return text + "}";
}

logkit::Logger& logger() {
  static logkit::Logger& instance = LoggerManager().get_logger("tarn_agents.examples.tools.langgraph_streaming_tool");
  return instance;
}

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

ConfigSchemaPtr StreamingToolConfig() {
  static const ConfigSchemaPtr schema = std::make_shared<StreamingToolConfigSchema>();
  return schema;
}

const json::object& LangGraphStreamingToolInput() {
  static const json::object schema{
      {"description", "Input schema for the LangGraphStreamingTool."},
      {"properties", json::object{{"query", json::object{{"description", "Query prompt for the LangGraph agent to execute"},
                                                         {"title", "Query"},
                                                         {"type", "string"}}}}},
      {"required", json::array{"query"}},
      {"title", "LangGraphStreamingToolInput"},
      {"type", "object"},
  };
  return schema;
}

LangGraphStreamingTool::LangGraphStreamingTool(ModelArg model)
    : chat::BaseTool("langgraph_streaming_tool", DESCRIPTION, LangGraphStreamingToolInput()) {
  LangGraphReactAgentOptions options;
  options.model = model_or_default(std::move(model));
  options.tools = ToolList{std::make_shared<time_tool::TimeTool>(), langchain_weather_tool::weather_tool()};
  options.description = "Internal agent for time and weather tasks";
  agent_ = std::make_shared<LangGraphReactAgent>("internal_time_weather_agent", INNER_INSTRUCTION, std::move(options));
}

aio::awaitable<chat::ToolOutput> LangGraphStreamingTool::arun(json::object args, const chat::RunConfig&) {
  auto agent = agent_;
  std::string query(args.at("query").as_string());
  auto result = co_await agent->arun(std::move(query));
  co_return result_text(result);
}

aio::AsyncGenerator<std::any> LangGraphStreamingTool::arun_streaming(json::object args, chat::RunConfig config) {
  return aio::AsyncGenerator<std::any>(
      [this, keep_alive = weak_from_this().lock(), args = std::move(args),
       config = std::move(config)](aio::Yield<std::any> yield) -> aio::awaitable<void> {
        json::value query = nullptr;
        if (const auto* given = args.if_contains("query"); given && !given->is_null()) {
          query = *given;
        } else if (const auto* task = args.if_contains("task")) {
          query = *task;
        }
        auto tool_config = get_tool_config(*this, &config);
        std::string time_format(DEFAULT_TIME_FORMAT);
        if (tool_config) time_format = common::py_str(tool_config->values.at("time_format"));
        std::string inner_query = "[Time format: " + time_format + "] " + common::py_str(query);
        // The inner run gets the other arguments, not the caller's configuration,
        // so it runs on a thread of its own.
        RunArgs run_args;
        run_args.extra = args;
        run_args.extra.erase("query");

        aio::AsyncGenerator<A2AStreamRecord> stream;
        std::exception_ptr failure;
        try {
          stream = agent_->arun_a2a_stream(std::move(inner_query), std::move(run_args));
          while (auto item = co_await stream.next()) {
            std::any out;
            if (auto* event = std::get_if<A2AEvent>(&*item)) {
              out = std::move(*event);
            } else {
              out = std::move(std::get<json::object>(*item));
            }
            co_await yield(std::move(out));
          }
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure) co_return;
        // However the relay ended early (this stream's close, a cancellation,
        // a failure), the inner agent's run is closed and awaited here: its
        // tools never outlive the tool call.
        co_await aio::clear_cancellation();
        const std::exception_ptr close_failure = co_await aio::aclose_catching(stream);
        if (close_failure) logger().warning("Closing the inner agent's stream failed: " + error_text(close_failure));
        aio::rethrow_if_cancelled(failure);
        std::any error_record = json::object{{"event_type", "error"},
                                             {"content", "Error in agent wrapper streaming: " + error_text(failure)},
                                             {"is_final", true}};
        co_await yield(std::move(error_record));
      });
}

}  // namespace tarn_agents::examples::langgraph_streaming_tool
