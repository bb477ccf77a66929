#include "examples/mcp_configs/configs.hpp"

#include <boost/json/array.hpp>

namespace json = boost::json;

namespace tarn_agents::examples::mcp_configs {
namespace {

json::object one_server(json::object settings) {
  json::object config;
  config["weather_tools"] = std::move(settings);
  return config;
}

}  // namespace

const char* mcp_server_stdio_program() { return TARN_EXAMPLES_BIN_DIR "/mcp_server_stdio"; }

const json::object& mcp_config_sse() {
  static const json::object config = [] {
    json::object settings;
    settings["url"] = "http://127.0.0.1:8000/sse";
    settings["transport"] = "sse";
    return one_server(std::move(settings));
  }();
  return config;
}

const json::object& mcp_config_stdio() {
  static const json::object config = [] {
    json::object settings;
    settings["command"] = mcp_server_stdio_program();
    settings["args"] = json::array();
    settings["transport"] = "stdio";
    return one_server(std::move(settings));
  }();
  return config;
}

const json::object& mcp_config_http() {
  static const json::object config = [] {
    json::object settings;
    settings["url"] = "http://127.0.0.1:8000/mcp/";
    settings["transport"] = "streamable-http";
    return one_server(std::move(settings));
  }();
  return config;
}

}  // namespace tarn_agents::examples::mcp_configs
