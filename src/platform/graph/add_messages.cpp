#include "graph/add_messages.hpp"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

namespace graph {

namespace {

// A UUID4 text. Message ids must be unique, not unpredictable, so a
// per-thread generator seeded once from the system's randomness serves, at a
// fraction of the cost of drawing fresh system randomness for every message.
std::string new_message_id() {
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::uint64_t high = generator(), low = generator();
  high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;    // RFC 4122 variant
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(36, '-');
  std::size_t pos = 0;
  auto put = [&](std::uint64_t bits, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      if (pos == 8 || pos == 13 || pos == 18 || pos == 23) ++pos;
      out[pos++] = HEX[(bits >> shift) & 0xF];
    }
  };
  put(high, 16);
  put(low, 16);
  return out;
}

chat::MessagePtr with_id(const chat::MessagePtr& message) {
  if (!message) throw common::ValueError("add_messages: a message is null");
  if (message->id && !message->id->empty()) return message;
  auto copy = chat::copy_message(*message);
  copy->id = new_message_id();
  return copy;
}

// `current` holds messages with ids only.
void merge_into(chat::Messages& current, const chat::MessagePtr* written, std::size_t count) {
  // A step usually writes a message or two: a scan beats building an index.
  const bool small = current.size() * count <= 1024;
  std::unordered_map<std::string, std::size_t> position;
  if (!small)
    for (std::size_t i = 0; i < current.size(); ++i) position.emplace(*current[i]->id, i);
  auto find = [&](const std::string& id) -> std::optional<std::size_t> {
    if (!small) {
      auto it = position.find(id);
      return it == position.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    for (std::size_t i = current.size(); i-- > 0;) {
      // Ids of one conversation mostly differ in their last character.
      const std::string& other = *current[i]->id;
      if (other.size() == id.size() && other.back() == id.back() && other == id) return i;
    }
    return std::nullopt;
  };
  for (std::size_t w = 0; w < count; ++w) {
    const bool fresh = !written[w] || !written[w]->id || written[w]->id->empty();
    auto identified = with_id(written[w]);
    // A new id cannot be in the list yet.
    auto at = fresh ? std::nullopt : find(*identified->id);
    if (at) {
      current[*at] = std::move(identified);
    } else {
      if (!small) position.emplace(*identified->id, current.size());
      current.push_back(std::move(identified));
    }
  }
}

}  // namespace

chat::Messages merge_messages(chat::Messages current, const chat::Messages& written) {
  for (auto& message : current) message = with_id(message);
  merge_into(current, written.data(), written.size());
  return current;
}

Value add_messages(Value current, const Value& written) {
  const chat::MessagePtr* items = nullptr;
  std::size_t count = 0;
  if (auto* list = written.get_if<chat::Messages>()) {
    items = list->data();
    count = list->size();
  } else if (auto* one = written.get_if<chat::MessagePtr>()) {
    items = one;
    count = 1;
  } else if (!written.is_none()) {
    throw common::TypeError("add_messages: expected chat::Messages or chat::MessagePtr, got " + written.type_name());
  }
  // The channel's list was made by this reducer, so all its messages have ids.
  if (current.is_none()) current = Value(chat::Messages{});
  // In place when the channel is the list's only owner; a copy otherwise.
  merge_into(current.mutate<chat::Messages>(), items, count);
  return current;
}

}  // namespace graph
