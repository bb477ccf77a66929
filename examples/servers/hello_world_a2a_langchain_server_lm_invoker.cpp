// hello_world_a2a_langchain_server_lm_invoker [--host HOST] [--port PORT]
//
// Serves "WeatherAgentLangChain", a graph agent on the model identifier
// "openai/gpt-4o" with the weather tool, over A2A (default
// http://127.0.0.1:8001).

#include "examples/servers/model_identifier_weather_server.hpp"

int main(int argc, char** argv) {
  return tarn_agents::examples::run_model_identifier_weather_server(
      argc, argv, "tarn_agents.examples.hello_world_a2a_langchain_server_lm_invoker");
}
