#include "tarn_agents/platform/mcp/error_output.hpp"

#include "tarn_agents/platform/mcp/protocol.hpp"

namespace tarn_agents::mcp {

void ErrorOutput::add(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  // Each line is cut when kept, so that what is held stays small.
  if (first_.size() < FIRST_LINES) {
    first_.push_back(excerpt(line));
    return;
  }
  last_.push_back(excerpt(line));
  if (last_.size() > LAST_LINES) {
    last_.pop_front();
    ++passed_over_;
  }
}

std::string ErrorOutput::quote() const {
  std::string text;
  auto append = [&](const std::string& piece) {
    if (!text.empty()) text += " | ";
    text += piece;
  };
  for (const std::string& line : first_) append(line);
  if (passed_over_ > 0) append("...");
  for (const std::string& line : last_) append(line);
  return excerpt(text, MAX_QUOTE_BYTES);
}

}  // namespace tarn_agents::mcp
