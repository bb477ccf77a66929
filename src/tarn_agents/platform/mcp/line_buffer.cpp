#include "tarn_agents/platform/mcp/line_buffer.hpp"

#include <utility>

namespace tarn_agents::mcp {

bool LineBuffer::feed(std::string_view bytes) {
  bool within_limit = true;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    if (discarding_) {
      if (end == std::string_view::npos) break;
      discarding_ = false;
      bytes.remove_prefix(end + 1);
      continue;
    }
    if (pending_.size() + piece.size() > max_) {
      pending_.clear();
      discarding_ = true;
      within_limit = false;
      continue;
    }
    pending_.append(piece);
    if (end == std::string_view::npos) break;
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines_.push_back(std::move(pending_));
    pending_.clear();
    bytes.remove_prefix(end + 1);
  }
  return within_limit;
}

std::optional<std::string> LineBuffer::pop() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

std::string LineBuffer::take_rest() { return std::exchange(pending_, {}); }

}  // namespace tarn_agents::mcp
