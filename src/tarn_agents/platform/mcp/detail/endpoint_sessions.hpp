#pragma once
// What the two HTTP endpoints share about their sessions: the registry's
// limits from the endpoint's options, and which messages are the handshake
// (they neither renew a session nor put a new one in use).

#include "tarn_agents/platform/mcp/http_endpoints.hpp"
#include "tarn_agents/platform/mcp/detail/session_registry.hpp"

#include <boost/json/value.hpp>

#include <string_view>

namespace tarn_agents::mcp {

inline SessionLimits session_limits(const HttpEndpointOptions& options) {
  return SessionLimits{options.max_sessions, options.max_sessions_per_address, options.session_idle_timeout,
                       options.unused_session_timeout, options.crowded_session_idle_timeout};
}

inline bool is_method(const boost::json::value& message, std::string_view method) {
  const boost::json::object* object = message.if_object();
  if (!object) return false;
  const boost::json::value* given = object->if_contains("method");
  return given && given->is_string() && given->get_string() == method;
}

inline SessionUse use_of(const boost::json::value& message) {
  const bool handshake = is_method(message, "initialize") || is_method(message, "notifications/initialized");
  return handshake ? SessionUse::handshake : SessionUse::work;
}

}  // namespace tarn_agents::mcp
