// The three weather servers against the official MCP TypeScript client (run
// by Node): each publishes the forecast under its name, with the function's
// description and schema, and answers "monday". And the three example
// configurations.

#include <gtest/gtest.h>

#include "examples/mcp_configs/configs.hpp"
#include "examples/mcp_servers/weather_mcp_server.hpp"
#include "examples/tools/weather_forecast_tool.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>

namespace servers = tarn_agents::examples::mcp_servers;
namespace configs = tarn_agents::examples::mcp_configs;
namespace forecast = tarn_agents::examples::weather_forecast_tool;
namespace net = tarn_agents::net;
namespace json = boost::json;

namespace {

const char* MONDAY = "Weather forecast for Monday: Sunny with temperatures between 28°C and 32°C";

std::string source_dir() {
  if (const char* dir = std::getenv("TARN_SOURCE_DIR")) return dir;
  return TARN_SOURCE_DIR;
}

// Runs the TypeScript client and reads its one JSON line.
json::object sdk_client(const std::string& target, const std::string& tool) {
  const std::string command = "node '" + source_dir() + "/tests/interop/mcp_sdk_client.mjs' " + target + " -- '" +
                              tool + "' '{\"day\":\"monday\"}'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run node");
  std::string out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  ::pclose(pipe);
  return json::parse(out).as_object();
}

void expect_served(const json::object& report, const std::string& tool_name) {
  ASSERT_FALSE(report.contains("error")) << report.at("error");
  EXPECT_EQ(report.at("server").at("name"), "Weather_Forecast");
  const json::array& tools = report.at("tools").as_array();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].at("name").as_string(), tool_name);
  EXPECT_EQ(tools[0].at("description").as_string(), forecast::GET_WEATHER_FORECAST_DOC);
  const json::object& schema = tools[0].at("inputSchema").as_object();
  EXPECT_EQ(schema.at("required"), json::array{"day"});
  EXPECT_EQ(schema.at("properties").at("day").at("enum").as_array().size(), 7u);
  EXPECT_EQ(report.at("result").at("isError"), false);
  EXPECT_EQ(report.at("result").at("content").at(0).at("text"), MONDAY);
}

class NetworkServer : public ::testing::Test {
 protected:
  ~NetworkServer() override { http_.stop(); }
  std::string url(const char* path) {
    return "http://127.0.0.1:" + std::to_string(http_.port()) + path;
  }
  net::Server http_{net::ServerOptions{.threads = 2}};
};

TEST_F(NetworkServer, StreamableHttpServesTheFunctionByItsName) {
  servers::mount_weather_http(http_);
  http_.start();
  json::object report = sdk_client("streamable-http '" + url("/mcp/") + "'", "get_weather_forecast");
  expect_served(report, "get_weather_forecast");
  EXPECT_EQ(report.at("sessionId").as_string().size(), 36u);
}

TEST_F(NetworkServer, SseServesItAsGetWeatherForecastInThreeWords) {
  servers::mount_weather_sse(http_);
  http_.start();
  expect_served(sdk_client("sse '" + url("/sse") + "'", "get weather forecast"), "get weather forecast");
}

TEST(StdioServer, ServesTheFunctionToTheClientThatStartedIt) {
  expect_served(sdk_client(std::string("stdio '") + configs::mcp_server_stdio_program() + "'", "get_weather_forecast"),
                "get_weather_forecast");
}

TEST(Configs, OneServerNamedWeatherToolsPerTransport) {
  const json::object& sse = configs::mcp_config_sse();
  const json::object& http = configs::mcp_config_http();
  const json::object& stdio = configs::mcp_config_stdio();
  for (const json::object* config : {&sse, &http, &stdio}) {
    ASSERT_EQ(config->size(), 1u);
    EXPECT_TRUE(config->contains("weather_tools"));
  }
  EXPECT_EQ(sse.at("weather_tools"), (json::object{{"url", "http://127.0.0.1:8000/sse"}, {"transport", "sse"}}));
  EXPECT_EQ(http.at("weather_tools"),
            (json::object{{"url", "http://127.0.0.1:8000/mcp/"}, {"transport", "streamable-http"}}));
  EXPECT_EQ(stdio.at("weather_tools").at("transport"), "stdio");
  EXPECT_EQ(stdio.at("weather_tools").at("command").as_string(), configs::mcp_server_stdio_program());
}

}  // namespace
