#include "tarn_agents/platform/adk/types.hpp"

namespace tarn_agents::adk {

Part Part::from_text(std::string text) {
  Part part;
  part.text = std::move(text);
  return part;
}

Part Part::from_bytes(std::string data, std::optional<std::string> mime_type) {
  Part part;
  part.inline_data = Blob{std::move(data), std::move(mime_type)};
  return part;
}

Part Part::from_function_call(FunctionCall call) {
  Part part;
  part.function_call = std::move(call);
  return part;
}

Part Part::from_function_response(FunctionResponse response) {
  Part part;
  part.function_response = std::move(response);
  return part;
}

Part Part::from_reasoning(boost::json::object block) {
  Part part;
  part.reasoning = std::move(block);
  return part;
}

}  // namespace tarn_agents::adk
