#include "tarn_agents/platform/common/json_parse.hpp"

#include "tarn_agents/platform/common/detail/json_reader.hpp"

#include <boost/json/error.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/system/system_error.hpp>

#include <cmath>

namespace tarn_agents::common {

namespace {

boost::json::parse_options options() {
  boost::json::parse_options opt;
  opt.max_depth = JSON_MAX_DEPTH;
  return opt;
}

std::optional<std::uint32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Whether "\u" followed by "d" or "D" stands anywhere in the text: every
// surrogate escape does, and most documents hold none, so they are passed
// with a search for the backslash instead of a walk through every string.
bool may_hold_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2))
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  return false;
}

// `text` with the escape of every lone surrogate inside a string replaced by
// "\ufffd" (the same length, so error offsets stay true); nothing when there
// is none, which is the common case and costs a search. Text outside strings
// is left alone: a malformed document stays malformed.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text) {
  if (!may_hold_surrogate_escape(text)) return std::nullopt;
  std::optional<std::string> out;
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      i += 2;  // a one-character escape (or the text ends)
      continue;
    }
    const auto unit = hex4(text, i + 2);
    if (!unit) {
      i += 2;  // not an escape the parser accepts: it reports it
      continue;
    }
    if (is_high_surrogate(*unit) && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u') {
      const auto next = hex4(text, i + 8);
      if (next && is_low_surrogate(*next)) {
        i += 12;  // a proper pair
        continue;
      }
    }
    if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
      if (!out) out.emplace(text);
      out->replace(i + 2, 4, "fffd");
    }
    i += 6;
  }
  return out;
}

void append_key(std::string& path, std::string_view key) {
  if (!path.empty()) path += '.';
  path += key;
}

bool find_out_of_range(const boost::json::value& value, std::string& path) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      return !std::isfinite(value.get_double());
    case boost::json::kind::array: {
      const auto& items = value.get_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t mark = path.size();
        path += '[' + std::to_string(i) + ']';
        if (find_out_of_range(items[i], path)) return true;
        path.resize(mark);
      }
      return false;
    }
    case boost::json::kind::object:
      for (const auto& member : value.get_object()) {
        const std::size_t mark = path.size();
        append_key(path, member.key());
        if (find_out_of_range(member.value(), path)) return true;
        path.resize(mark);
      }
      return false;
    default:
      return false;
  }
}

// As boost::json::parse reads a whole text (a stack buffer for the value
// under construction, the rest of the text after a document refused), with
// numbers read exactly.
boost::json::value read_whole(std::string_view text, boost::system::error_code& ec, boost::json::storage_ptr storage) {
  unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
  detail::JsonReader reader(std::move(storage), options(), temp, sizeof temp);
  const std::size_t read = reader.write_some(false, text, ec);
  if (!ec && read < text.size()) ec = boost::json::error::extra_data;
  if (ec) return nullptr;
  return reader.release();
}

}  // namespace

boost::json::value parse_json(std::string_view text, boost::system::error_code& ec, boost::json::storage_ptr storage) {
  // Boost's reader refuses a lone surrogate escape, which few texts hold: a
  // text is read as it stands, and only one refused is searched for them
  // and read again with them replaced.
  boost::json::value value = read_whole(text, ec, storage);
  if (!ec) return value;
  if (auto replaced = replace_lone_surrogate_escapes(text)) {
    ec.clear();
    return read_whole(*replaced, ec, std::move(storage));
  }
  return value;
}

boost::json::value parse_json(std::string_view text) {
  boost::system::error_code ec;
  auto value = parse_json(text, ec);
  if (ec) throw boost::system::system_error(ec);
  return value;
}

std::optional<std::string> find_number_out_of_range(const boost::json::value& value, std::string_view path) {
  std::string at(path);
  if (find_out_of_range(value, at)) return at;
  return std::nullopt;
}

}  // namespace tarn_agents::common
