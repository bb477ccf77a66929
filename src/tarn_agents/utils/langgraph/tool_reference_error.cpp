#include "tarn_agents/utils/langgraph/tool_reference_error.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents {

namespace {

std::string text_form(const std::string& message, const std::optional<std::string>& reference,
                      const std::optional<std::string>& call_id, const boost::json::object& details) {
  std::string text = message;
  if (reference && !reference->empty()) text += " | Reference: " + *reference;
  if (call_id && !call_id->empty()) text += " | Call ID: " + *call_id;
  if (!details.empty()) text += " | Details: " + common::py_str(boost::json::value(details));
  return text;
}

}  // namespace

ToolReferenceError::ToolReferenceError(std::string message, std::optional<std::string> reference,
                                       std::optional<std::string> call_id, boost::json::object details)
    : common::Error(text_form(message, reference, call_id, details)),
      message_(std::move(message)),
      reference_(std::move(reference)),
      call_id_(std::move(call_id)),
      details_(std::move(details)) {}

}  // namespace tarn_agents
