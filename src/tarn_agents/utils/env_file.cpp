#include "tarn_agents/utils/env_file.hpp"

#include "tarn_agents/platform/common/errors.hpp"
#include "tarn_agents/platform/common/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace tarn_agents {
namespace {

namespace fs = std::filesystem;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::vector<std::pair<std::string, std::string>> run() {
    std::vector<std::pair<std::string, std::string>> out;
    while (pos_ < text_.size()) {
      auto start = pos_;
      std::optional<std::pair<std::string, std::string>> entry;
      if (!parse_line(entry)) {
        pos_ = start;
        skip_line();
        continue;
      }
      if (entry) out.push_back(std::move(*entry));
    }
    return out;
  }

 private:
  // Reads one statement; false when it does not parse.
  bool parse_line(std::optional<std::pair<std::string, std::string>>& entry) {
    skip_blanks();
    if (at_line_end()) return skip_line(), true;
    if (peek() == '#') return skip_line(), true;
    if (text_.substr(pos_, 7) == "export ") {
      pos_ += 7;
      skip_blanks();
    }
    std::string key;
    if (peek() == '\'' || peek() == '"') {
      char quote = text_[pos_++];
      auto end = text_.find(quote, pos_);
      if (end == std::string_view::npos) return false;
      key = std::string(text_.substr(pos_, end - pos_));
      pos_ = end + 1;
    } else {
      while (pos_ < text_.size() && text_[pos_] != '=' && text_[pos_] != '#' && text_[pos_] != '\n' &&
             !is_blank(text_[pos_])) {
        key.push_back(text_[pos_++]);
      }
    }
    if (key.empty()) return false;
    skip_blanks();
    if (at_line_end() || peek() == '#') {
      skip_line();  // a key without a value sets nothing
      return true;
    }
    if (peek() != '=') return false;
    ++pos_;
    skip_blanks();
    std::string value;
    if (peek() == '\'') {
      if (!quoted(value, '\'')) return false;
    } else if (peek() == '"') {
      if (!quoted(value, '"')) return false;
    } else {
      auto end = text_.find('\n', pos_);
      auto raw = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '#' && (i == 0 || is_blank(raw[i - 1]))) {
          raw = raw.substr(0, i);
          break;
        }
      }
      while (!raw.empty() && is_blank(raw.back())) raw.remove_suffix(1);
      value = std::string(raw);
      pos_ = end == std::string_view::npos ? text_.size() : end;
    }
    // Only blanks or a comment may follow a quoted value on its line.
    skip_blanks();
    if (!at_line_end() && peek() != '#') return false;
    skip_line();
    entry.emplace(std::move(key), std::move(value));
    return true;
  }

  bool quoted(std::string& out, char quote) {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == quote) return true;
      if (c == '\\' && pos_ < text_.size()) {
        char e = text_[pos_++];
        if (quote == '\'') {
          if (e == '\'' || e == '\\') out.push_back(e);
          else out.push_back('\\'), out.push_back(e);
          continue;
        }
        switch (e) {
          case 'n': out.push_back('\n'); break;
          case 't': out.push_back('\t'); break;
          case 'r': out.push_back('\r'); break;
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '\'': out.push_back('\''); break;
          default: out.push_back('\\'), out.push_back(e);
        }
        continue;
      }
      out.push_back(c);
    }
    return false;
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\n'; }
  bool at_line_end() const { return pos_ >= text_.size() || text_[pos_] == '\n'; }
  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  void skip_line() {
    auto end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Within one file the last value of a repeated key wins; keys keep the
// order of their first appearance. Pairs holding a NUL cannot be set.
std::vector<std::pair<std::string, std::string>> last_value_per_key(
    std::vector<std::pair<std::string, std::string>> pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  std::unordered_map<std::string, std::size_t> index_of;
  for (auto& [key, value] : pairs) {
    if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
    auto [it, inserted] = index_of.try_emplace(key, out.size());
    if (inserted) out.emplace_back(std::move(key), std::move(value));
    else out[it->second].second = std::move(value);
  }
  return out;
}

}  // namespace

std::string find_dotenv() {
  std::error_code ec;
  auto dir = fs::current_path(ec);
  if (ec) return {};
  for (;;) {
    auto candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
    if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
    dir = dir.parent_path();
  }
}

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) { return Parser(text).run(); }

bool load_dotenv(const std::string& path, bool override) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw common::RuntimeError("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path + "'");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw common::RuntimeError("error reading '" + path + "'");
  auto text = buffer.str();
  if (!common::utf8_is_valid(text)) throw common::RuntimeError("The file '" + path + "' is not valid UTF-8");
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // Each key is applied once with its final value, so only variables that
  // were set before this call are protected from the file.
  for (const auto& [key, value] : last_value_per_key(parse_dotenv(text))) {
    if (!override && std::getenv(key.c_str())) continue;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  return true;
}

}  // namespace tarn_agents
