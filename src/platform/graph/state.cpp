#include "graph/state.hpp"

#include "chat/messages.hpp"

namespace graph {

State::State(std::initializer_list<std::pair<std::string, Value>> entries) {
  for (const auto& [key, value] : entries) set(key, value);
}

State::State(const chat::Command& command) {
  for (const auto& [key, value] : command.update) {
    if (key == "messages" && value.is_array()) {
      chat::Messages messages;
      messages.reserve(value.as_array().size());
      for (const auto& item : value.as_array()) {
        if (!item.is_object()) throw common::TypeError("command update 'messages': every item must be a message record");
        messages.push_back(chat::message_from_json(item.as_object()));
      }
      set(key, std::move(messages));
    } else {
      set(key, boost::json::value(value));
    }
  }
}

std::optional<std::size_t> State::index_of(std::string_view key) const noexcept {
  if (!keys_) return std::nullopt;
  const Keys& keys = *keys_;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  return std::nullopt;
}

const Value* State::find(std::string_view key) const noexcept {
  auto i = index_of(key);
  if (!i || !slots_[*i]) return nullptr;
  return &*slots_[*i];
}

const Value& State::at(std::string_view key) const {
  if (auto* v = find(key)) return *v;
  throw common::KeyError("'" + std::string(key) + "'");
}

void State::set(std::string_view key, Value value) {
  if (auto i = index_of(key)) {
    slots_[*i] = std::move(value);
    return;
  }
  // A new key: the key list may be shared with other states, so extend a copy.
  auto keys = keys_ ? std::make_shared<Keys>(*keys_) : std::make_shared<Keys>();
  keys->emplace_back(key);
  keys_ = std::move(keys);
  slots_.emplace_back(std::move(value));
}

void State::erase(std::string_view key) noexcept {
  if (auto i = index_of(key)) slots_[*i].reset();
}

std::size_t State::size() const noexcept {
  std::size_t n = 0;
  for (const auto& slot : slots_) n += slot.has_value();
  return n;
}

std::vector<std::string> State::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : *this) out.push_back(entry.first);
  return out;
}

}  // namespace graph
