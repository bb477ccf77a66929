#include "tarn_agents/agent/base_agent_args.hpp"

namespace tarn_agents {

ModelArg::ModelArg(boost::json::value other) {
  if (other.is_null()) return;
  if (other.is_string()) {
    value_ = std::string(other.get_string());
  } else {
    value_ = std::move(other);
  }
}

ConfigArg::ConfigArg(boost::json::value other) {
  if (other.is_null()) return;
  if (other.is_object()) {
    value_ = std::move(other.get_object());
  } else {
    value_ = std::move(other);
  }
}

}  // namespace tarn_agents
