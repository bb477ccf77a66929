#include "tarn_agents/platform/net/headers.hpp"

#include <boost/beast/http/status.hpp>

#include <ostream>

#include <algorithm>

namespace tarn_agents::net {

namespace {
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string name, std::string value) {
  erase(name);
  add(std::move(name), std::move(value));
}

std::size_t Headers::erase(std::string_view name) {
  auto before = fields_.size();
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
  return before - fields_.size();
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

void Headers::update(const Headers& other) {
  for (const auto& [key, value] : other) erase(key);
  for (const auto& [key, value] : other) add(key, value);
}

std::string_view reason_phrase(int status) noexcept {
  if (status < 0 || status > 999) return {};
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (text == "<unknown-status>") return {};
  return {text.data(), text.size()};
}

bool has_media_type(const Headers& headers, std::string_view type) {
  auto value = headers.get("Content-Type");
  if (!value) return false;
  std::string_view media_type = std::string_view(*value).substr(0, value->find(';'));
  if (type.size() > media_type.size()) return false;
  for (std::size_t at = 0; at + type.size() <= media_type.size(); ++at) {
    if (iequals(media_type.substr(at, type.size()), type)) return true;
  }
  return false;
}

}  // namespace tarn_agents::net
