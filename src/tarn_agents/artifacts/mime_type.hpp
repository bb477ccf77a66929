#pragma once
// The MIME types the system names, and the tables between file extensions
// and MIME types.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_agents {

enum class MimeType {
  TEXT_PLAIN,
  TEXT_HTML,
  TEXT_CSS,
  TEXT_JAVASCRIPT,
  TEXT_CSV,
  TEXT_XML,
  TEXT_MARKDOWN,
  APPLICATION_JSON,
  APPLICATION_XML,
  APPLICATION_PDF,
  APPLICATION_ZIP,
  APPLICATION_GZIP,
  APPLICATION_TAR,
  APPLICATION_OCTET_STREAM,
  APPLICATION_MSWORD,
  APPLICATION_EXCEL,
  APPLICATION_POWERPOINT,
  APPLICATION_DOCX,
  APPLICATION_XLSX,
  APPLICATION_PPTX,
  IMAGE_JPEG,
  IMAGE_PNG,
  IMAGE_GIF,
  IMAGE_WEBP,
  IMAGE_SVG,
  IMAGE_BMP,
  IMAGE_TIFF,
  IMAGE_ICO,
  AUDIO_MP3,
  AUDIO_WAV,
  AUDIO_OGG,
  AUDIO_AAC,
  AUDIO_FLAC,
  VIDEO_MP4,
  VIDEO_AVI,
  VIDEO_MOV,
  VIDEO_WMV,
  VIDEO_WEBM,
  VIDEO_MKV,
  FONT_TTF,
  FONT_OTF,
  FONT_WOFF,
  FONT_WOFF2,
};

// Every member in declaration order.
const std::vector<MimeType>& all_mime_types();

// The member's text ("text/plain", ...).
std::string_view to_string(MimeType type) noexcept;
// The member whose text is exactly `text`, or nothing.
std::optional<MimeType> mime_type_from_string(std::string_view text) noexcept;

// Lower-case extension (with its dot) to MIME type, 45 entries in table order.
const std::vector<std::pair<std::string, MimeType>>& EXTENSION_TO_MIME_TYPE();
// MIME type to extension, built from the table above with the last extension
// of each type winning; 41 entries in order of first occurrence.
const std::vector<std::pair<MimeType, std::string>>& MIME_TYPE_TO_EXTENSION();

// The MIME type of a file name's last extension (lower-cased), else
// APPLICATION_OCTET_STREAM.
MimeType get_mime_type_from_filename(std::string_view filename);

// The extension for an exact MIME text, or nothing.
std::optional<std::string> get_extension_from_mime_type(std::string_view mime_type);

}  // namespace tarn_agents
