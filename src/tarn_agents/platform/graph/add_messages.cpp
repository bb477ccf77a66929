#include "tarn_agents/platform/graph/add_messages.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

namespace tarn_agents::graph {

namespace {

// A UUID4 text. Message ids must be unique, not unpredictable: a per-thread
// splitmix64 sequence seeded once from the system's randomness serves, at a
// fraction of the cost of drawing system randomness for every message.
std::string new_message_id() {
  thread_local std::uint64_t state = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  auto next = [] {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::uint64_t high = next(), low = next();
  high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;  // version 4
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;    // RFC 4122 variant
  // xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx: two digits per byte, from a table.
  static constexpr auto DIGITS = [] {
    constexpr char HEX[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (int byte = 0; byte < 256; ++byte) {
      pairs[2 * byte] = HEX[byte >> 4];
      pairs[2 * byte + 1] = HEX[byte & 0xF];
    }
    return pairs;
  }();
  static constexpr int OFFSET[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  char text[36];
  text[8] = text[13] = text[18] = text[23] = '-';
  for (int i = 0; i < 16; ++i) {
    const unsigned byte = static_cast<unsigned>(((i < 8 ? high : low) >> (56 - 8 * (i % 8))) & 0xFF);
    std::memcpy(text + OFFSET[i], &DIGITS[2 * byte], 2);
  }
  return std::string(text, sizeof text);
}

constexpr std::size_t MIN_CAPACITY = 16;

[[noreturn, gnu::cold, gnu::noinline]] void throw_null_message() {
  throw common::ValueError("add_messages: a message is null");
}

bool has_id(const chat::MessagePtr& message) {
  if (!message) throw_null_message();
  return message->id && !message->id->empty();
}

// Gives `message`, which has no id, a new one: in place when `message` is
// its only owner (nothing else can see the change), else on a copy. (Changed
// in place rather than returned: a returned pointer costs a store-forwarding
// stall here.)
void give_id(chat::MessagePtr& message) {
  if (message.use_count() == 1) {
    // Messages are made as non-const objects (chat::make_*_message,
    // copy_message) and are read-only only once shared.
    const_cast<chat::Message&>(*message).id = new_message_id();
    return;
  }
  auto copy = chat::copy_message(*message);
  copy->id = new_message_id();
  message = std::move(copy);
}

// Merges messages one by one into `current`, which holds messages with ids
// only: a message replaces the one with its id, or is appended.
class Merge {
 public:
  Merge(chat::Messages& current, std::size_t incoming) : current_(current) {
    // A step usually writes a message or two: a scan beats building an index.
    if (current_.size() * incoming > 1024) build_index();
  }

  void add(chat::MessagePtr message) {
    if (has_id(message)) {
      auto at = find(*message->id);
      if (at != NOT_FOUND) {
        current_[at] = std::move(message);
        replaced_ = true;
        return;
      }
    } else {
      give_id(message);  // a new id cannot be in the list yet
    }
    if (position_) position_->emplace(*message->id, current_.size());
    current_.push_back(std::move(message));
  }

  // Whether a message replaced one of the list's (rather than being appended).
  bool replaced() const noexcept { return replaced_; }

 private:
  static constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

  // Out of line: the constructor, on every reducer call, stays small.
  [[gnu::noinline]] void build_index() {
    position_.emplace();
    for (std::size_t i = 0; i < current_.size(); ++i) position_->emplace(*current_[i]->id, i);
  }

  // The position of the message with `id`, or NOT_FOUND. (A plain index:
  // returning an optional costs a store-forwarding stall.)
  std::size_t find(const std::string& id) const {
    if (position_) {
      auto it = position_->find(id);
      return it == position_->end() ? NOT_FOUND : it->second;
    }
    // From the end, by pointer (the scan runs over the whole list for every
    // new message). Ids of one conversation mostly differ in their last
    // character.
    const std::size_t size = id.size();
    const char last = id.back();
    const chat::MessagePtr* const first = current_.data();
    for (const chat::MessagePtr* at = first + current_.size(); at != first;) {
      const std::string& other = *(*--at)->id;
      if (other.size() == size && other.back() == last && other == id) return static_cast<std::size_t>(at - first);
    }
    return NOT_FOUND;
  }

  chat::Messages& current_;
  std::optional<std::unordered_map<std::string, std::size_t>> position_;
  bool replaced_ = false;
};

// The number of messages a list of `kept` may hold once `written` is added.
std::size_t size_after(std::size_t kept, const Value& written) {
  const auto* list = written.get_if<chat::Messages>();
  return kept + (list ? list->size() : 1);
}

// The capacity to give a list that must hold `size` messages: room to spare,
// since a list grows by a message or two a step and from a small start would
// move to new storage at every doubling.
std::size_t with_room(std::size_t size) { return std::max(2 * size, MIN_CAPACITY); }

}  // namespace

chat::Messages merge_messages(chat::Messages current, const chat::Messages& written) {
  for (auto& message : current)
    if (!has_id(message)) give_id(message);
  Merge merge(current, written.size());
  for (const auto& message : written) merge.add(message);
  return current;
}

bool detail::merge_messages_into(Value& current, Value& written) {
  // The channel's list was made by this reducer, so all its messages have ids.
  if (current.is_none()) current = Value(chat::Messages{});
  // In place when the channel is the list's only owner; a copy otherwise (a
  // reader keeps an earlier snapshot), with room for what is written.
  if (!current.sole_owner()) {
    const auto& shared = current.as<chat::Messages>();
    chat::Messages copy;
    copy.reserve(with_room(size_after(shared.size(), written)));
    copy.insert(copy.end(), shared.begin(), shared.end());
    current = Value(std::move(copy));
  }
  auto& messages = current.mutate<chat::Messages>();
  if (const auto size = size_after(messages.size(), written); messages.capacity() < size)
    messages.reserve(with_room(size));
  // The written messages are moved when `written` is their list's only owner
  // (the engine hands a node's update over that way), else copied.
  if (written.is<chat::Messages>()) {
    auto& added = written.mutate<chat::Messages>();
    Merge merge(messages, added.size());
    for (auto& message : added) merge.add(std::move(message));
    return !merge.replaced();
  }
  if (written.is<chat::MessagePtr>()) {
    Merge merge(messages, 1);
    merge.add(std::move(written.mutate<chat::MessagePtr>()));
    return !merge.replaced();
  }
  if (!written.is_none())
    throw common::TypeError("add_messages: expected chat::Messages or chat::MessagePtr, got " + written.type_name());
  return true;
}

Value add_messages(Value current, Value written) {
  detail::merge_messages_into(current, written);
  return current;
}

}  // namespace tarn_agents::graph
