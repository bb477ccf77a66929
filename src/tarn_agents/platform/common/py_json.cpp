#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/json_text_append.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace tarn_agents::common {

namespace json = boost::json;

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(HEX[(value >> shift) & 0xF]);
}

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  append_hex(out, unit, 4);
}

// ---- json.dumps ----

// The bytes a run of plain text stops at: controls, quote, backslash, and
// DEL and every non-ASCII byte (escaped or checked as UTF-8).
constexpr std::array<bool, 256> STOPS_PLAIN_RUN = [] {
  std::array<bool, 256> stops{};
  for (int b = 0; b < 256; ++b) stops[b] = b < 0x20 || b >= 0x7F || b == '"' || b == '\\';
  return stops;
}();

// Whether any of the eight bytes of `word` is one STOPS_PLAIN_RUN stops at
// (each test is exact for "any byte"): below 0x20, 0x80 and above, DEL,
// quote or backslash.
constexpr bool word_has_stop(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - ONES) & ~v & HIGHS) != 0; };
  const bool below_space = ((word - ONES * 0x20) & ~word & HIGHS) != 0;
  return below_space || (word & HIGHS) != 0 || has_zero(word ^ (ONES * 0x7F)) || has_zero(word ^ (ONES * '"')) ||
         has_zero(word ^ (ONES * '\\'));
}

// The first byte of `text` a plain run stops at: eight bytes at a time, then
// one by one from the word that holds it.
std::string_view::const_iterator plain_run_end(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof(word));
    if (word_has_stop(word)) break;
  }
  return std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                      [](char c) { return STOPS_PLAIN_RUN[static_cast<unsigned char>(c)]; });
}

// A string this long gets room for itself and what usually follows it in
// one step: appended to text that has just enough room, it would be copied
// again (at twice the room) by the next byte written after it.
constexpr std::size_t LONG_STRING = 64 * 1024;

void dumps_string(std::string& out, std::string_view text, bool ensure_ascii) {
  if (text.size() >= LONG_STRING && out.capacity() - out.size() < text.size() + 2)
    out.reserve(out.size() + text.size() + text.size() / 16 + 4096);
  out.push_back('"');
  while (!text.empty()) {
    // Copy the run of bytes that need no escape in one go.
    const auto plain = plain_run_end(text);
    out.append(text.begin(), plain);
    text.remove_prefix(static_cast<std::size_t>(plain - text.begin()));
    if (text.empty()) break;
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) {
      text.remove_prefix(1);
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (byte < 0x20 || (ensure_ascii && byte == 0x7F))
            append_u_escape(out, byte);
          else
            out.push_back(static_cast<char>(byte));
      }
      continue;
    }
    const Utf8Decoded d = utf8_decode(text);
    if (!ensure_ascii) {
      if (d.valid)
        out.append(text.substr(0, d.size));
      else
        utf8_append(out, REPLACEMENT_CHARACTER);
    } else if (d.code_point < 0x10000) {
      append_u_escape(out, d.code_point);
    } else {
      const std::uint32_t v = d.code_point - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
    text.remove_prefix(d.size);
  }
  out.push_back('"');
}

// JSON has no number for NaN or infinity (json.dumps writes the invalid
// NaN / Infinity); null is what every JSON reader accepts.
void dumps_float(std::string& out, double v) {
  if (!std::isfinite(v))
    out += "null";
  else
    out += float_repr(v);
}

class Dumper {
 public:
  Dumper(std::string& out, const DumpsOptions& options)
      : out_(out),
        ensure_ascii_(options.ensure_ascii),
        indent_(options.indent ? std::max(*options.indent, 0) : -1),
        compact_(options.compact && indent_ < 0) {}

  void write(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null: out_ += "null"; break;
      case json::kind::bool_: out_ += v.get_bool() ? "true" : "false"; break;
      case json::kind::int64: out_ += std::to_string(v.get_int64()); break;
      case json::kind::uint64: out_ += std::to_string(v.get_uint64()); break;
      case json::kind::double_: dumps_float(out_, v.get_double()); break;
      case json::kind::string: dumps_string(out_, v.get_string(), ensure_ascii_); break;
      case json::kind::array: {
        const auto& array = v.get_array();
        if (array.empty()) {
          out_ += "[]";
          break;
        }
        out_.push_back('[');
        bool first = true;
        for (const auto& item : array) {
          separate(first, depth + 1);
          write(item, depth + 1);
        }
        close(depth, ']');
        break;
      }
      case json::kind::object: write(v.get_object(), depth); break;
    }
  }

  void write(const json::object& object, int depth) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& member : object) {
      separate(first, depth + 1);
      dumps_string(out_, member.key(), ensure_ascii_);
      out_ += compact_ ? ":" : ": ";
      write(member.value(), depth + 1);
    }
    close(depth, '}');
  }

 private:
  void separate(bool& first, int depth) {
    if (indent_ < 0) {
      if (!first) out_ += compact_ ? "," : ", ";
    } else {
      if (!first) out_.push_back(',');
      newline(depth);
    }
    first = false;
  }

  void close(int depth, char bracket) {
    if (indent_ >= 0) newline(depth);
    out_.push_back(bracket);
  }

  void newline(int depth) {
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth), ' ');
  }

  std::string& out_;
  bool ensure_ascii_;
  int indent_;  // -1: single line
  bool compact_;
};

