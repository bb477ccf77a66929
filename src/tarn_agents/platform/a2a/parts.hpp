#pragma once
// Message and artifact parts of the A2A protocol: text, file (inline base64
// bytes or a URI) and structured data, told apart by their "kind".

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn_agents::a2a {

namespace json = boost::json;

struct TextPart {
  std::string text;
  std::optional<json::object> metadata;
};

struct FileWithBytes {
  std::string bytes;  // base64, as sent
  std::optional<std::string> name;
  std::optional<std::string> mime_type;
};

struct FileWithUri {
  std::string uri;
  std::optional<std::string> name;
  std::optional<std::string> mime_type;
};

using FileContent = std::variant<FileWithBytes, FileWithUri>;

struct FilePart {
  FileContent file;
  std::optional<json::object> metadata;
};

struct DataPart {
  json::object data;
  std::optional<json::object> metadata;
};

using Part = std::variant<TextPart, FilePart, DataPart>;

// Parses one part at `path`. The "kind" decides; a part without one is
// recognised by its content field ("text", "file" or "data").
Part part_from_json(const json::value& value, const std::string& path = "part");
json::object part_to_json(const Part& part);

std::vector<Part> parts_from_json(const json::array& items, const std::string& path);
json::array parts_to_json(const std::vector<Part>& parts);

}  // namespace tarn_agents::a2a
