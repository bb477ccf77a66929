#pragma once
// The engine's direct access to a State's key list and slots.

#include "graph/state.hpp"

namespace graph {

struct StateAccess {
  static State make(std::shared_ptr<const State::Keys> keys, std::vector<std::optional<Value>> slots) {
    State s;
    s.keys_ = std::move(keys);
    s.slots_ = std::move(slots);
    return s;
  }
  static const std::shared_ptr<const State::Keys>& keys(const State& s) { return s.keys_; }
  static const std::vector<std::optional<Value>>& slots(const State& s) { return s.slots_; }
};

}  // namespace graph
