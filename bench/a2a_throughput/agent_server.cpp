#include "agent_server.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace bench {

AgentServer::AgentServer(const std::string& agent_program, const std::string& model_program) {
  script_path_ = "/tmp/bench_a2a_model_script." + std::to_string(getpid()) + ".json";
  std::ofstream(script_path_) << R"({"responses": [{"reply": "Done."}], "loop": true})";
  model_ = std::make_unique<ChildServer>(
      std::vector<std::string>{model_program, "--script", script_path_, "--host", "127.0.0.1", "--port", "0"},
      ForeignStart{{}, "listening on http://127.0.0.1:"});
  const std::string model_address = "http://127.0.0.1:" + std::to_string(model_->port()) + "/v1";
  agent_ = std::make_unique<ChildServer>(
      std::vector<std::string>{agent_program, "--host", "127.0.0.1", "--port", "0"},
      ForeignStart{{"OPENAI_BASE_URL=" + model_address, "OPENAI_API_KEY=sk-bench"}, "Serving on http://127.0.0.1:"});
}

AgentServer::~AgentServer() {
  agent_.reset();
  model_.reset();
  std::remove(script_path_.c_str());
}

}  // namespace bench
