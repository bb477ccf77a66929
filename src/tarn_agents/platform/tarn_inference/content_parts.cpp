/*
 * Reads message contents, which may be a text, a list or another JSON value, in the uniform shapes
 * that request writers need. content_parts normalizes a content into part objects; the image
 * functions then classify one part, and system_text gathers the text parts of system messages. The
 * functions keep no state, and input of an unexpected shape is skipped or gives nothing instead of
 * throwing.
 */
#include "tarn_agents/platform/tarn_inference/detail/content_parts.hpp"

#include "tarn_agents/platform/tarn_inference/message.hpp"

#include "tarn_agents/platform/common/py_json.hpp"

namespace tarn_agents::tarn_inference {

namespace json = boost::json;

namespace {

// Accepts both forms, "image_url" as a text or as an object with a text "url". Other shapes give
// nothing.
std::optional<std::string> image_url_of(const json::object& part) {
  const auto* type = part.if_contains("type");
  if (!type || *type != "image_url") return std::nullopt;
  const auto* url = part.if_contains("image_url");
  if (url && url->is_string()) return std::string(url->as_string());
  if (url && url->is_object()) {
    if (const auto* u = url->as_object().if_contains("url"); u && u->is_string()) return std::string(u->as_string());
  }
  return std::nullopt;
}

// Callers read "text" with at() and as_string() after this check, so it must keep testing both
// presence and type.
bool is_text_part(const json::object& obj) {
  const auto* type = obj.if_contains("type");
  const auto* text = obj.if_contains("text");
  return type && *type == "text" && text && text->is_string();
}

}  // namespace

// Null, numbers and a bare object give an empty list; inside a list, elements that are neither
// text nor object are dropped.
std::vector<json::object> content_parts(const json::value& content) {
  std::vector<json::object> parts;
  if (content.is_string()) {
    parts.push_back(json::object{{"type", "text"}, {"text", content}});
  } else if (content.is_array()) {
    for (const auto& part : content.as_array()) {
      if (part.is_string()) {
        parts.push_back(json::object{{"type", "text"}, {"text", part}});
      } else if (part.is_object()) {
        parts.push_back(part.as_object());
      }
    }
  }
  return parts;
}

std::optional<InlineImage> inline_image(const json::object& part) {
  auto url = image_url_of(part);
  static constexpr std::string_view PREFIX = "data:";
  static constexpr std::string_view MARK = ";base64,";
  if (!url || url->rfind(PREFIX, 0) != 0) return std::nullopt;
  auto mark = url->find(MARK);
  // A data URL that is not marked as base64 is not treated as an inline image.
  if (mark == std::string::npos) return std::nullopt;
  // For "data:image/png;base64,AAAA" the mark is at 14, so the media type is the 9 characters from
  // 5, "image/png", and the data starts at 22, "AAAA".
  return InlineImage{url->substr(PREFIX.size(), mark - PREFIX.size()), url->substr(mark + MARK.size())};
}

std::optional<std::string> image_address(const json::object& part) {
  auto url = image_url_of(part);
  // Excludes data URLs of any encoding, so a part never yields both an address and an inline
  // image.
  if (!url || url->rfind("data:", 0) == 0) return std::nullopt;
  return url;
}

// A tool message carries text: a list keeps its text parts, any other value
// is written as JSON.
std::string tool_output_text(const json::value& output) {
  if (output.is_string()) return std::string(output.as_string());
  if (output.is_array()) {
    std::string text;
    bool all_text = true;
    for (const auto& part : output.as_array()) {
      if (part.is_string()) {
        text += part.as_string();
      } else if (part.is_object() && is_text_part(part.as_object())) {
        text += part.as_object().at("text").as_string();
      } else {
        // One part that is not text sends the whole list out as JSON, so nothing is lost: ["a",
        // "b"] gives "ab", but ["a", 1] is written as a JSON list. An empty list gives an empty
        // text.
        all_text = false;
      }
    }
    if (all_text) return text;
  }
  return common::json_text(output);
}

std::string system_text(const std::vector<Message>& messages) {
  std::string text;
  for (const auto& message : messages) {
    if (message.role != MessageRole::SYSTEM) continue;
    for (const auto& content : message.contents) {
      const auto* value = std::get_if<json::value>(&content);
      // Tool calls and tool results carry no system text.
      if (!value) continue;
      for (const auto& part : content_parts(*value)) {
        if (!is_text_part(part)) continue;
        // The separator depends on text gathered so far, so the result never starts with a blank
        // line unless a part itself does.
        if (!text.empty()) text += "\n\n";
        text += part.at("text").as_string();
      }
    }
  }
  return text;
}

}  // namespace tarn_agents::tarn_inference
