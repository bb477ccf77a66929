#pragma once
// Helpers shared by the delegation files: the module's logger and the text
// form of state values.

#include "tarn_agents/platform/graph/value.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <exception>
#include <string>

namespace tarn_agents::delegation_detail {

logkit::Logger& logger();

// Text form of a state value: none as "None", a text as itself, anything else
// as Python's str() of its plain JSON picture (JSON values: common::py_str).
std::string text_form(const graph::Value& value);

}  // namespace tarn_agents::delegation_detail
