#pragma once
// Reading the invoker's message contents for providers whose wire is not
// Chat Completions: the parts of a content, image parts, tool output as text.

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::tarn_inference {

// A content as a list of parts: a text becomes one {"type": "text"} part,
// plain strings inside a list become text parts, other parts stay as they are.
std::vector<boost::json::object> content_parts(const boost::json::value& content);

// An inline image of a part ({"type": "image_url", "image_url": {"url":
// "data:<type>;base64,<data>"}} or with "url" as a text).
struct InlineImage {
  std::string media_type;
  std::string base64_data;
};
std::optional<InlineImage> inline_image(const boost::json::object& part);
// The address of an image part that is not inline, or nothing.
std::optional<std::string> image_address(const boost::json::object& part);

// A tool's output as text: a text as it is, a list of text parts joined,
// any other value as JSON.
std::string tool_output_text(const boost::json::value& output);

// The texts of the system messages, joined by blank lines.
struct Message;
std::string system_text(const std::vector<Message>& messages);

}  // namespace tarn_agents::tarn_inference
