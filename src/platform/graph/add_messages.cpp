#include "graph/add_messages.hpp"

#include "common/ids.hpp"

#include <optional>
#include <string>
#include <unordered_map>

namespace graph {

namespace {

chat::MessagePtr with_id(chat::MessagePtr message) {
  if (!message) throw common::ValueError("add_messages: a message is null");
  if (message->id && !message->id->empty()) return message;
  auto copy = chat::copy_message(*message);
  copy->id = common::uuid4();
  return copy;
}

}  // namespace

chat::Messages merge_messages(chat::Messages current, const chat::Messages& written) {
  for (auto& message : current) message = with_id(std::move(message));
  // A step usually writes a message or two: a scan beats building an index.
  const bool small = current.size() * written.size() <= 1024;
  std::unordered_map<std::string, std::size_t> position;
  if (!small)
    for (std::size_t i = 0; i < current.size(); ++i) position.emplace(*current[i]->id, i);
  auto find = [&](const std::string& id) -> std::optional<std::size_t> {
    if (!small) {
      auto it = position.find(id);
      return it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    for (std::size_t i = current.size(); i-- > 0;)
      if (*current[i]->id == id) return i;
    return std::nullopt;
  };
  for (const auto& message : written) {
    auto identified = with_id(message);
    if (auto at = find(*identified->id)) {
      current[*at] = std::move(identified);
    } else {
      if (!small) position.emplace(*identified->id, current.size());
      current.push_back(std::move(identified));
    }
  }
  return current;
}

Value add_messages(Value current, const Value& written) {
  chat::Messages base;
  if (!current.is_none()) base = current.take<chat::Messages>();
  if (auto* list = written.get_if<chat::Messages>()) return Value(merge_messages(std::move(base), *list));
  if (auto* one = written.get_if<chat::MessagePtr>()) return Value(merge_messages(std::move(base), {*one}));
  if (written.is_none()) return Value(std::move(base));
  throw common::TypeError("add_messages: expected chat::Messages or chat::MessagePtr, got " + written.type_name());
}

}  // namespace graph
