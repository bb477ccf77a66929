#pragma once
// AgentProtocol: the expected shape of an agent, as a concept: text members
// `id`, `name` and `description`, a blocking `run(query, options)` and an
// asynchronous `arun(query, options)`, both giving a string-keyed map.
// Nothing in the library requires it; it documents the shape.

#include "tarn_agents/platform/aio/awaitable.hpp"

#include <boost/json/object.hpp>

#include <concepts>
#include <string>

namespace tarn_agents {

template <class T>
concept AgentProtocol = requires(T& agent, const std::string& query, const boost::json::object& options) {
  { agent.id } -> std::convertible_to<std::string>;
  { agent.name } -> std::convertible_to<std::string>;
  { agent.description } -> std::convertible_to<std::string>;
  { agent.run(query, options) } -> std::convertible_to<boost::json::object>;
  { agent.arun(query, options) } -> std::same_as<aio::awaitable<boost::json::object>>;
};

}  // namespace tarn_agents
