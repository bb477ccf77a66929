/*
 * Maps MIME types to their texts and to file extensions, in both directions. One hand-written
 * table, rows(), feeds the rest: the member list and the extension table are built from it, and
 * the reverse table is built from the extension table. Each is built on first use and then only
 * read. Lookups are linear scans, and a miss yields either nothing or APPLICATION_OCTET_STREAM,
 * depending on the function.
 */
#include "tarn_agents/artifacts/mime_type.hpp"

#include "tarn_agents/platform/common/no_destructor.hpp"

#include <algorithm>
#include <cctype>

namespace tarn_agents {

namespace {

// One MIME type with its text and its extensions. Extensions are stored in lower case with the
// dot, because file names are lowered before the comparison. An empty list means that no extension
// leads to the type and that it has none to offer.
struct Row {
  MimeType type;
  std::string_view text;
  std::vector<std::string_view> extensions;
};

// The table everything else derives from: member, text, extensions in order.
// Never destroyed, nor the tables derived from it: they are read on any
// thread, while the process exits too.
const std::vector<Row>& rows() {
  // The rows must stay in the declaration order of MimeType, since to_string uses the enumerator's
  // value as an index. A new type goes in the same place in both. Initialisation of a local static
  // is thread-safe, so the first callers may race here.
  static const common::NoDestructor<std::vector<Row>> table({
      {MimeType::TEXT_PLAIN, "text/plain", {".txt"}},
      {MimeType::TEXT_HTML, "text/html", {".html", ".htm"}},
      {MimeType::TEXT_CSS, "text/css", {".css"}},
      {MimeType::TEXT_JAVASCRIPT, "text/javascript", {".js"}},
      {MimeType::TEXT_CSV, "text/csv", {".csv"}},
      {MimeType::TEXT_XML, "text/xml", {".xml"}},
      {MimeType::TEXT_MARKDOWN, "text/markdown", {".md", ".markdown"}},
      {MimeType::APPLICATION_JSON, "application/json", {".json"}},
      {MimeType::APPLICATION_XML, "application/xml", {}},
      {MimeType::APPLICATION_PDF, "application/pdf", {".pdf"}},
      {MimeType::APPLICATION_ZIP, "application/zip", {".zip"}},
      {MimeType::APPLICATION_GZIP, "application/gzip", {".gz"}},
      {MimeType::APPLICATION_TAR, "application/x-tar", {".tar"}},
      {MimeType::APPLICATION_OCTET_STREAM, "application/octet-stream", {}},
      {MimeType::APPLICATION_MSWORD, "application/msword", {".doc"}},
      {MimeType::APPLICATION_EXCEL, "application/vnd.ms-excel", {".xls"}},
      {MimeType::APPLICATION_POWERPOINT, "application/vnd.ms-powerpoint", {".ppt"}},
      {MimeType::APPLICATION_DOCX, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", {".docx"}},
      {MimeType::APPLICATION_XLSX, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {".xlsx"}},
      {MimeType::APPLICATION_PPTX, "application/vnd.openxmlformats-officedocument.presentationml.presentation",
       {".pptx"}},
      {MimeType::IMAGE_JPEG, "image/jpeg", {".jpg", ".jpeg"}},
      {MimeType::IMAGE_PNG, "image/png", {".png"}},
      {MimeType::IMAGE_GIF, "image/gif", {".gif"}},
      {MimeType::IMAGE_WEBP, "image/webp", {".webp"}},
      {MimeType::IMAGE_SVG, "image/svg+xml", {".svg"}},
      {MimeType::IMAGE_BMP, "image/bmp", {".bmp"}},
      {MimeType::IMAGE_TIFF, "image/tiff", {".tiff", ".tif"}},
      {MimeType::IMAGE_ICO, "image/x-icon", {".ico"}},
      {MimeType::AUDIO_MP3, "audio/mpeg", {".mp3"}},
      {MimeType::AUDIO_WAV, "audio/wav", {".wav"}},
      {MimeType::AUDIO_OGG, "audio/ogg", {".ogg"}},
      {MimeType::AUDIO_AAC, "audio/aac", {".aac"}},
      {MimeType::AUDIO_FLAC, "audio/flac", {".flac"}},
      {MimeType::VIDEO_MP4, "video/mp4", {".mp4"}},
      {MimeType::VIDEO_AVI, "video/x-msvideo", {".avi"}},
      {MimeType::VIDEO_MOV, "video/quicktime", {".mov"}},
      {MimeType::VIDEO_WMV, "video/x-ms-wmv", {".wmv"}},
      {MimeType::VIDEO_WEBM, "video/webm", {".webm"}},
      {MimeType::VIDEO_MKV, "video/x-matroska", {".mkv"}},
      {MimeType::FONT_TTF, "font/ttf", {".ttf"}},
      {MimeType::FONT_OTF, "font/otf", {".otf"}},
      {MimeType::FONT_WOFF, "font/woff", {".woff"}},
      {MimeType::FONT_WOFF2, "font/woff2", {".woff2"}},
  });
  return *table;
}

}  // namespace

const std::vector<MimeType>& all_mime_types() {
  static const common::NoDestructor<std::vector<MimeType>> members([] {
    std::vector<MimeType> out;
    for (const auto& row : rows()) out.push_back(row.type);
    return out;
  }());
  return *members;
}

std::string_view to_string(MimeType type) noexcept {
  // Holds for declared enumerators only; the index is not range-checked.
  return rows()[static_cast<std::size_t>(type)].text;
}

// The match is exact and case-sensitive: "Text/HTML" or "text/html; charset=utf-8" finds nothing.
std::optional<MimeType> mime_type_from_string(std::string_view text) noexcept {
  for (const auto& row : rows())
    if (row.text == text) return row.type;
  return std::nullopt;
}

const std::vector<std::pair<std::string, MimeType>>& EXTENSION_TO_MIME_TYPE() {
  static const common::NoDestructor<std::vector<std::pair<std::string, MimeType>>> table([] {
    std::vector<std::pair<std::string, MimeType>> out;
    // Flattens the rows to one entry per extension, so "text/html" appears twice, under ".html"
    // and then ".htm". This order decides which extension the reverse table keeps.
    for (const auto& row : rows())
      for (auto ext : row.extensions) out.emplace_back(std::string(ext), row.type);
    return out;
  }());
  return *table;
}

const std::vector<std::pair<MimeType, std::string>>& MIME_TYPE_TO_EXTENSION() {
  static const common::NoDestructor<std::vector<std::pair<MimeType, std::string>>> table([] {
    std::vector<std::pair<MimeType, std::string>> out;
    for (const auto& [ext, type] : EXTENSION_TO_MIME_TYPE()) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == type; });
      if (it == out.end()) {
        out.emplace_back(type, ext);
      } else {
        // Overwriting in place keeps the entry's position while changing its extension:
        // "image/jpeg" enters with ".jpg" and ends with ".jpeg", "text/html" ends with ".htm" and
        // "image/tiff" with ".tif". Reordering the extensions in a row therefore changes what
        // get_extension_from_mime_type returns.
        it->second = ext;  // the last extension of a type wins
      }
    }
    return out;
  }());
  return *table;
}

MimeType get_mime_type_from_filename(std::string_view filename) {
  // Only the part after the last dot counts: "backup.tar.gz" is looked up as ".gz" and gives
  // APPLICATION_GZIP. A name ending in a dot is looked up as ".", which matches no entry.
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return MimeType::APPLICATION_OCTET_STREAM;
  std::string ext = ".";
  // The cast to unsigned char is required, because std::tolower is undefined for negative values
  // other than EOF and char may be signed.
  for (char c : filename.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [known, type] : EXTENSION_TO_MIME_TYPE())
    if (known == ext) return type;
  return MimeType::APPLICATION_OCTET_STREAM;
}

std::optional<std::string> get_extension_from_mime_type(std::string_view mime_type) {
  auto type = mime_type_from_string(mime_type);
  if (!type) return std::nullopt;
  for (const auto& [t, ext] : MIME_TYPE_TO_EXTENSION())
    if (t == *type) return ext;
  // Reached by known types whose row has no extensions: "application/xml" and
  // "application/octet-stream".
  return std::nullopt;
}

}  // namespace tarn_agents
