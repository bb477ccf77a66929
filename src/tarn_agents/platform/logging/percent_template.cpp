#include "tarn_agents/platform/logging/percent_template.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/py_json.hpp"
#include "tarn_agents/platform/common/secret_redaction.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <cctype>
#include <cmath>

namespace tarn_agents::logkit {
namespace {

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::optional<int> read_number(const std::string& s, std::size_t& i) {
  if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  int n = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    n = std::min(n * 10 + (s[i] - '0'), 100000);
    ++i;
  }
  return n;
}

std::string pad(std::string text, const std::string& flags, std::optional<int> width) {
  if (!width) return text;
  auto len = common::utf8_length(text);
  if (len >= static_cast<std::size_t>(*width)) return text;
  std::string fill(static_cast<std::size_t>(*width) - len, ' ');
  return flags.find('-') != std::string::npos ? text + fill : fill + text;
}

}  // namespace

std::string display_text(const boost::json::value& value) { return common::py_str(value); }

PercentTemplate::PercentTemplate(std::string text) : text_(std::move(text)) {
  auto invalid = [&] { return common::ValueError("Invalid format '" + text_ + "' for '%' style"); };
  std::string literal;
  bool any_field = false;
  for (std::size_t i = 0; i < text_.size();) {
    if (text_[i] != '%') {
      literal.push_back(text_[i++]);
      continue;
    }
    if (i + 1 < text_.size() && text_[i + 1] == '%') {
      literal.push_back('%');
      i += 2;
      continue;
    }
    if (i + 1 >= text_.size() || text_[i + 1] != '(') throw invalid();
    std::size_t j = i + 2;
    while (j < text_.size() && is_word_char(text_[j])) ++j;
    if (j == i + 2 || j >= text_.size() || text_[j] != ')') throw invalid();
    Piece field;
    field.key = text_.substr(i + 2, j - i - 2);
    ++j;
    while (j < text_.size() && std::string_view("#0+ -").find(text_[j]) != std::string_view::npos) {
      field.flags.push_back(text_[j++]);
    }
    field.width = read_number(text_, j);
    if (j < text_.size() && text_[j] == '.') {
      ++j;
      field.precision = read_number(text_, j);
      if (!field.precision) throw invalid();
    }
    if (j >= text_.size() || std::string_view("diouxXeEfFgGrsa").find(text_[j]) == std::string_view::npos) {
      throw invalid();
    }
    field.conversion = text_[j];
    if (!literal.empty()) pieces_.push_back(Piece{std::exchange(literal, {})});
    pieces_.push_back(std::move(field));
    any_field = true;
    i = j + 1;
  }
  if (!any_field) throw invalid();
  if (!literal.empty()) pieces_.push_back(Piece{std::move(literal)});
}

bool PercentTemplate::uses_field(std::string_view key) const noexcept {
  for (const auto& p : pieces_) {
    if (p.key == key) return true;
  }
  return false;
}

std::string PercentTemplate::apply(const Lookup& lookup) const {
  std::string out;
  for (const auto& p : pieces_) {
    if (p.key.empty()) {
      out += p.literal;
      continue;
    }
    auto value = lookup(p.key);
    if (!value) throw common::KeyError("'" + p.key + "'");
    std::string format = "%" + p.flags;
    if (p.width) format += std::to_string(*p.width);
    if (p.precision) format += "." + std::to_string(*p.precision);
    switch (p.conversion) {
      case 's':
      case 'r':
      case 'a': {
        auto text = p.conversion == 's' ? display_text(*value) : common::py_repr(*value);
        // Redacted before the cut, so that no part of a credential is left at its end.
        if (p.precision) text = common::redacted_excerpt(text, static_cast<std::size_t>(*p.precision));
        out += pad(std::move(text), p.flags, p.width);
        break;
      }
      case 'd':
      case 'i':
      case 'u': {
        std::int64_t n = 0;
        if (value->is_int64()) n = value->get_int64();
        else if (value->is_uint64()) n = static_cast<std::int64_t>(value->get_uint64());
        else if (value->is_bool()) n = value->get_bool() ? 1 : 0;
        else if (value->is_double() && std::isfinite(value->get_double())) n = static_cast<std::int64_t>(value->get_double());
        else throw common::TypeError(std::string("%") + p.conversion + " format: a real number is required, not " + common::py_type_name(*value));
        out += fmt::sprintf(format + "d", n);
        break;
      }
      case 'o':
      case 'x':
      case 'X': {
        if (!value->is_int64() && !value->is_uint64()) {
          throw common::TypeError(std::string("%") + p.conversion + " format: an integer is required, not " + common::py_type_name(*value));
        }
        if (value->is_uint64()) out += fmt::sprintf(format + p.conversion, value->get_uint64());
        else out += fmt::sprintf(format + p.conversion, value->get_int64());
        break;
      }
      default: {  // e E f F g G
        if (!value->is_number() || value->is_bool()) {
          throw common::TypeError("must be real number, not " + common::py_type_name(*value));
        }
        out += fmt::sprintf(format + p.conversion, value->to_number<double>());
        break;
      }
    }
  }
  return out;
}

}  // namespace tarn_agents::logkit
