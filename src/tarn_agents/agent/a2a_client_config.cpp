#include "tarn_agents/agent/a2a_client_config.hpp"

#include "tarn_agents/platform/common/errors.hpp"

namespace tarn_agents {

namespace fields = record_fields;

A2AClientConfig A2AClientConfig::from_json(const boost::json::object& object) {
  A2AClientConfig config;
  for (const auto& [key, value] : object) {
    if (key == "discovery_urls") {
      config.discovery_urls = fields::read_optional_string_list(value, "discovery_urls");
    } else if (key == "known_agents") {
      if (!value.is_object()) throw common::ValidationError("known_agents", "Input should be a valid dictionary");
      for (const auto& [name, card] : value.get_object()) {
        config.known_agents.insert_or_assign(std::string(name),
                                             a2a::AgentCard::from_json(card, fields::path_of("known_agents", name)));
      }
    } else if (key == "httpx_client_options") {
      if (value.is_null()) {
        config.httpx_client_options.reset();
      } else {
        config.httpx_client_options = HttpxClientOptions::from_json(value, "httpx_client_options");
      }
    }
    // Undeclared fields are dropped.
  }
  return config;
}

boost::json::object A2AClientConfig::to_map(const DumpOptions& options) const {
  boost::json::object out;
  std::optional<boost::json::value> urls;
  if (discovery_urls) {
    boost::json::array items;
    for (const auto& url : *discovery_urls) items.emplace_back(url);
    urls = std::move(items);
  }
  fields::put(out, "discovery_urls", std::move(urls), options);
  boost::json::object cards;
  for (const auto& [name, card] : known_agents) cards[name] = card.to_json();
  fields::put(out, "known_agents", boost::json::value(std::move(cards)), options);
  std::optional<boost::json::value> http;
  if (httpx_client_options) http = boost::json::value(httpx_client_options->to_map(DumpOptions{options.exclude_none, {}}));
  fields::put(out, "httpx_client_options", std::move(http), options);
  return out;
}

}  // namespace tarn_agents
