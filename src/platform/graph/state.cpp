/*
 * Implements a keyed store whose slots come in two runs: first those named by an optional shared
 * key list, then those that carry their own key. find, at, set and erase all go through index_of,
 * so they agree on which slot a key means. A key counts as present only while its slot holds a
 * value.
 */
#include "graph/state.hpp"

#include "chat/messages.hpp"

namespace graph {

State::State(std::initializer_list<std::pair<std::string, Value>> entries) {
  slots_.reserve(entries.size());
  for (const auto& [key, value] : entries) set(key, value);
}

// An array under "messages" becomes typed messages; any other update value, even a "messages" that
// is not an array, is stored as plain JSON.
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

namespace {

// Keys differ mostly in length or first letter; check those before the rest.
bool same_key(const std::string& a, std::string_view b) noexcept {
  return a.size() == b.size() && (b.empty() || (a[0] == b[0] && std::string_view(a) == b));
}

}  // namespace

// With three shared keys, the first slot that carries its own key is number 3.
std::optional<std::size_t> State::index_of(std::string_view key) const noexcept {
  std::size_t shared = 0;
  if (keys_) {
    shared = keys_->size();
    for (std::size_t i = 0; i < shared; ++i)
      if (same_key((*keys_)[i], key)) return i;
  }
  for (std::size_t i = shared; i < slots_.size(); ++i)
    if (same_key(slots_[i].own_key, key)) return i;
  return std::nullopt;
}

// Null covers both an unknown key and a slot that was emptied.
const Value* State::find(std::string_view key) const noexcept {
  auto i = index_of(key);
  if (!i || !slots_[*i].value) return nullptr;
  return &*slots_[*i].value;
}

const Value& State::at(std::string_view key) const {
  if (auto* v = find(key)) return *v;
  throw common::KeyError("'" + std::string(key) + "'");
}

void State::set(std::string_view key, Value value) {
  if (auto i = index_of(key)) {
    slots_[*i].value = std::move(value);
    return;
  }
  slots_.push_back(Slot{std::move(value), std::string(key)});
}

// The slot itself stays, because removing it would shift the later ones away from their keys; a
// later set fills it again.
void State::erase(std::string_view key) noexcept {
  if (auto i = index_of(key)) slots_[*i].value.reset();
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

}  // namespace graph
