#include "tarn_agents/platform/graph/checkpointer.hpp"

#include <boost/json/serialize.hpp>

namespace tarn_agents::graph {

std::string thread_id_of(const chat::RunConfig& config) {
  auto it = config.configurable.find("thread_id");
  if (it == config.configurable.end() || it->value().is_null())
    throw common::ValueError("a checkpointer needs 'thread_id' in the 'configurable' of the run configuration");
  if (auto* text = it->value().if_string()) return std::string(*text);
  return boost::json::serialize(it->value());
}

aio::awaitable<std::optional<State>> MemorySaver::aget(const chat::RunConfig& config) {
  co_return get(thread_id_of(config));
}

aio::awaitable<void> MemorySaver::aput(const chat::RunConfig& config, State values) {
  auto thread_id = thread_id_of(config);
  std::lock_guard lock(mutex_);
  threads_[thread_id] = std::move(values);
  co_return;
}

std::optional<State> MemorySaver::get(const std::string& thread_id) const {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(thread_id);
  if (it == threads_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tarn_agents::graph
