#include "examples/common/pretty_print.hpp"

#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <vector>

namespace common = tarn_agents::common;

namespace tarn_agents::examples {

namespace json = boost::json;

namespace {

json::value sorted_copy(const json::value& value) {
  if (value.is_array()) {
    json::array out;
    for (const auto& item : value.get_array()) out.push_back(sorted_copy(item));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<const json::key_value_pair*> entries;
  for (const auto& entry : value.get_object()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  json::object out;
  for (const auto* entry : entries) out[entry->key()] = sorted_copy(entry->value());
  return out;
}

long width_of(const std::string& text) { return static_cast<long>(common::utf8_length(text)); }

// A line cut after its line breaks, each piece keeping its break.
std::vector<std::string> split_lines_keep_ends(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    current.push_back(text[i]);
    bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (crlf) current.push_back(text[++i]);
    if (text[i] == '\n' || text[i] == '\r') lines.push_back(std::move(current)), current.clear();
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// Runs of non-blanks, each followed by its blanks.
std::vector<std::string> words_with_blanks(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    while (i < line.size() && is_blank(line[i])) ++i;
    parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

class Printer {
 public:
  explicit Printer(int width) : width_(width) {}

  void format(const json::value& value, long indent, long allowance, int level) {
    auto rep = common::py_repr(value);
    long max_width = width_ - indent - allowance;
    if (width_of(rep) > max_width) {
      if (value.is_object() && !value.get_object().empty()) return print_map(value.get_object(), indent, allowance, level + 1);
      if (value.is_array() && !value.get_array().empty()) return print_list(value.get_array(), indent, allowance, level + 1);
      if (value.is_string()) return print_text(std::string(value.get_string()), indent, allowance, level + 1);
    }
    out_ += rep;
  }

  std::string take() { return std::move(out_); }

 private:
  void print_map(const json::object& map, long indent, long allowance, int level) {
    out_ += '{';
    indent += 1;
    auto delimiter = ",\n" + std::string(static_cast<std::size_t>(indent), ' ');
    std::size_t i = 0;
    for (const auto& entry : map) {
      bool last = ++i == map.size();
      auto key = common::py_repr_string(entry.key());
      out_ += key;
      out_ += ": ";
      format(entry.value(), indent + width_of(key) + 2, last ? allowance + 1 : 1, level);
      if (!last) out_ += delimiter;
    }
    out_ += '}';
  }

  void print_list(const json::array& list, long indent, long allowance, int level) {
    out_ += '[';
    indent += 1;
    auto delimiter = ",\n" + std::string(static_cast<std::size_t>(indent), ' ');
    for (std::size_t i = 0; i < list.size(); ++i) {
      bool last = i + 1 == list.size();
      if (i > 0) out_ += delimiter;
      format(list[i], indent, last ? allowance + 1 : 1, level);
    }
    out_ += ']';
  }

  void print_text(const std::string& text, long indent, long allowance, int level) {
    if (level == 1) {
      indent += 1;
      allowance += 1;
    }
    std::vector<std::string> chunks;
    auto lines = split_lines_keep_ends(text);
    long max_width1 = width_ - indent;
    long max_width = max_width1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto rep = common::py_repr_string(lines[i]);
      bool last_line = i + 1 == lines.size();
      if (last_line) max_width1 -= allowance;
      if (width_of(rep) <= max_width1) {
        chunks.push_back(rep);
        continue;
      }
      auto parts = words_with_blanks(lines[i]);
      long max_width2 = max_width;
      std::string current;
      for (std::size_t j = 0; j < parts.size(); ++j) {
        auto candidate = current + parts[j];
        if (j + 1 == parts.size() && last_line) max_width2 -= allowance;
        if (width_of(common::py_repr_string(candidate)) > max_width2) {
          if (!current.empty()) chunks.push_back(common::py_repr_string(current));
          current = parts[j];
        } else {
          current = std::move(candidate);
        }
      }
      if (!current.empty()) chunks.push_back(common::py_repr_string(current));
    }
    if (chunks.size() <= 1) {
      out_ += common::py_repr_string(text);
      return;
    }
    if (level == 1) out_ += '(';
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (i > 0) out_ += "\n" + std::string(static_cast<std::size_t>(indent), ' ');
      out_ += chunks[i];
    }
    if (level == 1) out_ += ')';
  }

  int width_;
  std::string out_;
};

}  // namespace

std::string pformat(const json::value& value, int width) {
  Printer printer(width);
  printer.format(sorted_copy(value), 0, 0, 0);
  return printer.take();
}

}  // namespace tarn_agents::examples
