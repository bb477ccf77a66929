#pragma once
// Schema: the channels of a graph's state, in order. A channel keeps the last
// value written to it, or combines the value it holds with each value
// written through a reducer. Managed channels are not written: the engine
// computes them for every step from the run's step limit.
//
//   graph::Schema schema;
//   schema.channel("messages", graph::add_messages)
//         .managed("is_last_step", graph::Managed::is_last_step)
//         .channel("metadata");

#include "tarn_agents/platform/graph/value.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarn_agents::graph {

// Combines the current value (none before the first write) with a written
// one. Both are the reducer's own: it may change them in place
// (Value::mutate / Value::take copy first when a value is shared). A function
// taking `const Value& written` fits too.
using Reducer = std::function<Value(Value current, Value written)>;

enum class Managed {
  is_last_step,     // bool: true on the last step the step limit allows
  remaining_steps,  // int: steps left including the current one (1 on the last)
};

struct Channel {
  std::string name;
  Reducer reducer;  // empty: keeps the last value
  std::optional<Managed> managed;
};

class Schema {
 public:
  // A channel that keeps the last value written. ValueError for a repeated or
  // empty name.
  Schema& channel(std::string name);
  // A channel whose writes are combined by `reducer`.
  Schema& channel(std::string name, Reducer reducer);
  // A value the engine computes per step.
  Schema& managed(std::string name, Managed kind);

  const std::vector<Channel>& channels() const noexcept { return channels_; }

 private:
  Schema& add(Channel channel);
  std::vector<Channel> channels_;
};

// A reducer over values of one type T: `fn(current, written)` where a
// channel that holds nothing yet gives `current` as T{}. The current value is
// moved in when the channel is its only owner. A written value that is not a
// T (none included) is a TypeError; a reducer that accepts other kinds of
// values is written as a `Reducer` over `Value`s.
template <class T, class F>
Reducer typed_reducer(F fn) {
  return [fn = std::move(fn)](Value current, Value written) -> Value {
    T base = current.is_none() ? T{} : current.take<T>();
    return Value(fn(std::move(base), written.as<T>()));
  };
}

}  // namespace tarn_agents::graph
