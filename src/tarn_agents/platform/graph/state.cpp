#include "tarn_agents/platform/graph/state.hpp"

#include "tarn_agents/platform/chat/messages.hpp"

namespace tarn_agents::graph {

State::State(std::initializer_list<Entry> entries) {
  slots_.reserve(entries.size());
  // As set() would, without handing each value on once more (a node's
  // update is written this way at every step).
  for (const auto& entry : entries) {
    auto i = index_of(entry.key);
    if (i == NO_SLOT) slots_.emplace_back(std::move(entry.value), entry.key);
    else slots_[i].value = std::move(entry.value);
  }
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

void State::destroy_slots() noexcept { slots_.~Slots(); }

void State::throw_missing(std::string_view key) { throw common::KeyError("'" + std::string(key) + "'"); }

void State::throw_wrong_type(std::string_view key, const std::type_info& expected, const Value& got) {
  throw common::TypeError("state key '" + std::string(key) + "': expected " + boost::core::demangle(expected.name()) +
                          ", got " + got.type_name());
}

void State::set(std::string_view key, Value value) {
  auto i = index_of(key);
  if (i == NO_SLOT) slots_.emplace_back(std::move(value), key);
  else slots_[i].value = std::move(value);
}

void State::erase(std::string_view key) noexcept {
  auto i = index_of(key);
  if (i != NO_SLOT) slots_[i].value.reset();
}

std::size_t State::size() const noexcept {
  std::size_t n = 0;
  for (const auto& slot : slots_) n += slot.value.has_value();
  return n;
}

std::vector<std::string> State::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : *this) out.push_back(entry.first);
  return out;
}

}  // namespace tarn_agents::graph