// ---- repr ----

// Code points that Python's repr() escapes: control, format, separator,
// surrogate, private-use and noncharacter code points, and the large
// unassigned areas (Unicode 14, as in Python 3.11). Small unassigned gaps
// inside blocks are written as they are.
struct Range {
  char32_t first, last;
};
constexpr Range UNPRINTABLE[] = {
    {0x0, 0x1F},        {0x7F, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
    {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xD7FC, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x14647, 0x167FF},
    {0x18D09, 0x1AFEF}, {0x1BCA0, 0x1CEFF}, {0x1D173, 0x1D17A}, {0x1FFFE, 0x1FFFF}, {0x2FFFE, 0x2FFFF},
    {0x3134B, 0xE00FF}, {0xE01F0, 0x10FFFF},
};

bool is_printable(char32_t cp) {
  const auto it = std::upper_bound(std::begin(UNPRINTABLE), std::end(UNPRINTABLE), cp,
                                   [](char32_t value, const Range& r) { return value < r.first; });
  return it == std::begin(UNPRINTABLE) || cp > std::prev(it)->last;
}

void repr_string(std::string& out, std::string_view text) {
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  out.push_back(quote);
  while (!text.empty()) {
    const Utf8Decoded d = utf8_decode(text);
    const char32_t cp = d.code_point;
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (is_printable(cp)) {
      if (d.valid)
        out.append(text.substr(0, d.size));
      else
        utf8_append(out, REPLACEMENT_CHARACTER);
    } else if (cp <= 0xFF) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else {
      out += "\\U";
      append_hex(out, cp, 8);
    }
    text.remove_prefix(d.size);
  }
  out.push_back(quote);
}

void repr_value(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: out += "None"; break;
    case json::kind::bool_: out += v.get_bool() ? "True" : "False"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: out += float_repr(v.get_double()); break;
    case json::kind::string: repr_string(out, v.get_string()); break;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ", ";
        first = false;
        repr_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : v.get_object()) {
        if (!first) out += ", ";
        first = false;
        repr_string(out, member.key());
        out += ": ";
        repr_value(out, member.value());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string dumps(const json::value& value, const DumpsOptions& options) {
  std::string out;
  Dumper(out, options).write(value, 0);
  return out;
}

std::string json_text(const json::value& value) { return dumps(value, {.ensure_ascii = false, .compact = true}); }

std::string json_text(const json::object& object) {
  std::string out;
  Dumper(out, {.ensure_ascii = false, .compact = true}).write(object, 0);
  return out;
}

void append_json_text(std::string& out, const json::value& value) {
  Dumper(out, {.ensure_ascii = false, .compact = true}).write(value, 0);
}

void append_json_text(std::string& out, const json::object& object) {
  Dumper(out, {.ensure_ascii = false, .compact = true}).write(object, 0);
}

void append_json_string(std::string& out, std::string_view text) { dumps_string(out, text, false); }

void append_json_float(std::string& out, double value) { dumps_float(out, value); }

std::string py_repr(const json::value& value) {
  std::string out;
  repr_value(out, value);
  return out;
}

std::string py_str(const json::value& value) {
  if (const auto* text = value.if_string()) return utf8_sanitize(*text);
  return py_repr(value);
}

std::string py_repr_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  repr_string(out, text);
  return out;
}

std::string py_type_name(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return "NoneType";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64: return "int";
    case json::kind::double_: return "float";
    case json::kind::string: return "str";
    case json::kind::array: return "list";
    case json::kind::object: return "dict";
  }
  return "object";
}

bool is_truthy(const boost::json::value& value) noexcept {
  switch (value.kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return value.get_bool();
    case boost::json::kind::int64: return value.get_int64() != 0;
    case boost::json::kind::uint64: return value.get_uint64() != 0;
    case boost::json::kind::double_: return value.get_double() != 0.0;
    case boost::json::kind::string: return !value.get_string().empty();
    case boost::json::kind::array: return !value.get_array().empty();
    case boost::json::kind::object: return !value.get_object().empty();
  }
  return false;
}

}  // namespace tarn_agents::common
