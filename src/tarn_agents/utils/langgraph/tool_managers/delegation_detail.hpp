#pragma once
// Helpers shared by the delegation files: the module's logger and text forms.

#include "tarn_agents/platform/graph/value.hpp"
#include "tarn_agents/platform/logging/logger.hpp"

#include <boost/json/value.hpp>

#include <exception>
#include <string>

namespace tarn_agents::delegation_detail {

logkit::Logger& logger();

// Text form: a text as itself, none as "None", JSON values as Python's str().
std::string text_form(const boost::json::value& value);
std::string text_form(const graph::Value& value);

// Python truthiness of a JSON value: null, false, 0, "", [] and {} are empty.
bool is_present(const boost::json::value& value);

}  // namespace tarn_agents::delegation_detail
