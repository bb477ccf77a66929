#pragma once
// Where the Langflow examples find their flow: the server, program and
// client share these. The base address is a Langflow server on this
// machine's usual Langflow port (the demo starts a local one there).

namespace tarn_agents::examples {

inline constexpr const char* LANGFLOW_EXAMPLE_BASE_URL = "http://127.0.0.1:7860";
inline constexpr const char* LANGFLOW_EXAMPLE_FLOW_ID = "hello-world-chat-flow";
// The port of the Langflow example A2A server.
inline constexpr int LANGFLOW_SERVER_PORT = 8787;

}  // namespace tarn_agents::examples
