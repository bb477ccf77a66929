#include "tarn_agents/platform/a2a/parts.hpp"

#include "tarn_agents/platform/a2a/detail/json_fields.hpp"
#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents::a2a {

using detail::FieldReader;
using detail::present;
using detail::put_optional;

namespace {

FileContent file_from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  auto name = r.optional_string("name");
  auto mime_type = r.optional_string("mimeType");
  if (r.find("bytes")) return FileWithBytes{r.required_string("bytes"), std::move(name), std::move(mime_type)};
  if (r.find("uri")) return FileWithUri{r.required_string("uri"), std::move(name), std::move(mime_type)};
  throw common::ValidationError(path, "must carry \"bytes\" or \"uri\"");
}

json::object file_to_json(const FileContent& file) {
  json::object out;
  std::visit(
      [&](const auto& f) {
        out.reserve(1 + present(f.mime_type, f.name));
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, FileWithBytes>) {
          out["bytes"] = f.bytes;
        } else {
          out["uri"] = f.uri;
        }
        put_optional(out, "mimeType", f.mime_type);
        put_optional(out, "name", f.name);
      },
      file);
  return out;
}

std::string infer_kind(const FieldReader& r) {
  if (auto* kind = r.find("kind")) {
    if (!kind->is_string()) throw common::ValidationError(r.path_of("kind"), "must be a string");
    return std::string(kind->get_string());
  }
  for (const char* key : {"text", "file", "data"})
    if (r.find(key)) return key;
  throw common::ValidationError(r.path_of("kind"), "field required");
}

}  // namespace

Part part_from_json(const json::value& value, const std::string& path) {
  FieldReader r(value, path);
  const std::string kind = infer_kind(r);
  auto metadata = r.optional_object("metadata");
  if (kind == "text") return TextPart{r.required_string("text"), std::move(metadata)};
  if (kind == "file") return FilePart{file_from_json(r.required("file"), r.path_of("file")), std::move(metadata)};
  if (kind == "data") return DataPart{r.required_object("data"), std::move(metadata)};
  throw common::ValidationError(r.path_of("kind"), "must be \"text\", \"file\" or \"data\"");
}

json::object part_to_json(const Part& part) {
  json::object out;
  std::visit(
      [&](const auto& p) {
        out.reserve(2 + present(p.metadata));
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, TextPart>) {
          out["kind"] = "text";
          out["text"] = p.text;
        } else if constexpr (std::is_same_v<P, FilePart>) {
          out["kind"] = "file";
          out["file"] = file_to_json(p.file);
        } else {
          out["kind"] = "data";
          out["data"] = p.data;
        }
        put_optional(out, "metadata", p.metadata);
      },
      part);
  return out;
}

std::vector<Part> parts_from_json(const json::array& items, const std::string& path) {
  std::vector<Part> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(part_from_json(items[i], detail::item_path(path, i)));
  return out;
}

json::array parts_to_json(const std::vector<Part>& parts) {
  json::array out;
  out.reserve(parts.size());
  for (const auto& p : parts) out.emplace_back(part_to_json(p));
  return out;
}

}  // namespace tarn_agents::a2a
