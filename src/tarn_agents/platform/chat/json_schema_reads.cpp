#include "tarn_agents/platform/chat/detail/json_schema_reads.hpp"

#include "tarn_agents/platform/common/utf8.hpp"

#include <boost/json/serializer.hpp>

#include <vector>

namespace tarn_agents::chat::json_schema {

namespace {

constexpr std::size_t NAME_CHARACTERS = 64;
constexpr std::size_t STEPS_SHOWN_EACH_END = 8;
constexpr std::size_t QUOTED_BYTES = 200;

}  // namespace

std::string Place::text() const {
  std::vector<const Place*> steps;
  for (const Place* at = this; at->parent_; at = at->parent_) steps.push_back(at);
  std::string out;
  auto append = [&](const Place& step) {
    if (!out.empty()) out += '.';
    if (step.is_index_) {
      out += std::to_string(step.index_);
    } else if (common::utf8_length(step.name_.substr(0, NAME_CHARACTERS * 4 + 1)) > NAME_CHARACTERS) {
      out += common::utf8_cut(step.name_, NAME_CHARACTERS) + "...";
    } else {
      out += step.name_;
    }
  };
  const std::size_t count = steps.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (count > 2 * STEPS_SHOWN_EACH_END && i == STEPS_SHOWN_EACH_END) {
      out += ".(" + std::to_string(count - 2 * STEPS_SHOWN_EACH_END) + " more)";
      i = count - STEPS_SHOWN_EACH_END - 1;
      continue;
    }
    append(*steps[count - 1 - i]);
  }
  return out;
}

std::optional<double> number_of(const boost::json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.as_int64());
  if (v.is_uint64()) return static_cast<double>(v.as_uint64());
  if (v.is_double()) return v.as_double();
  return std::nullopt;
}

std::string quoted(const boost::json::value& value) {
  boost::json::serializer writer;
  writer.reset(&value);
  char buffer[QUOTED_BYTES + 1];
  const std::string_view start = writer.read(buffer, sizeof buffer);
  if (writer.done() && start.size() <= QUOTED_BYTES) return std::string(start);
  return common::utf8_cut(start.substr(0, QUOTED_BYTES), QUOTED_BYTES) + "...";
}

}  // namespace tarn_agents::chat::json_schema
