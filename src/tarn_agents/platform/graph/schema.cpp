#include "tarn_agents/platform/graph/schema.hpp"

#include "tarn_agents/platform/graph/constants.hpp"

namespace tarn_agents::graph {

Schema& Schema::channel(std::string name) { return add(Channel{std::move(name), {}, std::nullopt}); }

Schema& Schema::channel(std::string name, Reducer reducer) {
  if (!reducer) throw common::ValueError("channel '" + name + "': the reducer is empty");
  return add(Channel{std::move(name), std::move(reducer), std::nullopt});
}

Schema& Schema::managed(std::string name, Managed kind) { return add(Channel{std::move(name), {}, kind}); }

Schema& Schema::add(Channel channel) {
  if (channel.name.empty()) throw common::ValueError("a channel needs a name");
  if (channel.name == START || channel.name == END)
    throw common::ValueError("'" + channel.name + "' is reserved and cannot name a channel");
  for (const auto& existing : channels_)
    if (existing.name == channel.name) throw common::ValueError("channel '" + channel.name + "' is already defined");
  channels_.push_back(std::move(channel));
  return *this;
}

}  // namespace tarn_agents::graph
