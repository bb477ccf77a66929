#include "tarn_agents/platform/objstore/detail/xml_reader.hpp"

#include <charconv>

namespace tarn_agents::objstore {

namespace {

// Whether `xml` at `pos` opens an element named exactly `tag` ("<tag>",
// "<tag attr=...>" or "<tag/>"); on success `end` is past the '>' and
// `empty` tells a self-closed element.
bool opens_at(std::string_view xml, std::size_t pos, std::string_view tag, std::size_t& end, bool& empty) {
  if (xml.compare(pos + 1, tag.size(), tag) != 0) return false;
  std::size_t after = pos + 1 + tag.size();
  if (after >= xml.size()) return false;
  const char next = xml[after];
  if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r' && next != '\n') return false;
  const std::size_t close = xml.find('>', after);
  if (close == std::string_view::npos) return false;
  empty = xml[close - 1] == '/';
  end = close + 1;
  return true;
}

void append_utf8(std::string& out, unsigned long code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::vector<std::string_view> xml_elements(std::string_view xml, std::string_view tag) {
  std::vector<std::string_view> found;
  const std::string closing = "</" + std::string(tag) + ">";
  std::size_t pos = 0;
  while ((pos = xml.find('<', pos)) != std::string_view::npos) {
    std::size_t content_start = 0;
    bool empty = false;
    if (!opens_at(xml, pos, tag, content_start, empty)) {
      ++pos;
      continue;
    }
    if (empty) {
      found.emplace_back();
      pos = content_start;
      continue;
    }
    const std::size_t close = xml.find(closing, content_start);
    if (close == std::string_view::npos) break;
    found.push_back(xml.substr(content_start, close - content_start));
    pos = close + closing.size();
  }
  return found;
}

std::optional<std::string> xml_text(std::string_view xml, std::string_view tag) {
  const auto elements = xml_elements(xml, tag);
  if (elements.empty()) return std::nullopt;
  return xml_unescape(elements.front());
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    const std::size_t semi = text.find(';', amp);
    if (semi == std::string_view::npos || semi - amp > 10) {
      out += '&';
      pos = amp + 1;
      continue;
    }
    const std::string_view name = text.substr(amp + 1, semi - amp - 1);
    bool known = true;
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      unsigned long code_point = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code_point, hex ? 16 : 10);
      known = ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && code_point <= 0x10FFFF &&
              !(code_point >= 0xD800 && code_point <= 0xDFFF);
      if (known) append_utf8(out, code_point);
    } else {
      known = false;
    }
    if (known) {
      pos = semi + 1;
    } else {
      out += '&';
      pos = amp + 1;
    }
  }
  return out;
}

}  // namespace tarn_agents::objstore
