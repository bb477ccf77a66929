#pragma once
// How the artifact clients show one artifact entry of an A2A response record:
// its name and MIME type, then, for file data, a short view of it: the first
// 200 characters of a CSV file, the byte size of an image, or a note that
// base64 data is there. Data that cannot be decoded is reported on its line
// and the entry still ends as usual.

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/value.hpp>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agents::examples {

// Base64 as a lenient decoder reads it: characters outside the alphabet are
// skipped, decoding stops at the padding; a count of data characters that no
// padding can complete is a common::ValueError.
inline std::string decode_base64_lenient(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::size_t data_characters = 0, padding = 0;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') {
      ++padding;
      if ((data_characters + padding) % 4 == 0) break;
      continue;
    }
    const int v = value_of(c);
    if (v < 0 || padding > 0) continue;
    ++data_characters;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  if (data_characters % 4 == 1) {
    throw common::ValueError("Invalid base64-encoded string: number of data characters (" +
                             std::to_string(data_characters) + ") cannot be 1 more than a multiple of 4");
  }
  if (data_characters % 4 != 0 && data_characters % 4 + padding < 4) throw common::ValueError("Incorrect padding");
  return out;
}

// The lines after "Name: " and "Type: " for one entry (none without file data).
inline std::vector<std::string> file_data_lines(const boost::json::object& entry) {
  const auto* file_data = entry.if_contains("file_data");
  if (!file_data || !file_data->is_string() || file_data->get_string().empty()) return {};
  const std::string data(file_data->get_string());
  const auto* mime = entry.if_contains("mime_type");
  try {
    if (mime && mime->is_string() && mime->get_string() == "text/csv") {
      const std::string text = decode_base64_lenient(data);
      if (!common::utf8_is_valid(text)) throw common::ValueError("the file data is not valid UTF-8");
      return {"CSV Preview (first 200 chars): " + common::utf8_cut(text, 200) + "..."};
    }
    if (!mime || !mime->is_string()) {
      throw common::AttributeError(mime && !mime->is_null()
                                       ? "'mime_type' must be a text, got " + common::py_type_name(*mime)
                                       : std::string("the entry has no 'mime_type'"));
    }
    if (mime->get_string().starts_with("image/")) {
      return {"Image size: " + std::to_string(decode_base64_lenient(data).size()) + " bytes"};
    }
    return {"File data available (base64 encoded)"};
  } catch (const std::exception& e) {
    return {std::string("Could not decode file data: ") + e.what()};
  }
}

// "Name: {name}", "Type: {mime type}" ("unknown" for a missing key, None for
// a null value), then the file data lines.
inline std::vector<std::string> artifact_lines(const boost::json::object& entry) {
  auto shown = [&](const char* key) {
    const auto* value = entry.if_contains(key);
    return value ? common::py_str(*value) : std::string("unknown");
  };
  std::vector<std::string> lines{"Name: " + shown("name"), "Type: " + shown("mime_type")};
  for (auto& line : file_data_lines(entry)) lines.push_back(std::move(line));
  return lines;
}

}  // namespace tarn_agents::examples
