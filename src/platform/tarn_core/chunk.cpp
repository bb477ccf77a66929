/*
 * Turns a chunk into a JSON object with its content and metadata. Text content is copied as it is,
 * while raw bytes first go through a lossy UTF-8 pass, so the content is a string either way.
 */
#include "tarn_core/chunk.hpp"

#include <cstdint>

namespace tarn_core {
namespace {

// Copies valid UTF-8 sequences and replaces every invalid byte by U+FFFD.
std::string utf8_lossy(const std::string& in) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<std::uint8_t>(in[i]);
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b < 0x80) {
      out.push_back(in[i++]);
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    bool ok = len != 0 && i + len <= in.size();
    // Keeps the payload bits of the lead byte: for length 3 the mask is 0xFF >> 4, or 0x0F.
    std::uint32_t cp = ok ? (b & (0xFF >> (len + 1))) : 0;
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto c = static_cast<std::uint8_t>(in[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes need.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok) {
      out.append(in, i, len);
      i += len;
    } else {
      out += kReplacement;
      // Only one byte is skipped, so a cut-off E2 82 gives two replacements.
      ++i;
    }
  }
  return out;
}

}  // namespace

boost::json::object Chunk::model_dump() const {
  boost::json::object out;
  if (auto* text = std::get_if<std::string>(&content)) {
    out["content"] = *text;
  } else {
    out["content"] = utf8_lossy(std::get<Bytes>(content).data);
  }
  out["metadata"] = metadata;
  return out;
}

}  // namespace tarn_core
