#pragma once
// Content records exchanged with a model: a content is a role and a list of
// parts; a part holds a text, a function call, a function response, inline
// bytes, or a block of the model's reasoning.

#include <boost/json/object.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::adk {

struct FunctionCall {
  std::string id;
  std::string name;
  boost::json::object args;
  // What the model's provider wants back with the call (a signature):
  // opaque, carried along unchanged into the next request.
  boost::json::object provider_data;
};

struct FunctionResponse {
  std::string id;  // the id of the call answered
  std::string name;
  boost::json::object response;
};

struct Blob {
  std::string data;  // raw bytes
  std::optional<std::string> mime_type;
};

struct Part {
  std::optional<std::string> text;
  std::optional<FunctionCall> function_call;
  std::optional<FunctionResponse> function_response;
  std::optional<Blob> inline_data;
  // A reasoning block the model's provider wants back with the content
  // (thinking with its signature): opaque, never shown.
  std::optional<boost::json::object> reasoning;

  static Part from_text(std::string text);
  static Part from_bytes(std::string data, std::optional<std::string> mime_type);
  static Part from_function_call(FunctionCall call);
  static Part from_function_response(FunctionResponse response);
  static Part from_reasoning(boost::json::object block);
};

struct Content {
  std::string role;  // "user" or "model"
  std::optional<std::vector<Part>> parts;

  Content() = default;
  Content(std::string role_, std::vector<Part> parts_) : role(std::move(role_)), parts(std::move(parts_)) {}
};

struct GenerateContentConfig {
  std::optional<double> temperature;
};

}  // namespace tarn_agents::adk
