#include "tarn_agents/a2a/server/executor_errors.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

std::string exception_text(const std::exception_ptr& error) { return common::exception_message(error, "unknown error"); }

}  // namespace tarn_agents
