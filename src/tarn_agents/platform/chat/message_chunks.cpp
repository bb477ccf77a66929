#include "tarn_agents/platform/chat/detail/message_chunks.hpp"

namespace tarn_agents::chat {

namespace json = boost::json;

namespace {

json::value add_numbers(const json::value& a, const json::value& b) {
  if (a.is_double() || b.is_double()) {
    auto d = [](const json::value& v) { return v.is_number() ? v.to_number<double>() : 0.0; };
    return d(a) + d(b);
  }
  auto i = [](const json::value& v) { return v.is_number() ? v.to_number<std::int64_t>() : std::int64_t{0}; };
  return i(a) + i(b);
}

json::object add_maps(const json::object& left, const json::object& right) {
  json::object out = left;
  for (const auto& [key, value] : right) {
    auto* existing = out.if_contains(key);
    if (!existing) {
      out[key] = value;
    } else if (existing->is_object() && value.is_object()) {
      *existing = add_maps(existing->as_object(), value.as_object());
    } else if (existing->is_number() && value.is_number()) {
      *existing = add_numbers(*existing, value);
    } else {
      *existing = value;
    }
  }
  return out;
}

void append_content(json::value& sum, const json::value& piece) {
  if (sum.is_string() && piece.is_string()) {
    sum.as_string().append(piece.as_string());
    return;
  }
  json::array parts;
  auto push = [&parts](const json::value& v) {
    if (v.is_array()) {
      for (const auto& p : v.as_array()) parts.push_back(p);
    } else if (v.is_string()) {
      if (!v.as_string().empty()) parts.push_back(json::object{{"type", "text"}, {"text", v}});
    } else if (!v.is_null()) {
      parts.push_back(v);
    }
  };
  push(sum);
  push(piece);
  sum = std::move(parts);
}

}  // namespace

json::object add_usage(const json::object& left, const json::object& right) { return add_maps(left, right); }

void add_chunk(Message& sum, const Message& piece) {
  append_content(sum.content, piece.content);
  for (const auto& call : piece.tool_calls) sum.tool_calls.push_back(call);
  for (const auto& block : piece.reasoning) sum.reasoning.push_back(block);
  if (piece.usage_metadata) {
    sum.usage_metadata = sum.usage_metadata ? add_maps(*sum.usage_metadata, *piece.usage_metadata)
                                            : *piece.usage_metadata;
  }
  for (const auto& [key, value] : piece.response_metadata) sum.response_metadata[key] = value;
  for (const auto& [key, value] : piece.additional_kwargs) sum.additional_kwargs[key] = value;
  if (!sum.id && piece.id) sum.id = piece.id;
  if (!sum.name && piece.name) sum.name = piece.name;
}

MessagePtr merge_chunks(const Messages& chunks) {
  auto out = std::make_shared<Message>();
  out->type = MessageType::ai;
  for (const auto& chunk : chunks) {
    if (chunk) add_chunk(*out, *chunk);
  }
  out->chunk = false;
  return out;
}

}  // namespace tarn_agents::chat
