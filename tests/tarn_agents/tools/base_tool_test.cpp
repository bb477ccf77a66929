// The asynchronous tool base: a map input as keyword arguments, anything
// else as the one positional argument, and every synchronous path refused.

#include "tarn_agents/tools/base.hpp"

#include "tarn_agents/platform/aio/run.hpp"
#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/logging/handler.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace aio = tarn_agents::aio;
namespace chat = tarn_agents::chat;
namespace common = tarn_agents::common;
namespace json = boost::json;
namespace logkit = tarn_agents::logkit;

namespace {

// Echoes what `_arun` received.
class Echo : public tarn_agents::BaseTool {
 public:
  Echo() : BaseTool("echo", "Echoes.", json::parse(R"({"type": "object", "properties": {"a": {"type": "integer"}}})").as_object()) {}
  aio::awaitable<chat::ToolOutput> _arun(std::optional<json::value> positional, json::object kwargs) override {
    co_return chat::ToolOutput(json::value(json::object{{"positional", positional ? *positional : json::value("<none>")},
                                                        {"kwargs", std::move(kwargs)}}));
  }
  chat::ToolOutput _run(std::optional<json::value>, json::object) override { return chat::ToolOutput("sync"); }
};

// Its asynchronous run takes the blocking path, which it leaves to the base.
class BlockingPath : public tarn_agents::BaseTool {
 protected:
  aio::awaitable<chat::ToolOutput> _arun(std::optional<json::value> positional, json::object kwargs) override {
    co_return _run(std::move(positional), std::move(kwargs));
  }
};

struct RootWarnings : logkit::Handler {
  std::vector<std::string> messages;
  void emit(logkit::LogRecord& record) override { messages.push_back(record.msg); }
};

json::value received(Echo& tool, json::value input) {
  return aio::run_blocking([&] { return tool.arun(std::move(input)); }).json();
}

TEST(AsyncToolBase, MapsAreKeywordArgumentsAndEverythingElseOnePositional) {
  Echo tool;
  EXPECT_EQ(received(tool, json::parse(R"({"a": 1, "b": 2})")), json::parse(R"({"positional": "<none>", "kwargs": {"a": 1, "b": 2}})"));
  EXPECT_EQ(received(tool, json::object{}), json::parse(R"({"positional": "<none>", "kwargs": {}})"));
  for (const char* input : {R"("text")", "[1, 2]", "null", "7"}) {
    EXPECT_EQ(received(tool, json::parse(input)),
              (json::value(json::object{{"positional", json::parse(input)}, {"kwargs", json::object{}}})));
  }
  chat::RunConfig config;
  config.metadata = {{"x", 1}};
  EXPECT_EQ(aio::run_blocking([&] { return tool.arun(json::value("t"), config); }).json(), received(tool, "t"));
  EXPECT_EQ(aio::run_blocking([&] { return tool(json::value("t")); }).json(), received(tool, "t"));
}

TEST(AsyncToolBase, SynchronousPathsAndTheDefaultRunRefuse) {
  auto warnings = std::make_shared<RootWarnings>();
  logkit::get_logger().add_handler(warnings);
  tarn_agents::BaseTool bare;
  EXPECT_EQ(bare.name, "");
  EXPECT_EQ(bare.description, "");
  EXPECT_FALSE(bare.return_direct);
  try {
    aio::run_blocking([&] { return bare.arun(json::value("x")); });
    FAIL();
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Tool  does not support async execution.");
  }
  Echo echo;
  try {
    echo.run(json::value("x"));
    FAIL();
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Tool echo does not support sync execution. Please use the 'arun' method.");
  }
  BlockingPath blocking;
  try {
    aio::run_blocking([&] { return blocking.arun(json::value("x")); });
    FAIL();
  } catch (const common::NotImplementedError& e) {
    EXPECT_STREQ(e.what(), "Tool  does not support sync execution.");
  }
  logkit::get_logger().remove_handler(warnings);
  EXPECT_EQ(warnings->messages,
            (std::vector<std::string>{
                "BaseTool  _arun called, but not implemented.",
                "BaseTool 'echo' synchronous 'run' method was called but is not implemented. Use 'arun' instead.",
                "BaseTool  _run called, but not implemented."}));
}

}  // namespace
